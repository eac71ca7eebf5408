#pragma once
// The brake on failed logins, shared by every way in (remote stations, the web page): after
// the n-th failed login in a row from one address, that address is not looked at for 1 s,
// doubling, at most 60 s; a success forgets its failures. Memory stays bounded: beyond
// kMaxRemembered addresses, those whose pause is over are forgotten first.
//
// The password check itself (PasswordCheck) is the one of the login dialog: argon2id
// hashes, an old plain value replaced by its hash once it matched, and an unknown
// account costing as much as a wrong password. It is slow by design: run it off the
// user-interface thread.

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>

namespace torvel {

class LoginBrake {
public:
    explicit LoginBrake(std::function<qint64()> msClock = {});
    void setClock(std::function<qint64()> msClock) { m_now = std::move(msClock); }

    // Milliseconds before a login from the address is looked at again; 0: now.
    qint64 remaining(const QString& address) const;
    void failed(const QString& address);
    void succeeded(const QString& address) { m_failures.remove(address); }

    static qint64 backoffAfter(int failures);
    static constexpr int kMaxRemembered = 4096;
    static qint64 monotonicMs();

private:
    struct Failures {
        int count = 0;
        qint64 until = 0;
    };
    std::function<qint64()> m_now;
    QHash<QString, Failures> m_failures;
};

struct PasswordCheck {
    bool accepted = false;
    int matchedIndex = -1;   // which stored value matched
    QString rehash;          // new hash for a plain stored value that matched
    QString matchedStored;

    // Checks password against the stored values of one account (in order; the first match
    // counts). No value, or no hash among them, still costs one argon2id verification.
    static PasswordCheck run(const QStringList& stored, const QString& password);
};

} // namespace torvel
