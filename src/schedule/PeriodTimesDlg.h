#pragma once
// Start and end time of each of the twelve class periods. Opened from the schedule
// editor ("设置课程时间"); launcher: CPeriodTimesDlg::run(parent).

#include "schedule/PeriodTimes.h"

#include <QDialog>

class QLineEdit;

namespace torvel {

class CPeriodTimesDlg : public QDialog {
    Q_OBJECT
public:
    explicit CPeriodTimesDlg(QWidget* parent = nullptr);
    static void run(QWidget* parent);

    // Control ids of the edits of a period (1 … 12): start hour, start minute, end hour,
    // end minute.
    static std::array<int, 4> controlIds(int period);
    QLineEdit* edit(int period, int field) const { return m_edits[period - 1][field]; }

    // "保存": a bad field, or hours out of order in the first periods (those left at 0:00
    // to 0:00 aside), are named and the dialog stays open with what was typed; otherwise the
    // times are saved and the dialog closes.
    void OnSave();
    // "时间表逻辑错误：…", naming the period and the times out of order.
    static QString orderFaultText(const PeriodOrderFault& fault, const PeriodTimes::Table& times);

private:
    std::array<std::array<QLineEdit*, 4>, PeriodTimes::kPeriods> m_edits{};
};

} // namespace torvel
