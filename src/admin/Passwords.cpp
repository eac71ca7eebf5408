/*
 * Hashes operator passwords in libsodium's argon2id string form and checks a password against a
 * stored value, which may be such a hash or, from an older database, plain text compared as it
 * stands. The two cost limits are file-wide values read at each hash, and useMinimalCostForTests
 * lowers them.
 */
#include "admin/Passwords.h"

#include <sodium.h>

#include <cstring>
#include <stdexcept>

namespace torvel::passwords {

namespace {
unsigned long long g_ops = crypto_pwhash_OPSLIMIT_INTERACTIVE;
size_t g_mem = crypto_pwhash_MEMLIMIT_INTERACTIVE;

void ensureSodium()
{
    // The static runs sodium_init once, on first use; a failing result is kept, so every later
    // call throws again.
    static const int rc = sodium_init();
    if (rc < 0)
        throw std::runtime_error("libsodium could not be initialised");
}
} // namespace

void useMinimalCostForTests()
{
    g_ops = crypto_pwhash_OPSLIMIT_MIN;
    g_mem = crypto_pwhash_MEMLIMIT_MIN;
}

bool isHash(const QString& stored)
{
    return stored.startsWith(QLatin1String(crypto_pwhash_argon2id_STRPREFIX));
}

QString hash(const QString& password)
{
    ensureSodium();
    const QByteArray pw = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, pw.constData(), size_t(pw.size()), g_ops, g_mem, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("out of memory while hashing a password");
    return QString::fromLatin1(out);
}

bool verify(const QString& stored, const QString& password)
{
    if (!isHash(stored))
        return stored == password;
    ensureSodium();
    const QByteArray s = stored.toLatin1();
    const QByteArray pw = password.toUtf8();
    return crypto_pwhash_str_verify(s.constData(), pw.constData(), size_t(pw.size())) == 0;
}

} // namespace torvel::passwords
