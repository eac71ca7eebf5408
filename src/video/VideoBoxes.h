#pragma once
// Boxes the video dialogs show when a module's answer comes in. An answer is no button
// handler, so these never wait: the box opens and the dialog goes on when it is closed.

#include "ui/MessageBox.h"

#include <QPointer>
#include <QWidget>

namespace torvel::video {

inline void tell(QWidget* dialog, QMessageBox::Icon icon, const QString& text, std::function<void()> closed = {})
{
    QPointer<QWidget> alive(dialog);
    MessageBox::open(icon, dialog, text, QString(), QMessageBox::Ok, QMessageBox::Ok,
                     [alive, closed = std::move(closed)](MessageBox::Button) {
                         if (alive && closed)
                             closed();
                     });
}

// An OK/Cancel question; `ok` runs after OK while the dialog exists.
inline void confirm(QWidget* dialog, const QString& text, const QString& title, std::function<void()> ok,
                    std::function<void()> cancelled = {})
{
    QPointer<QWidget> alive(dialog);
    MessageBox::open(QMessageBox::Question, dialog, text, title, QMessageBox::Ok | QMessageBox::Cancel,
                     QMessageBox::Ok, [alive, ok = std::move(ok), cancelled = std::move(cancelled)](MessageBox::Button b) {
                         if (!alive)
                             return;
                         if (b == QMessageBox::Ok)
                             ok();
                         else if (cancelled)
                             cancelled();
                     });
}

} // namespace torvel::video
