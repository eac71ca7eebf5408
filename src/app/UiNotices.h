#pragma once
// The window's notices: every text or question from below the window in a box of its own,
// shown without waiting (see data/Notices.h). Boxes are parented to the main window once
// it exists.

#include "data/Notices.h"

#include <QPointer>
#include <QWidget>

namespace torvel {

class UiNotices : public Notices {
public:
    void show(Kind kind, const QString& text, const QString& caption, std::function<void()> closed) override;
    void ask(const QString& text, const QString& caption, std::function<void(bool)> answered) override;
    void setParent(QWidget* parent) { m_parent = parent; }

    // The process-wide instance, installed with setNotices by whoever shows a window.
    static UiNotices& instance();
    static void install() { setNotices(&instance()); }

private:
    QWidget* parentWidget() const;
    QPointer<QWidget> m_parent;
};

} // namespace torvel
