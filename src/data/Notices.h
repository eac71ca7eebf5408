#pragma once
// How code below the window reaches the operator. A text or a question is handed over and
// the caller goes on at once: nothing below the window waits for a person. The window
// shows each notice in a box of its own; a question's answer comes back later through its
// callback. Until a window installs its own, notices go to the debug output and questions
// are answered "no".

#include <QString>
#include <functional>

namespace torvel {

class Notices {
public:
    enum class Kind { Information, Warning, Critical };
    virtual ~Notices() = default;

    // Shows the text (an empty caption leaves the caption empty). `closed`, if given, runs
    // when the operator has dismissed it.
    virtual void show(Kind kind, const QString& text, const QString& caption = QString(),
                      std::function<void()> closed = {}) = 0;
    // Asks an OK/Cancel question; `answered(true)` after OK, `answered(false)` otherwise.
    virtual void ask(const QString& text, const QString& caption, std::function<void(bool ok)> answered) = 0;

    // A notice whose text may be replaced while it is open: the same box then shows the new
    // text, no second box appears. Returns a key for replaceText. Where boxes cannot be
    // rewritten this is show().
    virtual int showReplaceable(Kind kind, const QString& text, const QString& caption, std::function<void()> closed)
    {
        show(kind, text, caption, std::move(closed));
        return 0;
    }
    // Replaces the text of the open notice `key`; nothing once it has been dismissed.
    virtual void replaceText(int key, const QString& text)
    {
        (void)key;
        (void)text;
    }
};

Notices& notices();
// Installs the process-wide notices (not owned); null restores the default.
void setNotices(Notices* n);

inline void inform(const QString& text, const QString& caption = QString())
{
    notices().show(Notices::Kind::Information, text, caption);
}
inline void warn(const QString& text, const QString& caption = QString())
{
    notices().show(Notices::Kind::Warning, text, caption);
}

} // namespace torvel
