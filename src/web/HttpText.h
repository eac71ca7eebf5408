#pragma once
// What the web server reads of a request itself: the session cookie, the bearer token of
// /metrics and the fields of the login form. Each reader takes at most a bounded amount of
// text and never fails: what does not parse is simply absent.

#include <QByteArray>
#include <QHash>
#include <QString>

namespace torvel::web {

// The value of the cookie `name` in a Cookie header ("a=1; b=2"); empty when absent.
QByteArray cookieValue(const QByteArray& header, const QByteArray& name);
// The token of "Authorization: Bearer <token>" (scheme case-insensitive); empty otherwise.
QByteArray bearerToken(const QByteArray& header);
// The fields of an application/x-www-form-urlencoded body; the first of a repeated name
// counts. At most kMaxFormFields fields are read.
QHash<QString, QString> formFields(const QByteArray& body);
constexpr int kMaxFormFields = 16;
// Compares two secrets in time that does not depend on where they differ (nor, beyond
// their hashes, on their lengths).
bool secretsEqual(const QByteArray& a, const QByteArray& b);
// HMAC-SHA256 of data with key, lower-case hex.
QByteArray hmacSha256Hex(const QByteArray& key, const QByteArray& data);
// A new random session token (32 random bytes, hex).
QByteArray newSessionToken();

} // namespace torvel::web
