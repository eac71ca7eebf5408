#pragma once
// Long file and database work (imports, exports) off the user-interface thread, so that the
// console keeps reading its socket and ticking its timers meanwhile. The work runs on a
// thread of its own with a connection of its own to the main database; what it reports
// goes back to the owner's thread.

#include "data/Database.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

namespace torvel {

class BackgroundWork : public QObject {
    Q_OBJECT
public:
    explicit BackgroundWork(QObject* parent = nullptr);
    // Cancels the work and waits for its thread.
    ~BackgroundWork() override;

    // The work gets its own connection (null when it could not be opened; openError() says
    // why afterwards). done runs on the owner's thread when the work has returned. False while
    // another work of this object still runs.
    using Work = std::function<void(Database* db)>;
    bool start(Work work, std::function<void()> done = {});

    bool running() const { return m_running; }
    // Also ends a wait in ask().
    void cancel();
    bool cancelled() const { return m_cancelled; }
    QString openError() const { return m_openError; }

    // From the work: runs f on the owner's thread and waits for it. Does nothing once the
    // work is cancelled.
    void runOnOwner(const std::function<void()>& f);
    // From the work: a question to the operator. put runs on the owner's thread and shows
    // the question without waiting for it (no nested event loop there); whoever answers
    // calls the reply it was given (once; later calls do nothing). The work waits for that
    // answer and returns it, or ifCancelled as soon as the work is cancelled (also by the
    // owner's end) or the owner's thread could not put the question.
    using Reply = std::function<void(int answer)>;
    int ask(const std::function<void(const Reply& reply)>& put, int ifCancelled);
    // From the work: the progress, passed on as progressed() on the owner's thread, at most
    // every 50 ms (and always for the last step).
    void reportProgress(qint64 done, qint64 total);

    // Waits (handling events) until the work has ended; for the window's close and tests.
    void waitForFinished();

signals:
    void progressed(qint64 done, qint64 total);

private:
    struct Question;
    std::unique_ptr<QThread> m_thread;
    std::mutex m_questionMutex;
    std::shared_ptr<Question> m_question;   // the one the work waits for
    std::atomic<bool> m_cancelled{false};
    std::atomic<qint64> m_lastReportMs{0};
    bool m_running = false;
    bool m_discardDone = false;
    QString m_openError;
};

} // namespace torvel
