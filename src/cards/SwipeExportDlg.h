#pragma once
// "导出刷卡记录": where the selected classroom's swipes go (DIR/Template/ExportRecord.xlsx
// unless the operator chooses another file) and which days (every swipe, or a range).

#include "cards/SwipeExport.h"

#include <QDialog>
#include <functional>

class QCheckBox;
class QDateEdit;
class QLineEdit;

namespace torvel::cards {

class CSwipeExportDlg : public QDialog {
    Q_OBJECT
public:
    CSwipeExportDlg(const QString& classroom, const QString& path, QWidget* parent = nullptr);

    // How the launcher runs the dialog (default: exec()); tests fill it in and close it.
    using Runner = std::function<int(CSwipeExportDlg&)>;
    static void setRunner(Runner runner);
    static int run(CSwipeExportDlg& dlg);

    QString path() const;      // the file chosen, ".xlsx" added when it has no suffix
    SwipeDays days() const;    // all() when "全部日期" is ticked

    QLineEdit* pathEdit() const { return m_path; }
    QCheckBox* allDaysBox() const { return m_allDays; }
    QDateEdit* fromEdit() const { return m_from; }
    QDateEdit* toEdit() const { return m_to; }

    void OnBrowse();   // "浏览...": a file dialog opened at the current file
    void OnExport();   // "导出": checks the file and the days, then closes as accepted

private:
    QLineEdit* m_path = nullptr;
    QCheckBox* m_allDays = nullptr;
    QDateEdit* m_from = nullptr;
    QDateEdit* m_to = nullptr;
};

} // namespace torvel::cards
