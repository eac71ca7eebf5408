#pragma once
// The log list of the main window (control 1001): the most recent rows of the operation
// log written during this run (older records from the log table on demand), and its
// right-click menu "删除日志" / "保存信息".

#include "data/OperationLog.h"

#include <QPointer>
#include <QProgressDialog>
#include <QTreeWidget>

class QComboBox;

namespace torvel {

class LogList : public QTreeWidget {
    Q_OBJECT
public:
    static constexpr int kDeleteLogCommand = 1219;
    static constexpr int kSaveInformationCommand = 1220;

    explicit LogList(OperationLog& log, QWidget* parent = nullptr);
    // A save still running is cancelled (its file removed, nothing deleted).
    ~LogList() override;

    // The menu commands, also reachable without the menu. The save runs off this thread
    // behind a progress dialog with "取消"; the operator is told the outcome when it ends.
    void OnDeleteLog();
    void OnSaveInformation();
    // Puts the next older records of the log table above the rows shown.
    void OnShowOlder();
    static constexpr int kOlderPage = 1000;

    QMenu* buildMenu();   // the right-click menu (caller owns it)

    // The categories the list can be narrowed to: a label and its category columns.
    struct CategoryGroup {
        QString label;
        QStringList columns;   // empty: every category
    };
    static const QList<CategoryGroup>& categoryGroups();
    // Shows only the rows of these category columns (empty: all of them).
    void setCategoryFilter(const QStringList& columns);
    int shownRowCount() const;   // rows the filter lets through

private:
    void addRow(const OperationLog::Row& row);
    QTreeWidgetItem* makeItem(const OperationLog::Row& row) const;
    bool filteredOut(const QTreeWidgetItem* item) const;
    void watch(BackgroundWork* work, const QString& label);
    void reportOutcome(const OperationLog::SaveOutcome& outcome);

    OperationLog& m_log;
    QPointer<QProgressDialog> m_progress;
    int m_limit = OperationLog::kRecentRows;   // rows kept; grows as older ones are asked for
    QStringList m_filter;                      // category columns shown; empty: all
};

// The log list under a line that chooses its category ("日志类别").
class LogPane : public QWidget {
    Q_OBJECT
public:
    explicit LogPane(OperationLog& log, QWidget* parent = nullptr);
    LogList* list() const { return m_list; }
    QComboBox* categoryBox() const { return m_category; }

private:
    LogList* m_list = nullptr;
    QComboBox* m_category = nullptr;
};

} // namespace torvel
