#pragma once
// Tells whoever keeps logins of its own (the web side's sessions) that an account's
// credentials are no longer what they were: its password was changed or it was deleted in
// the console. Emitted on the thread that made the change; a listener on another thread
// connects queued.

#include <QObject>
#include <QString>

namespace torvel {

class AccountEvents : public QObject {
    Q_OBJECT
public:
    static AccountEvents& instance();

signals:
    // The sessions of this account must end.
    void credentialsEnded(const QString& account);
};

} // namespace torvel
