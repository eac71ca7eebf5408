#pragma once
// The log list of the main window (control 1001): the rows of the operation log written
// during this run, and its right-click menu "删除日志" / "保存信息".

#include "data/OperationLog.h"

#include <QTreeWidget>

namespace torvel {

class LogList : public QTreeWidget {
    Q_OBJECT
public:
    static constexpr int kDeleteLogCommand = 1219;
    static constexpr int kSaveInformationCommand = 1220;

    explicit LogList(OperationLog& log, QWidget* parent = nullptr);

    // The menu commands, also reachable without the menu.
    void OnDeleteLog();
    void OnSaveInformation();

    QMenu* buildMenu();   // the right-click menu (caller owns it)

private:
    void addRow(const OperationLog::Row& row);
    void reportFailure(const QString& error);

    OperationLog& m_log;
};

} // namespace torvel
