#pragma once
// Every message box and question of the console goes through here, so tests can
// answer them without a window: with auto-answer on, nothing is shown, the text is
// recorded and the next pre-set answer (or the default) is returned.

#include <QMessageBox>
#include <QStringList>
#include <functional>

namespace torvel {

class MessageBox {
public:
    using Button = QMessageBox::StandardButton;
    using Buttons = QMessageBox::StandardButtons;

    // An empty title leaves the caption empty, as the console's boxes are.
    static Button information(QWidget* parent, const QString& text, const QString& title = QString());
    static Button warning(QWidget* parent, const QString& text, const QString& title = QString());
    static Button critical(QWidget* parent, const QString& text, const QString& title = QString());
    static Button question(QWidget* parent, const QString& text, const QString& title = QString(),
                           Buttons buttons = QMessageBox::Yes | QMessageBox::No,
                           Button defaultButton = QMessageBox::NoButton);

    // Shows a box without waiting for it: returns at once, and `done` (if given) gets the
    // answer when the box closes. For everything that must keep running meanwhile. Returns
    // the box while it is open (null when answered at once).
    static QMessageBox* open(QMessageBox::Icon icon, QWidget* parent, const QString& text, const QString& title,
                             Buttons buttons, Button defaultButton, std::function<void(Button)> done = {});

    // Tests: answer boxes without showing them.
    static void setAutoAnswer(bool on);
    static bool autoAnswer();
    static void setNextAnswer(Button answer);   // queued; used by the next box, in order
    static QStringList history();               // texts of every box shown since the last clear
    static void clearHistory();
    static QString lastText();
    // Number of boxes open right now (modal and non-modal).
    static int openCount();

private:
    static Button show(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text,
                       Buttons buttons, Button defaultButton);
};

} // namespace torvel
