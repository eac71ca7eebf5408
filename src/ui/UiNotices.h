#pragma once
// The window's notices: every text or question from below the window in a box of its own,
// shown without waiting (see data/Notices.h). Boxes are parented to the main window once
// it exists.

#include "data/Notices.h"

#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace torvel {

class UiNotices : public Notices {
public:
    void show(Kind kind, const QString& text, const QString& caption, std::function<void()> closed) override;
    void ask(const QString& text, const QString& caption, std::function<void(bool)> answered) override;
    int showReplaceable(Kind kind, const QString& text, const QString& caption, std::function<void()> closed) override;
    void replaceText(int key, const QString& text) override;
    void setParent(QWidget* parent) { m_parent = parent; }

    // The process-wide instance, installed with setNotices by whoever shows a window.
    static UiNotices& instance();
    static void install() { setNotices(&instance()); }

    // Open boxes are placed so that none hides another: each new one is set off down and
    // to the right of the last one still open.
    static constexpr int kCascadeStep = 28;

private:
    QWidget* parentWidget() const;
    void place(QMessageBox* box);
    QList<QPointer<QMessageBox>> m_open;
    QPointer<QWidget> m_parent;
    QHash<int, QPointer<QMessageBox>> m_replaceable;
    int m_lastKey = 0;
};

} // namespace torvel
