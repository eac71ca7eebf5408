/*
 * Shows notices and yes/no questions as message boxes that don't block the caller. Each one is
 * opened through MessageBox::open, with the caller's callback wrapped so that an empty function is
 * skipped. Every new box goes through place, which sets it off from the newest box still visible
 * and records it in m_open; boxes that are destroyed leave null QPointers, which are dropped on
 * the next placement. Replaceable notices also get an integer key in m_replaceable, which is
 * removed when the box closes, so replaceText only reaches boxes that are still open.
 */
#include "ui/UiNotices.h"

#include "ui/MessageBox.h"

#include <QApplication>
#include <QScreen>

namespace torvel {

namespace {
// Critical and Warning get their own icons; any other kind shows the Information icon.
QMessageBox::Icon iconOf(Notices::Kind kind)
{
    return kind == Notices::Kind::Critical ? QMessageBox::Critical
        : kind == Notices::Kind::Warning   ? QMessageBox::Warning
                                           : QMessageBox::Information;
}
} // namespace

void UiNotices::show(Kind kind, const QString& text, const QString& caption, std::function<void()> closed)
{
    place(MessageBox::open(iconOf(kind), parentWidget(), text, caption, QMessageBox::Ok, QMessageBox::Ok,
                           [closed = std::move(closed)](MessageBox::Button) {
                               if (closed)
                                   closed();
                           }));
}

void UiNotices::place(QMessageBox* box)
{
    if (!box)
        return;
    // Destroyed boxes leave null QPointers; removing them here keeps the list from growing with
    // every notice and keeps the loop below from reading a null box.
    m_open.removeAll(nullptr);
    // Walks from newest to oldest, skipping hidden boxes, so the offset is taken from the most
    // recent visible one; with none visible the box keeps Qt's own position.
    for (auto it = m_open.crbegin(); it != m_open.crend(); ++it) {
        QMessageBox* last = *it;
        if (last->isVisible()) {
            QPoint p = last->pos() + QPoint(kCascadeStep, kCascadeStep);
            // Back to the top left of the screen rather than off its edge.
            if (QScreen* screen = last->screen()) {
                const QRect area = screen->availableGeometry();
                // Example with a step of 28: the last box at (900,500) gives (928,528); a 300-wide
                // box there ends at 1228, past a right edge of 1200, so it goes to the area's top
                // left plus (28,28).
                if (p.x() + box->width() > area.right() || p.y() + box->height() > area.bottom())
                    p = area.topLeft() + QPoint(kCascadeStep, kCascadeStep);
            }
            box->move(p);
            break;
        }
    }
    // Recorded even when it was not moved, so the next box can cascade from this one.
    m_open << box;
}

void UiNotices::ask(const QString& text, const QString& caption, std::function<void(bool)> answered)
{
    place(MessageBox::open(QMessageBox::Question, parentWidget(), text, caption, QMessageBox::Ok | QMessageBox::Cancel,
                           QMessageBox::Ok, [answered = std::move(answered)](MessageBox::Button b) {
                               if (answered)
                                   answered(b == QMessageBox::Ok);
                           }));
}

int UiNotices::showReplaceable(Kind kind, const QString& text, const QString& caption, std::function<void()> closed)
{
    // Pre-increment, so the first key is 1 and no key is handed out twice in the process.
    const int key = ++m_lastKey;
    QMessageBox* box = MessageBox::open(iconOf(kind), parentWidget(), text, caption, QMessageBox::Ok, QMessageBox::Ok,
                                        [this, key, closed = std::move(closed)](MessageBox::Button) {
                                            // The box removes its own key on close, so a later
                                            // replaceText with that key does nothing.
                                            m_replaceable.remove(key);
                                            if (closed)
                                                closed();
                                        });
    place(box);
    // When no box was opened the key is still returned, but it maps to nothing.
    if (box)
        m_replaceable.insert(key, box);
    return key;
}

void UiNotices::replaceText(int key, const QString& text)
{
    // value() gives a null pointer for unknown or closed keys, so the call is then a no-op.
    if (QMessageBox* box = m_replaceable.value(key))
        box->setText(text);
}

// A box over a modal dialog must belong to it, or the dialog's modality would block it.
QWidget* UiNotices::parentWidget() const
{
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return m_parent;
}

UiNotices& UiNotices::instance()
{
    // Built on first call and kept until the program exits.
    static UiNotices notices;
    return notices;
}

} // namespace torvel
