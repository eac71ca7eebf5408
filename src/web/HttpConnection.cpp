/*
 * Serves one HTTP/1.1 connection. Bytes arriving on the socket drive pump(), which peeks until a
 * whole head is buffered, parses it through parseRequestHead, consumes it, reads the body and
 * hands each whole request to the handler. respond() writes the answer and either sets the state
 * back to Head and resumes pump for the next request, or marks the connection to close once the
 * output drains. Two timers bound the time to send a request and the idle or draining time, and
 * finish() or detach() end the object with deleteLater.
 */
#include "web/HttpConnection.h"

#include <QTcpSocket>
#include <http_parser.h>

namespace torvel::web {

// ---------------------------------------------------------------------------
// The request head

namespace {

// Collects one request head from http_parser's callbacks, which may hand a field or value over in
// several pieces, and writes into the request it points to.
struct HeadReader {
    HttpRequest* request;
    QByteArray field, value;
    bool inValue = false;
    bool complete = false;
    bool chunked = false;
    qint64 contentLength = 0;

    // Stores the field and value gathered so far and resets for the next header. A repeated header
    // is joined with a comma, except Cookie, which uses "; " so cookieValue can still split it:
    // Cookie lines a=1 and b=2 become "a=1; b=2".
    void flushHeader()
    {
        if (field.isEmpty())
            return;
        const QByteArray name = field.toLower();
        QByteArray& slot = request->headers[name];
        if (slot.isEmpty())
            slot = value.trimmed();
        else
            slot += (name == "cookie" ? "; " : ", ") + value.trimmed();
        field.clear();
        value.clear();
        inValue = false;
    }
};

HeadReader& readerOf(http_parser* p) { return *static_cast<HeadReader*>(p->data); }

int onUrl(http_parser* p, const char* at, size_t n)
{
    readerOf(p).request->target.append(at, qsizetype(n));
    return 0;
}

int onHeaderField(http_parser* p, const char* at, size_t n)
{
    HeadReader& r = readerOf(p);
    if (r.inValue)
        r.flushHeader();
    r.field.append(at, qsizetype(n));
    return 0;
}

int onHeaderValue(http_parser* p, const char* at, size_t n)
{
    HeadReader& r = readerOf(p);
    r.inValue = true;
    r.value.append(at, qsizetype(n));
    return 0;
}

int onHeadersComplete(http_parser* p)
{
    HeadReader& r = readerOf(p);
    r.flushHeader();
    r.complete = true;
    r.chunked = (p->flags & F_CHUNKED) != 0;
    // ULLONG_MAX is http_parser's mark for no Content-Length; both it and a length too large for
    // qint64 become 0.
    r.contentLength = p->content_length == ULLONG_MAX || p->content_length > uint64_t(LLONG_MAX)
        ? 0 : qint64(p->content_length);
    r.request->method = http_method_str(http_method(p->method));
    r.request->upgrade = p->upgrade != 0;
    r.request->keepAlive = http_should_keep_alive(p) != 0;
    // Returning 1 tells http_parser to expect no body, so parsing stops at the end of the head.
    return 1;   // the body is read by the connection, not here
}

} // namespace

int parseRequestHead(const QByteArray& head, HttpRequest* request, qint64* contentLength)
{
    http_parser_settings settings;
    http_parser_settings_init(&settings);
    settings.on_url = onUrl;
    settings.on_header_field = onHeaderField;
    settings.on_header_value = onHeaderValue;
    settings.on_headers_complete = onHeadersComplete;
    http_parser parser;
    http_parser_init(&parser, HTTP_REQUEST);
    HeadReader reader{request};
    parser.data = &reader;
    http_parser_execute(&parser, &settings, head.constData(), size_t(head.size()));
    // Neither error status writes *contentLength.
    if (HTTP_PARSER_ERRNO(&parser) != HPE_OK || !reader.complete || parser.http_major != 1)
        return 400;
    if (reader.chunked)
        return 501;
    const qsizetype query = request->target.indexOf('?');
    request->path = query < 0 ? request->target : request->target.left(query);
    *contentLength = reader.contentLength;
    return 0;
}

// ---------------------------------------------------------------------------
// Answers

const char* reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    }
    return "Error";
}

