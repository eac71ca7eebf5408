#pragma once
// The brake on failed logins, one for every way in (remote stations, the web page): the
// process has one (`shared()`), so a guesser gets one budget, not one per door.
//
// Failures are counted per account and client address: after the n-th failure in a row of
// one account from one address, that account is not looked at from there for 1 s, doubling,
// at most 60 s. A success clears only that account's count from that address (a valid login
// of another account does not reopen the guessing). Failures of every account from one
// address are counted too: beyond kAddressAllowance of them the address pauses the same way
// (one address trying many accounts). A count whose last failure is kForgetMs old starts
// again. Memory stays bounded: beyond kMaxRemembered entries, those whose pause is over are
// forgotten first. Safe to use from any thread.
//
// The password check itself (PasswordCheck) is the one of the login dialog: argon2id
// hashes, an old plain value replaced by its hash once it matched, and an unknown
// account costing as much as a wrong password. It is slow by design: run it off the
// user-interface thread.

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <functional>

namespace torvel {

class LoginBrake {
public:
    explicit LoginBrake(std::function<qint64()> msClock = {});
    static LoginBrake& shared();
    void setClock(std::function<qint64()> msClock);
    void reset();   // forgets every failure (tests)

    // Milliseconds before a login of the account from the address is looked at again; 0: now.
    qint64 remaining(const QString& account, const QString& address) const;
    void failed(const QString& account, const QString& address);
    void succeeded(const QString& account, const QString& address);

    static qint64 backoffAfter(int failures);
    static constexpr int kAddressAllowance = 10;
    static constexpr qint64 kForgetMs = 15 * 60 * 1000;
    static constexpr int kMaxRemembered = 4096;
    static qint64 monotonicMs();

private:
    struct Failures {
        int count = 0;
        qint64 last = 0;
        qint64 until = 0;
    };
    qint64 waitOf(const QString& key) const;
    void count(const QString& key, int allowance, qint64 now);

    mutable QMutex m_mutex;
    std::function<qint64()> m_now;
    QHash<QString, Failures> m_failures;   // "account\naddress" and "\naddress"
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
