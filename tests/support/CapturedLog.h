/*
 * Collects the text of every Qt log message while an instance lives: the constructor installs a
 * handler that appends to that instance under a shared mutex, and the destructor restores the
 * previous handler.
 */
#pragma once
// The program's log (qInfo, qWarning, ...) while one lives, from every thread.

#include <QStringList>
#include <QtGlobal>
#include <mutex>

namespace torvel::test {

class CapturedLog {
public:
    CapturedLog()
    {
        s_self = this;
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
            std::lock_guard lock(s_mutex);
            // Null once the destructor has run, so a message on another thread is dropped instead
            // of reaching a destroyed instance.
            if (s_self)
                s_self->m_lines << m;
        });
    }
    ~CapturedLog()
    {
        qInstallMessageHandler(m_previous);
        std::lock_guard lock(s_mutex);
        s_self = nullptr;
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;
    QStringList lines() const
    {
        std::lock_guard lock(s_mutex);
        return m_lines;
    }

private:
    static inline std::mutex s_mutex;
    static inline CapturedLog* s_self = nullptr;
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};

} // namespace torvel::test
