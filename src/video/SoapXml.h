#pragma once
// Small helpers for the SOAP messages of the video modules' management service:
// a parsed element tree navigated by local names, the WS-Security UsernameToken
// with password digest, and the envelope around a request body.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace torvel::video {

struct XmlNode {
    QString name;            // local name, without prefix
    QString text;            // text directly inside the element, trimmed
    QList<XmlNode> children;
    QList<std::pair<QString, QString>> attributes;   // local name, value

    // The first child, grandchild... along a path of local names; nullptr when missing.
    const XmlNode* find(const QStringList& path) const;
    // The first element of that local name anywhere below (depth first).
    const XmlNode* findDeep(const QString& localName) const;
    QList<const XmlNode*> all(const QString& localName) const;   // direct children of that name
    QString attribute(const QString& localName) const;
    QString textAt(const QStringList& path) const;
};

// Limits on what a module may send back: the reply size and how deeply elements nest.
constexpr qsizetype kMaxReplyBytes = 1024 * 1024;
constexpr int kMaxXmlDepth = 32;

// Parses a document; false when it is not well-formed XML, nests deeper than maxDepth,
// or carries a document type declaration.
bool parseXml(const QByteArray& data, XmlNode* root, int maxDepth = kMaxXmlDepth);

// Reads a module's answer to one request (HTTP status, body): 0 and the first element
// inside the Body on success, otherwise the reason (the VideoError codes).
int readSoapReply(int httpStatus, const QByteArray& data, XmlNode* response);

// Password digest of the UsernameToken profile: Base64(SHA-1(nonce + created + password)).
QByteArray passwordDigest(const QByteArray& nonce, const QString& created, const QString& password);

// The current time in the form the Created element carries.
QString createdNow();

// A complete SOAP 1.2 envelope with a UsernameToken header for user/password
// and the given body content (already XML).
QByteArray soapEnvelope(const QString& user, const QString& password, const QString& bodyXml);
// Same, with a given nonce and time (for checking against a known digest).
QByteArray soapEnvelope(const QString& user, const QString& password, const QString& bodyXml,
                        const QByteArray& nonce, const QString& created);

// Text escaped for element content and attribute values.
QString xmlEscape(const QString& text);

} // namespace torvel::video
