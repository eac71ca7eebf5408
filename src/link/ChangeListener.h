#pragma once
// PostgreSQL: which classrooms other connections change. Statement-level triggers on KONGZHI
// and ZKKIND send `NOTIFY torvel_kongzhi` with the writer's server process and the addresses
// (ctl_ip, IPADDR) of the rows the statement touched ("*" when they are too many to name).
// A thread of its own listens on a connection of its own, so that a listening connection that
// is slow to open or dies never holds the window's thread: it checks the connection every few
// seconds, opens it again when the server ended it, and listens again; the owner then reads
// the state once (what was written meanwhile was not heard). What it hears waits, bounded,
// until the owner takes it.

#include "data/Database.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class QThread;

namespace torvel {

class ChangeListener {
public:
    static inline const QString kChannel = QStringLiteral("torvel_kongzhi");
    static constexpr int kCheckMs = 2000;     // the listening connection is checked this often
    static constexpr int kMaxRows = 4096;     // more addresses waiting: everything counts as changed

    explicit ChangeListener(DbSettings settings);
    ~ChangeListener();
    ChangeListener(const ChangeListener&) = delete;
    ChangeListener& operator=(const ChangeListener&) = delete;

    // Waits up to timeoutMs until the connection listens (or cannot); true when it does.
    bool waitListening(int timeoutMs);
    bool listening() const { return m_listening.load(); }
    // How many times the connection has begun listening, the first time included.
    quint64 listenings() const { return m_listenings.load(); }

    // What was heard since the last take: the addresses by writer (its server process), the
    // writers that changed more than they named, and whether more waited than the bound.
    struct Heard {
        QHash<QString, QSet<QString>> rows;
        QSet<QString> all;
        bool overflow = false;
        bool empty() const { return rows.isEmpty() && all.isEmpty() && !overflow; }
    };
    Heard take();

    // Whether the triggers are there: unknown before the first connection; missing when the
    // role may not make them (the reason in triggerProblem()).
    enum class Triggers { Unknown, Present, Missing };
    Triggers triggers() const { return Triggers(m_triggers.load()); }
    QString triggerProblem() const;

    // The triggers and their functions, made (or replaced) on db; false with the driver's text.
    static bool installTriggers(QSqlDatabase db, QString* problem);
    static bool triggersPresent(QSqlDatabase db);
    // The rights this connection's role lacks to make them ("TRIGGER on KONGZHI", ...).
    static QStringList missingRights(QSqlDatabase db);
    // A notification's payload: the writer, and the addresses or "*" (in *all).
    static void parsePayload(const QString& payload, QString* writer, QStringList* rows, bool* all);

private:
    class Worker;
    void heard(const QString& payload);
    void setListening(bool on);

    const DbSettings m_settings;
    std::unique_ptr<QThread> m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Heard m_heard;
    int m_heardRows = 0;
    bool m_tried = false;             // the first attempt to listen is over
    QString m_triggerProblem;
    std::atomic<bool> m_listening{false};
    std::atomic<quint64> m_listenings{0};
    std::atomic<int> m_triggers{int(Triggers::Unknown)};
};

} // namespace torvel
