/*
 * Turns a module's SOAP answers into XmlNode trees and maps them to VideoError codes, and builds
 * signed request envelopes. parseXml fills a tree that find, findDeep, all, attribute and textAt
 * then walk by local name. readSoapReply parses with it, tells a Fault's reason from its
 * Code/Subcode values, and otherwise hands back the first element inside the Body. soapEnvelope
 * draws a fresh nonce and time, hashes them with the password through passwordDigest, and puts
 * them into a UsernameToken header around the caller's body.
 */
#include "video/SoapXml.h"

#include "video/VideoSdk.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QXmlStreamReader>

namespace torvel::video {

// Takes the first child matching each step in turn; an empty path returns this node itself.
const XmlNode* XmlNode::find(const QStringList& path) const
{
    const XmlNode* n = this;
    for (const QString& step : path) {
        const XmlNode* next = nullptr;
        for (const XmlNode& c : n->children) {
            if (c.name == step) {
                next = &c;
                break;
            }
        }
        if (!next)
            return nullptr;
        n = next;
    }
    return n;
}

// Pre-order search: a child is checked before its own descendants, and the whole subtree of an
// earlier sibling before any later sibling.
const XmlNode* XmlNode::findDeep(const QString& localName) const
{
    for (const XmlNode& c : children) {
        if (c.name == localName)
            return &c;
        if (const XmlNode* d = c.findDeep(localName))
            return d;
    }
    return nullptr;
}

QList<const XmlNode*> XmlNode::all(const QString& localName) const
{
    QList<const XmlNode*> out;
    for (const XmlNode& c : children)
        if (c.name == localName)
            out.append(&c);
    return out;
}

// The first attribute of that local name wins; a missing attribute and an empty value both give an
// empty string.
QString XmlNode::attribute(const QString& localName) const
{
    for (const auto& [k, v] : attributes)
        if (k == localName)
            return v;
    return QString();
}

QString XmlNode::textAt(const QStringList& path) const
{
    const XmlNode* n = find(path);
    return n ? n->text : QString();
}

bool parseXml(const QByteArray& data, XmlNode* root, int maxDepth)
{
    *root = XmlNode();
    if (data.size() > kMaxReplyBytes)
        return false;
    QXmlStreamReader r(data);
    // Only the top of the stack gets children appended, so the pointers held lower down, into
    // their parents' lists, are never moved while they are in use.
    QList<XmlNode*> stack;
    bool seenRoot = false;
    while (!r.atEnd()) {
        r.readNext();
        // A module's answer may carry no declarations or entities, so a document type or entity
        // reference fails the whole parse.
        if (r.isDTD() || r.isEntityReference())
            return false;   // no declarations or entities in a module's answer
        if (r.isStartElement()) {
            if (stack.size() >= maxDepth)
                return false;
            XmlNode* node;
            if (stack.isEmpty()) {
                // A second top-level element means the data is not a single document.
                if (seenRoot)
                    return false;
                seenRoot = true;
                node = root;
            } else {
                stack.last()->children.append(XmlNode());
                node = &stack.last()->children.last();
            }
            node->name = r.name().toString();
            for (const QXmlStreamAttribute& a : r.attributes())
                node->attributes.append({a.name().toString(), a.value().toString()});
            stack.append(node);
        } else if (r.isEndElement()) {
            if (stack.isEmpty())
                return false;
            // Character chunks from before, between and after child elements are joined into one
            // text, which is trimmed only when the element ends.
            stack.last()->text = stack.last()->text.trimmed();
            stack.removeLast();
        } else if (r.isCharacters() && !stack.isEmpty()) {
            stack.last()->text += r.text();
        }
    }
    return !r.hasError() && seenRoot;
}

int readSoapReply(int status, const QByteArray& data, XmlNode* response)
{
    // A 401 means wrong credentials whatever the body holds, so it is answered before any parsing.
    if (status == 401)
        return kErrPassword;
    XmlNode root;
    // A 404 without a readable envelope means the service or action is not there; any other
    // unreadable answer counts as a device error.
    if (!parseXml(data, &root) || root.name != QLatin1String("Envelope"))
        return status == 404 ? kErrNotSupported : kErrDevice;
    const XmlNode* bodyNode = root.find({QStringLiteral("Body")});
    if (!bodyNode || bodyNode->children.isEmpty())
        return kErrDevice;
    const XmlNode& first = bodyNode->children.first();
    // A Fault is read whatever the HTTP status, since faults come with error statuses as well as
    // 200.
    if (first.name == QLatin1String("Fault")) {
        // The most specific subcode tells the reason.
        QString codes;
        int depth = 0;
        // Walks Code, then Code/Subcode, then deeper Subcodes, at most kMaxXmlDepth levels,
        // joining each Value with a space. With Value "env:Sender" and Subcode Value
        // "ter:NotAuthorized", codes becomes "env:Sender ter:NotAuthorized " and the password
        // check matches. Substring tests let prefixed values match, and the password test comes
        // before the not-supported one.
        for (const XmlNode* n = first.find({QStringLiteral("Code")}); n && depth < kMaxXmlDepth;
             n = n->find({QStringLiteral("Subcode")}), ++depth)
            codes += n->textAt({QStringLiteral("Value")}) + QLatin1Char(' ');
        if (codes.contains(QLatin1String("NotAuthorized")) || codes.contains(QLatin1String("FailedAuthentication")))
            return kErrPassword;
        if (codes.contains(QLatin1String("ActionNotSupported")) || codes.contains(QLatin1String("NotSupported")))
            return kErrNotSupported;
        if (codes.contains(QLatin1String("InvalidArgVal")) || codes.contains(QLatin1String("InvalidArgs")))
            return kErrParameter;
        return kErrDevice;
    }
    // A non-Fault body with a status other than 200 is still treated as a failure.
    if (status != 200)
        return kErrDevice;
    *response = first;
    return kErrNone;
}

QByteArray passwordDigest(const QByteArray& nonce, const QString& created, const QString& password)
{
    QCryptographicHash h(QCryptographicHash::Sha1);
    // The raw nonce bytes are hashed, not their Base64 form, and created must be the exact string
    // the Created element will carry.
    h.addData(nonce);
    h.addData(created.toUtf8());
    h.addData(password.toUtf8());
    return h.result().toBase64();
}

QString createdNow()
{
    // UTC with milliseconds and a trailing Z, the form the Created element carries.
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ"));
}

QString xmlEscape(const QString& text)
{
    // Adding the apostrophe makes the text usable inside attribute values quoted either way.
    QString s = text.toHtmlEscaped();   // & < > "
    s.replace(QLatin1Char('\''), QLatin1String("&apos;"));
    return s;
}

QByteArray soapEnvelope(const QString& user, const QString& password, const QString& bodyXml)
{
    // A fresh nonce from the system's random source for every message.
    QByteArray nonce(16, Qt::Uninitialized);
    // Four 32-bit words fill the 16 bytes exactly.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(nonce.data()), nonce.size() / 4);
    return soapEnvelope(user, password, bodyXml, nonce, createdNow());
}

QByteArray soapEnvelope(const QString& user, const QString& password, const QString& bodyXml,
                        const QByteArray& nonce, const QString& created)
{
    // Only the user name is escaped; bodyXml goes in as given, so it must already be well formed
    // and may use the s, tds, trt and tt prefixes declared here. Digest and nonce are Base64 and
    // need no escaping, and the multi-argument arg fills every placeholder in one pass, so a %
    // sign in the user name is not substituted again.
    const QString digest = QString::fromLatin1(passwordDigest(nonce, created, password));
    QString s = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
        " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\""
        " xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\""
        " xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
        "<s:Header><wsse:Security s:mustUnderstand=\"1\""
        " xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\""
        " xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
        "<wsse:UsernameToken><wsse:Username>%1</wsse:Username>"
        "<wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">%2</wsse:Password>"
        "<wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary\">%3</wsse:Nonce>"
        "<wsu:Created>%4</wsu:Created></wsse:UsernameToken></wsse:Security></s:Header>"
        "<s:Body>%5</s:Body></s:Envelope>")
                    .arg(xmlEscape(user), digest, QString::fromLatin1(nonce.toBase64()), created, bodyXml);
    return s.toUtf8();
}

} // namespace torvel::video
