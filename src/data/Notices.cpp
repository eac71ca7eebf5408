/*
 * notices() hands out the installed Notices, or else a fallback that logs each notice and question
 * to the debug output. The fallback runs `closed` before it returns and answers every question
 * false.
 */
#include "data/Notices.h"

#include <QDebug>

namespace torvel {

namespace {
class DebugNotices : public Notices {
public:
    void show(Kind, const QString& text, const QString& caption, std::function<void()> closed) override
    {
        qInfo().noquote() << "notice:" << caption << text;
        if (closed)
            closed();
    }
    void ask(const QString& text, const QString& caption, std::function<void(bool)> answered) override
    {
        qInfo().noquote() << "question (answered no):" << caption << text;
        if (answered)
            answered(false);
    }
};

DebugNotices g_default;
Notices* g_notices = nullptr;
} // namespace

Notices& notices() { return g_notices ? *g_notices : g_default; }
void setNotices(Notices* n) { g_notices = n; }

} // namespace torvel
