/*
 * Routes every message box through one place that records each text in a shared history. It either
 * shows a real box or, with auto-answer on, returns a queued or default answer without a window.
 * The globals here hold the auto-answer switch, the answers queue (first queued, first used), the
 * history, and a count of boxes open right now. That count goes up when a box is shown and down
 * when it closes.
 */
#include "ui/MessageBox.h"

#include <QList>

namespace torvel {

namespace {
bool g_auto = false;
QList<MessageBox::Button> g_answers;
QStringList g_history;
int g_open = 0;
} // namespace

void MessageBox::setAutoAnswer(bool on) { g_auto = on; }
bool MessageBox::autoAnswer() { return g_auto; }
void MessageBox::setNextAnswer(Button answer) { g_answers.append(answer); }
QStringList MessageBox::history() { return g_history; }
void MessageBox::clearHistory()
{
    // Queued answers are dropped too, so a new test does not use answers left over from the last
    // one.
    g_history.clear();
    g_answers.clear();
}
QString MessageBox::lastText() { return g_history.isEmpty() ? QString() : g_history.last(); }
int MessageBox::openCount() { return g_open; }

namespace {
// The order is: the next queued answer, then the caller's default, then Ok, then Yes; with none of
// these NoButton is returned.
MessageBox::Button autoAnswerFor(MessageBox::Buttons buttons, MessageBox::Button defaultButton)
{
    if (!g_answers.isEmpty())
        return g_answers.takeFirst();
    if (defaultButton != QMessageBox::NoButton)
        return defaultButton;
    return buttons.testFlag(QMessageBox::Ok) ? QMessageBox::Ok
        : buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes
                                             : QMessageBox::NoButton;
}
} // namespace

QMessageBox* MessageBox::open(QMessageBox::Icon icon, QWidget* parent, const QString& text, const QString& title,
                              Buttons buttons, Button defaultButton, std::function<void(Button)> done)
{
    // The text is recorded whether or not a box is shown.
    g_history.append(text);
    if (g_auto) {
        const Button answer = autoAnswerFor(buttons, defaultButton);
        // In auto mode done runs before open returns, and the null result tells the caller that no
        // box exists.
        if (done)
            done(answer);
        return nullptr;
    }
    auto* box = new QMessageBox(icon, title, text, buttons, parent);
    // The box deletes itself when closed, so the pointer returned is valid only while it is open.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    // A box that does not wait for its answer is not buried by a window opened after it.
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    if (defaultButton != QMessageBox::NoButton)
        box->setDefaultButton(defaultButton);
    ++g_open;
    // The lambda takes done by move, and the finished signal later lowers the open count and
    // passes on the button.
    QObject::connect(box, &QMessageBox::finished, box, [done = std::move(done)](int result) {
        --g_open;
        if (done)
            done(static_cast<Button>(result));
    });
    box->show();
    return box;
}

MessageBox::Button MessageBox::show(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                    const QString& text, Buttons buttons, Button defaultButton)
{
    g_history.append(text);
    if (g_auto)
        return autoAnswerFor(buttons, defaultButton);
    QMessageBox box(icon, title, text, buttons, parent);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    ++g_open;
    // exec blocks, so g_open counts this box only while it is on screen.
    const auto r = static_cast<Button>(box.exec());
    --g_open;
    return r;
}

MessageBox::Button MessageBox::information(QWidget* parent, const QString& text, const QString& title)
{
    return show(QMessageBox::Information, parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

MessageBox::Button MessageBox::warning(QWidget* parent, const QString& text, const QString& title)
{
    return show(QMessageBox::Warning, parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

MessageBox::Button MessageBox::critical(QWidget* parent, const QString& text, const QString& title)
{
    return show(QMessageBox::Critical, parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

MessageBox::Button MessageBox::question(QWidget* parent, const QString& text, const QString& title,
                                        Buttons buttons, Button defaultButton)
{
    return show(QMessageBox::Question, parent, title, text, buttons, defaultButton);
}

} // namespace torvel