QByteArray httpResponse(int status, const QByteArray& contentType, const QByteArray& body,
                        const QList<QPair<QByteArray, QByteArray>>& headers, bool headOnly)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    // The length is the body's even for HEAD, where the body is left out but the client still
    // learns its size.
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (!contentType.isEmpty())
        out += "Content-Type: " + contentType + "\r\n";
    out += "Cache-Control: no-store\r\n"
           "X-Content-Type-Options: nosniff\r\n"
           "X-Frame-Options: DENY\r\n"
           "Referrer-Policy: no-referrer\r\n"
           "Content-Security-Policy: default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self'; "
           "frame-ancestors 'none'; form-action 'self'\r\n";
    for (const auto& [k, v] : headers)
        out += k + ": " + v + "\r\n";
    out += "\r\n";
    return headOnly ? out : out + body;
}

// ---------------------------------------------------------------------------
// The connection

HttpConnection::HttpConnection(QTcpSocket* socket, const WebSettings& limits, HttpHandler& handler, QObject* parent)
    : QObject(parent), m_socket(socket), m_peer(socket->peerAddress()), m_limits(limits), m_handler(handler)
{
    socket->setParent(this);
    // What waits unread in the socket stays within a request head: beyond it the kernel
    // holds the client back.
    socket->setReadBufferSize(qint64(limits.maxHeaderBytes) + 1024);
    m_age.start();
    m_deadline.setSingleShot(true);
    m_idle.setSingleShot(true);
    // Only a request still being received gets 408; once a request is handed over, the deadline is
    // stopped.
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        if (m_state == State::Head || m_state == State::Body)
            failWith(408);
    });
    // Idle between requests, or answers that do not drain: closed.
    connect(&m_idle, &QTimer::timeout, this, &HttpConnection::abort);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::pump);
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        // After a closing answer, the disconnect waits until every byte is written.
        if (m_socket->bytesToWrite() == 0 && m_closeAfterWrite) {
            m_socket->disconnectFromHost();
            return;
        }
        // Between requests, each write restarts the idle wait; during a drain the wait is only
        // extended, never started. pump then resumes, since the output may have dropped under the
        // soft limit.
        if (m_state == State::Head && !m_requestStarted)
            m_idle.start(m_limits.idleTimeoutMs);
        else if (m_idle.isActive())
            m_idle.start(m_limits.idleTimeoutMs);   // draining: still alive
        pump();
    });
    connect(socket, &QTcpSocket::disconnected, this, &HttpConnection::finish);
    connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        // A remote close while the socket is not yet Unconnected is not treated as an end here;
        // the disconnected signal, connected above, calls finish when the socket closes.
        if (e != QAbstractSocket::RemoteHostClosedError || m_socket->state() == QAbstractSocket::UnconnectedState)
            finish();
    });
    m_deadline.start(m_limits.requestTimeoutMs);
}

HttpConnection::~HttpConnection() = default;

void HttpConnection::finish()
{
    if (m_state == State::Closed)
        return;
    m_state = State::Closed;
    m_deadline.stop();
    m_idle.stop();
    emit closed(this);
    deleteLater();
}

void HttpConnection::abort()
{
    if (m_state == State::Closed)
        return;
    m_socket->abort();
    finish();
}

void HttpConnection::startRequestClock()
{
    // This runs once per request, at its first byte. m_requestStarted starts true, so the first
    // request keeps the deadline the constructor started at connection time.
    if (m_requestStarted)
        return;
    m_requestStarted = true;
    m_idle.stop();
    m_deadline.start(m_limits.requestTimeoutMs);
}

void HttpConnection::failWith(int status)
{
    // Whatever else the client sent is not read: the answer goes out and the connection ends.
    m_state = State::Waiting;
    m_deadline.stop();
    // respond with close true disconnects after the drain. The body is the phrase in lower case,
    // so 431 sends "request header fields too large".
    respond(httpResponse(status, "text/plain; charset=utf-8", QByteArray(reasonPhrase(status)).toLower() + '\n',
                         {{"Connection", "close"}}),
            true);
}

