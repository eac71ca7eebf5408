#include "data/BackgroundWork.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

namespace torvel {

namespace {
std::atomic<int> g_connections{0};
}

BackgroundWork::BackgroundWork(QObject* parent) : QObject(parent) {}

BackgroundWork::~BackgroundWork()
{
    // The owner is going: its done() is not called any more.
    m_discardDone = true;
    cancel();
    waitForFinished();
}

bool BackgroundWork::start(Work work, std::function<void()> done)
{
    if (m_running)
        return false;
    if (m_thread)
        m_thread->wait();
    m_running = true;
    m_cancelled = false;
    m_openError.clear();
    m_lastReportMs = 0;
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
            work(open ? &db : nullptr);
        }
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
        if (m_thread && m_thread->wait(10)) {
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
