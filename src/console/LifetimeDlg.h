#pragma once
// The duration input of the projector lifetime commands: hours and minutes, checked
// against their ranges before the dialog closes as confirmed.

#include <QDialog>
#include <functional>
#include <optional>

class QLineEdit;

namespace torvel {

class CLifetimeDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr qint64 kMaxHours = 70000000;
    static constexpr int kMaxMinutes = 60;

    explicit CLifetimeDlg(QWidget* parent = nullptr);

    // Opens the dialog modally; the entry in minutes when it is confirmed.
    static std::optional<qint64> askMinutes(QWidget* parent);

    // How askMinutes runs the dialog (default: exec()); tests fill it in and close it.
    using Runner = std::function<int(CLifetimeDlg&)>;
    static void setRunner(Runner runner);

    // The last confirmed entry of this run (kept after the dialog closes).
    static qint64 lastHours();
    static int lastMinutes();

    QLineEdit* hoursEdit() const { return m_hours; }
    QLineEdit* minutesEdit() const { return m_minutes; }

    void OnConfirm();   // "确认"

private:
    bool checkField(QLineEdit* edit, qint64 low, qint64 high, qint64* value);

    QLineEdit* m_hours;
    QLineEdit* m_minutes;
};

} // namespace torvel
