/*
 * Shows notices and questions through MessageBox::open without waiting; each box's parent is the
 * active modal widget if any, else the window given to setParent, and its callback runs when it
 * closes.
 */
#include "app/UiNotices.h"

#include "app/MessageBox.h"

#include <QApplication>

namespace torvel {

void UiNotices::show(Kind kind, const QString& text, const QString& caption, std::function<void()> closed)
{
    // Critical and Warning keep their icons; any other kind shows as Information.
    const QMessageBox::Icon icon = kind == Kind::Critical ? QMessageBox::Critical
        : kind == Kind::Warning                           ? QMessageBox::Warning
                                                          : QMessageBox::Information;
    MessageBox::open(icon, parentWidget(), text, caption, QMessageBox::Ok, QMessageBox::Ok,
                     [closed = std::move(closed)](MessageBox::Button) {
                         if (closed)
                             closed();
                     });
}

void UiNotices::ask(const QString& text, const QString& caption, std::function<void(bool)> answered)
{
    MessageBox::open(QMessageBox::Question, parentWidget(), text, caption, QMessageBox::Ok | QMessageBox::Cancel,
                     QMessageBox::Ok, [answered = std::move(answered)](MessageBox::Button b) {
                         // Any button but Ok, Cancel included, answers false.
                         if (answered)
                             answered(b == QMessageBox::Ok);
                     });
}

// A box over a modal dialog must belong to it, or the dialog's modality would block it.
QWidget* UiNotices::parentWidget() const
{
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    // m_parent is a QPointer, so once that window is destroyed this returns null and the box has
    // no parent.
    return m_parent;
}

UiNotices& UiNotices::instance()
{
    static UiNotices notices;
    return notices;
}

} // namespace torvel
