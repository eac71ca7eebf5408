#include "data/BackgroundWork.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>
#include <condition_variable>
#include <optional>

namespace torvel {

namespace {
// Numbers each work's connection name, so no two works in the process share a connection name.
std::atomic<int> g_connections{0};
}

// The answer a work waits for. Shared with the reply, which may outlive this object (a box
// still open when the owner goes).
struct BackgroundWork::Question {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<int> answer;
    bool unasked = false;   // the owner's thread dropped the question
};

BackgroundWork::BackgroundWork(QObject* parent) : QObject(parent) {}

// Runs one work at a time on its own QThread with a fresh database connection. Queued calls carry
// back to the owner's thread the end of the work, progress, blocking calls and operator questions.
// m_running is set by start and cleared on the owner's thread by the queued end or by
// waitForFinished. A question is a shared Question the work waits on through a condition variable.
// cancel wakes that wait, and an Unasked guard wakes it if the posted call is dropped without
// running.
BackgroundWork::~BackgroundWork()
{
    // The owner is going: its done() is not called any more.
    m_discardDone = true;
    // Cancelling first lets a work blocked in ask() or polling cancelled() return, so the wait
    // that follows can end; m_discardDone keeps done from running against an owner that is being
    // destroyed.
    cancel();
    waitForFinished();
}

bool BackgroundWork::start(Work work, std::function<void()> done)
{
    if (m_running)
        return false;
    // The previous work has already ended (m_running is false), but its thread may not have
    // returned yet; it is joined before the unique_ptr replaces it.
    if (m_thread)
        m_thread->wait();
    m_running = true;
    m_cancelled = false;
    m_openError.clear();
    m_lastReportMs = 0;
    // Settings are read on the owner's thread and copied into the lambda; only the connection is
    // made on the work thread.
    const DbSettings settings = Database::main().settings();
    const QString name = QStringLiteral("torvel-work-%1").arg(++g_connections);
    m_thread.reset(QThread::create([this, settings, name, work = std::move(work), done = std::move(done)] {
        QString error;
        {
            Database db(name);
            const bool open = db.OpenMainDatabase(settings, &error);
            if (open)
                error.clear();
            else if (error.isEmpty())
                error = QStringLiteral("数据库无法打开");
            // The work gets null when the open failed; the error is kept for openError().
            work(open ? &db : nullptr);
        }
        // Posted to this object's thread, so m_running and m_openError only change on the owner's
        // thread, after the scoped Database above has been closed.
        QMetaObject::invokeMethod(
            this,
            [this, done, error] {
                m_running = false;
                m_openError = error;
                if (done && !m_discardDone)
                    done();
            },
            Qt::QueuedConnection);
    }));
    m_thread->start();
    return true;
}

void BackgroundWork::cancel()
{
    m_cancelled = true;
    // The notify happens under the question's mutex, so a waiter that has just checked its
    // predicate cannot miss the wake-up.
    std::lock_guard lock(m_questionMutex);
    if (m_question) {
        std::lock_guard q(m_question->mutex);
        m_question->answered.notify_all();
    }
}

int BackgroundWork::ask(const std::function<void(const Reply& reply)>& put, int ifCancelled)
{
    auto question = std::make_shared<Question>();
    {
        std::lock_guard lock(m_questionMutex);
        m_question = question;
    }
    // Told when the posted call is dropped without having run (its receiver gone).
    struct Unasked {
        std::shared_ptr<Question> q;
        bool ran = false;
        ~Unasked()
        {
            if (ran || !q)
                return;
            std::lock_guard lock(q->mutex);
            q->unasked = true;
            q->answered.notify_all();
        }
    };
    auto guard = std::make_shared<Unasked>();
    guard->q = question;
    QMetaObject::invokeMethod(
        this,
        [this, put, guard] {
            // Set before anything else, so that once the call has run, destroying the lambda no
            // longer marks the question unasked.
            guard->ran = true;
            if (m_cancelled)
                return;
            // The reply holds only a weak pointer, so an answer given after ask() has returned
            // finds nothing and does nothing.
            std::weak_ptr<Question> weak = guard->q;
            put([weak](int answer) {
                if (const auto q = weak.lock()) {
                    std::lock_guard lock(q->mutex);
                    // Only the first answer is kept; later replies just notify.
                    if (!q->answer)
                        q->answer = answer;
                    q->answered.notify_all();
                }
            });
        },
        Qt::QueuedConnection);
    // Drops the local reference, leaving the posted lambda as the guard's only owner.
    guard.reset();
    int result = ifCancelled;
    {
        std::unique_lock lock(question->mutex);
        question->answered.wait(lock, [&] { return question->answer || question->unasked || m_cancelled; });
        // An answer that arrives together with a cancel still yields ifCancelled.
        if (question->answer && !m_cancelled)
            result = *question->answer;
    }
    std::lock_guard lock(m_questionMutex);
    m_question.reset();
    return result;
}

void BackgroundWork::runOnOwner(const std::function<void()>& f)
{
    if (m_cancelled)
        return;
    QMetaObject::invokeMethod(
        this,
        [this, &f] {
            if (!m_cancelled)
                f();
        },
        Qt::BlockingQueuedConnection);
}

void BackgroundWork::reportProgress(qint64 done, qint64 total)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Reports at 0, 20 and 60 ms: the 20 ms report is dropped and the 60 ms one passes; a report
    // with done >= total always passes.
    if (done < total && now - m_lastReportMs < 50)
        return;
    m_lastReportMs = now;
    QMetaObject::invokeMethod(this, [this, done, total] { emit progressed(done, total); }, Qt::QueuedConnection);
}

void BackgroundWork::waitForFinished()
{
    // The work may be waiting for the owner's thread (a question, its end): keep handling
    // events until it is through.
    while (m_running) {
        // A 10 ms wait polls the thread, so posted events such as a question keep being handled
        // between checks.
        if (m_thread && m_thread->wait(10)) {
            // Delivers the queued end, including done(), before m_running is cleared here.
            QCoreApplication::sendPostedEvents(this);   // its end, and done()
            m_running = false;
            break;
        }
        QCoreApplication::sendPostedEvents(this);
    }
    if (m_thread)
        m_thread->wait();
}

} // namespace torvel
