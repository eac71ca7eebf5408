#include "ui/UiNotices.h"

#include "ui/MessageBox.h"

#include <QApplication>

namespace torvel {

namespace {
QMessageBox::Icon iconOf(Notices::Kind kind)
{
    return kind == Notices::Kind::Critical ? QMessageBox::Critical
        : kind == Notices::Kind::Warning   ? QMessageBox::Warning
                                           : QMessageBox::Information;
}
} // namespace

void UiNotices::show(Kind kind, const QString& text, const QString& caption, std::function<void()> closed)
{
    MessageBox::open(iconOf(kind), parentWidget(), text, caption, QMessageBox::Ok, QMessageBox::Ok,
                     [closed = std::move(closed)](MessageBox::Button) {
                         if (closed)
                             closed();
                     });
}

void UiNotices::ask(const QString& text, const QString& caption, std::function<void(bool)> answered)
{
    MessageBox::open(QMessageBox::Question, parentWidget(), text, caption, QMessageBox::Ok | QMessageBox::Cancel,
                     QMessageBox::Ok, [answered = std::move(answered)](MessageBox::Button b) {
                         if (answered)
                             answered(b == QMessageBox::Ok);
                     });
}

int UiNotices::showReplaceable(Kind kind, const QString& text, const QString& caption, std::function<void()> closed)
{
    const int key = ++m_lastKey;
    QMessageBox* box = MessageBox::open(iconOf(kind), parentWidget(), text, caption, QMessageBox::Ok, QMessageBox::Ok,
                                        [this, key, closed = std::move(closed)](MessageBox::Button) {
                                            m_replaceable.remove(key);
                                            if (closed)
                                                closed();
                                        });
    if (box)
        m_replaceable.insert(key, box);
    return key;
}

void UiNotices::replaceText(int key, const QString& text)
{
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
    static UiNotices notices;
    return notices;
}

} // namespace torvel