void HttpConnection::pump()
{
    // respond() may call pump from inside handle(). The guard keeps the loop from nesting, and the
    // outer loop goes on because respond set the state back to Head.
    if (m_inPump)
        return;
    m_inPump = true;
    while (m_state == State::Head || m_state == State::Body) {
        if (m_socket->bytesToWrite() > m_limits.outputSoftBytes) {
            // The client does not read its answers: read nothing more until they drain.
            if (!m_idle.isActive())
                m_idle.start(m_limits.idleTimeoutMs);
            break;
        }
        const qint64 available = m_socket->bytesAvailable();
        if (available <= 0)
            break;
        startRequestClock();
        if (m_state == State::Head) {
            const qsizetype limit = qsizetype(m_limits.maxHeaderBytes);
            // The head is peeked, not read: an incomplete head stays buffered, and an upgrade head
            // stays in the socket for the taker. One byte over the limit is enough to tell that a
            // head is too large.
            const QByteArray seen = m_socket->peek(std::min<qint64>(available, limit + 1));
            const qsizetype end = seen.indexOf("\r\n\r\n");
            // With a limit of 8192, a blank line ending at byte 8200, or 8193 bytes without one,
            // gives 431; 5000 bytes without one just waits.
            if (end < 0 || end + 4 > limit) {
                if (seen.size() > limit || end >= 0)
                    failWith(431);
                break;   // the rest of the head is still to come
            }
            m_request = HttpRequest{};
            m_request.peer = m_peer;
            qint64 length = 0;
            if (const int status = parseRequestHead(seen.left(end + 4), &m_request, &length)) {
                failWith(status);
                break;
            }
            if (m_request.upgrade) {
                // Left in the socket for whoever takes the connection over.
                m_state = State::Waiting;
                m_deadline.stop();
                m_handler.handle(*this, std::move(m_request));
                break;
            }
            m_socket->skip(end + 4);
            if (length > m_limits.maxBodyBytes) {
                failWith(413);
                break;
            }
            m_bodyLeft = length;
            m_state = State::Body;
        }
        if (m_bodyLeft > 0) {
            // No more than this request's body is read, so a pipelined next request stays in the
            // socket.
            const QByteArray part = m_socket->read(std::min(m_bodyLeft, m_socket->bytesAvailable()));
            m_request.body += part;
            m_bodyLeft -= part.size();
            if (m_bodyLeft > 0)
                continue;   // the rest of the body is still to come
        }
        m_state = State::Waiting;
        m_deadline.stop();
        m_handler.handle(*this, std::move(m_request));
    }
    m_inPump = false;
}

void HttpConnection::respond(const QByteArray& response, bool close)
{
    if (m_state == State::Closed)
        return;
    const qint64 queued = m_socket->bytesToWrite();
    // Only an answer added to output already pending can exceed the hard limit; a single large
    // answer on an empty socket is always written.
    if (queued > 0 && queued + response.size() > m_limits.outputHardBytes) {
        abort();
        return;
    }
    m_socket->write(response);
    ++m_answered;
    if (close || !m_request.keepAlive) {
        m_closeAfterWrite = true;
        m_state = State::Waiting;
        // If nothing is pending, write already flushed it, and no bytesWritten will come to
        // trigger the disconnect.
        if (m_socket->bytesToWrite() == 0)
            m_socket->disconnectFromHost();
        else
            m_idle.start(m_limits.idleTimeoutMs);   // the last answer must drain, too
        return;
    }
    m_state = State::Head;
    m_requestStarted = false;
    m_idle.start(m_limits.idleTimeoutMs);
    if (!m_inPump)
        pump();   // a later answer (a login's): the next request may be waiting already
}

QTcpSocket* HttpConnection::detach()
{
    QTcpSocket* s = m_socket;
    // The socket's signals to this object are cut before it is unparented, so no slot here fires
    // on it afterwards; the caller owns it from now on, with the upgrade head still unread.
    s->disconnect(this);
    m_deadline.stop();
    m_idle.stop();
    m_state = State::Closed;
    s->setParent(nullptr);
    emit closed(this);
    deleteLater();
    return s;
}

} // namespace torvel::web
