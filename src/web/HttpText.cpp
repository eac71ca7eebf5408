/*
 * Helpers for request text and secrets: reading a cookie, a bearer token and urlencoded form
 * fields, and, through libsodium, comparing secrets, signing with HMAC-SHA256 and drawing session
 * tokens.
 */
#include "web/HttpText.h"

#include <QUrl>
#include <sodium.h>

namespace torvel::web {

QByteArray cookieValue(const QByteArray& header, const QByteArray& name)
{
    if (name.isEmpty())
        return {};
    for (const QByteArray& part : header.split(';')) {
        const QByteArray item = part.trimmed();
        const int eq = item.indexOf('=');
        // Items with no '=' or an empty name are skipped, the first matching name wins, and
        // surrounding quotes are stripped: `a=1; sid="xyz"` with name sid gives xyz.
        if (eq <= 0)
            continue;
        if (item.left(eq).trimmed() != name)
            continue;
        QByteArray value = item.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

QByteArray bearerToken(const QByteArray& header)
{
    const QByteArray h = header.trimmed();
    static const QByteArray scheme("bearer");
    // The scheme matches in any case and must be followed by a space or tab: "Bearer abc" gives
    // abc, while "Bearerabc" and a bare "Bearer" give nothing.
    if (h.size() <= scheme.size() || h.left(scheme.size()).toLower() != scheme)
        return {};
    if (h.at(scheme.size()) != ' ' && h.at(scheme.size()) != '\t')
        return {};
    return h.mid(scheme.size() + 1).trimmed();
}

QHash<QString, QString> formFields(const QByteArray& body)
{
    QHash<QString, QString> fields;
    int read = 0;
    for (const QByteArray& pair : body.split('&')) {
        // Only non-empty pairs count toward kMaxFormFields; the rest of a longer body is ignored.
        if (read >= kMaxFormFields)
            break;
        if (pair.isEmpty())
            continue;
        ++read;
        const int eq = pair.indexOf('=');
        QByteArray key = eq < 0 ? pair : pair.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        // '+' becomes a space before percent-decoding, so an encoded %2B still decodes to '+'.
        key.replace('+', ' ');
        value.replace('+', ' ');
        const QString k = QUrl::fromPercentEncoding(key);
        // The first value of a repeated key is kept.
        if (!fields.contains(k))
            fields.insert(k, QUrl::fromPercentEncoding(value));
    }
    return fields;
}

bool secretsEqual(const QByteArray& a, const QByteArray& b)
{
    if (sodium_init() < 0)
        return false;
    unsigned char ha[crypto_generichash_BYTES], hb[crypto_generichash_BYTES];
    // Comparing fixed-size digests lets sodium_memcmp take the same time wherever the inputs
    // differ, whatever their lengths.
    crypto_generichash(ha, sizeof ha, reinterpret_cast<const unsigned char*>(a.constData()), size_t(a.size()), nullptr, 0);
    crypto_generichash(hb, sizeof hb, reinterpret_cast<const unsigned char*>(b.constData()), size_t(b.size()), nullptr, 0);
    return sodium_memcmp(ha, hb, sizeof ha) == 0;
}

QByteArray hmacSha256Hex(const QByteArray& key, const QByteArray& data)
{
    if (sodium_init() < 0)
        return {};
    crypto_auth_hmacsha256_state st;
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(key.constData()), size_t(key.size()));
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()));
    crypto_auth_hmacsha256_final(&st, mac);
    // The 32-byte MAC becomes 64 lower-case hex characters; an empty result means sodium_init
    // failed.
    return QByteArray(reinterpret_cast<const char*>(mac), sizeof mac).toHex();
}

QByteArray newSessionToken()
{
    if (sodium_init() < 0)
        return {};
    QByteArray raw(32, Qt::Uninitialized);
    randombytes_buf(raw.data(), size_t(raw.size()));
    // 32 random bytes give 64 hex characters; an empty result means sodium_init failed.
    return raw.toHex();
}

} // namespace torvel::web
