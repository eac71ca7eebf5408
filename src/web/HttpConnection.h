#pragma once
// One HTTP/1.1 connection of the web server, with every bound a client could otherwise
// stretch: the request line and headers (431 beyond max_header_bytes), the body (413 beyond
// max_body_bytes; a chunked body is not taken: 501), the time to send a request (from the
// connection, or from the first byte of a later one, to its last; an upgrade request too),
// the idle time between requests, and the answers it has not read: beyond output_soft_bytes
// nothing more is read from it (so pipelined requests wait in the kernel, not here), beyond
// output_hard_bytes it is closed, and a connection whose answers do not drain for the idle
// time is closed too. One request is handled at a time; the next one is read only after
// the answer went out (an answer may come later, as a login's does).
//
// The request head is parsed by http_parser (Debian's libhttp-parser); the head is only
// looked at (peeked) until it is whole, so an upgrade request stays unread in the socket
// for the WebSocket server that takes the connection over.

#include "data/Settings.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

class QTcpSocket;

namespace torvel::web {

struct HttpRequest {
    QByteArray method;                     // "GET", "POST", ...
    QByteArray target;                     // as sent: path and query
    QByteArray path;                       // the target's path
    QHash<QByteArray, QByteArray> headers; // lower-case names; a repeated header joined
    QByteArray body;
    QHostAddress peer;
    bool upgrade = false;                  // Upgrade with Connection: upgrade
    bool keepAlive = true;

    QByteArray header(const QByteArray& lowerName) const { return headers.value(lowerName); }
    bool isHead() const { return method == "HEAD"; }
    bool isGetOrHead() const { return method == "GET" || method == "HEAD"; }
};

// Reads a request head (request line and headers up to and with the blank line). 0 and
// the request filled (its body still to come: contentLength bytes), or the status to
// answer: 400 for what is not HTTP/1.x, 501 for a chunked body.
int parseRequestHead(const QByteArray& head, HttpRequest* request, qint64* contentLength);

class HttpConnection;

// Who answers the requests (the web server).
class HttpHandler {
public:
    virtual ~HttpHandler() = default;
    // A whole request (an upgrade request's bytes are still in the socket). The handler
    // answers with respond(), now or later, or takes an upgrade with detach().
    virtual void handle(HttpConnection& connection, HttpRequest request) = 0;
};

class HttpConnection : public QObject {
    Q_OBJECT
public:
    // Takes over the socket (a child of the connection from now on).
    HttpConnection(QTcpSocket* socket, const WebSettings& limits, HttpHandler& handler, QObject* parent = nullptr);
    ~HttpConnection() override;

    // The answer to the request being handled; close: the connection ends once it is sent.
    void respond(const QByteArray& response, bool close = false);
    // Gives the socket (with the upgrade request unread) to someone else; the connection
    // is deleted later and stops watching it.
    QTcpSocket* detach();
    // Closes at once.
    void abort();

    QTcpSocket* socket() const { return m_socket; }
    QHostAddress peer() const { return m_peer; }
    // Whether a request was answered yet on this connection; how long it has been open.
    bool answeredOnce() const { return m_answered > 0; }
    qint64 ageMs() const { return m_age.elapsed(); }
    bool reading() const { return m_state != State::Waiting && m_state != State::Closed; }

signals:
    void closed(torvel::web::HttpConnection* connection);

private:
    enum class State { Head, Body, Waiting, Closed };
    void pump();
    void failWith(int status);
    void startRequestClock();
    void finish();

    QTcpSocket* m_socket;
    QHostAddress m_peer;
    const WebSettings& m_limits;
    HttpHandler& m_handler;
    State m_state = State::Head;
    bool m_requestStarted = true;   // the first request's clock runs from the connection
    bool m_inPump = false;
    bool m_closeAfterWrite = false;
    int m_answered = 0;
    HttpRequest m_request;
    qint64 m_bodyLeft = 0;
    QTimer m_deadline, m_idle;
    QElapsedTimer m_age;
};

// The text of an answer: status line, length, type, the headers every answer carries, the
// extra headers, the body (left out for HEAD).
QByteArray httpResponse(int status, const QByteArray& contentType, const QByteArray& body,
                        const QList<QPair<QByteArray, QByteArray>>& headers = {}, bool headOnly = false);
const char* reasonPhrase(int status);

} // namespace torvel::web
