#pragma once
// The web page's password checks, on a thread of their own: the account's stored values
// are read over a database connection of that thread (the main connection's settings),
// checked (argon2id, slow by design) and an old plain value replaced by its hash, so that
// neither the window's thread nor the web server's waits for a login. An SQLite database
// in memory, which a second connection would not see, is read on the window's thread
// instead (one keyed query; the check still runs here).

#include "data/Database.h"

#include <QObject>
#include <QThread>
#include <functional>
#include <memory>

namespace torvel::web {

class LoginChecker : public QObject {
    Q_OBJECT
public:
    explicit LoginChecker(DbSettings settings);
    ~LoginChecker() override;

    struct Result {
        bool accepted = false;
        bool databaseDown = false;   // the accounts could not be read
        int role = 0;                // the account's role when accepted (kRoleAdministrator, kRoleOperator)
    };
    using Done = std::function<void(Result)>;
    // Checks in the background; done runs on context's thread (not at all if context is gone).
    void check(const QString& user, const QString& password, QObject* context, Done done);

private:
    struct Stored {
        bool ok = false;
        QStringList values, roles;
    };
    void run(const QString& user, const QString& password, const Stored& stored, QObject* context, Done done);
    Database* ownDatabase();

    DbSettings m_settings;
    bool m_own;
    QThread m_thread;
    QObject* m_worker = nullptr;          // lives on m_thread
    std::unique_ptr<Database> m_db;       // made and used on m_thread only
};

} // namespace torvel::web
