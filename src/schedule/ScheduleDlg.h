#pragma once
// The schedule editor: a classroom tree, the 7 × 12 grid of slot buttons of the selected
// classroom, the automation switch, the period times and clearing the whole schedule.
//
// Launcher: CScheduleDlg::run(parent) opens it modally and returns the switch as stored
// afterwards (ScheduleStore::isSwitchedOn), so the main window can start or stop its
// schedule timer.

#include "schedule/ScheduleStore.h"

#include <QDialog>
#include <functional>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace torvel {

struct ScheduleDlgResult {
    bool switchChanged = false;        // the switch was clicked to a new state
    std::optional<bool> switchedOn;    // the stored switch after the dialog closed
};

class CScheduleDlg : public QDialog {
    Q_OBJECT
public:
    explicit CScheduleDlg(QWidget* parent = nullptr);
    static ScheduleDlgResult run(QWidget* parent);

    // How the period-time dialog is run (default: exec()); tests replace it.
    using DialogRunner = std::function<int(QDialog&)>;
    void setDialogRunner(DialogRunner runner) { m_runDialog = std::move(runner); }

    // Control id of the slot button of a day (1 Monday … 7 Sunday) and period (1 … 12).
    static int cellId(int day, int period);
    QPushButton* cell(int day, int period) const { return m_cells[(day - 1) * ScheduleStore::kPeriods + period - 1]; }
    QPushButton* switchButton() const { return m_switch; }
    QTreeWidget* tree() const { return m_tree; }
    bool switchChanged() const { return m_switchChanged; }

    void selectNode(QTreeWidgetItem* node);   // what the tree selects (nullptr: beside every node)
    void OnCell(int table);                   // table = day × 100 + period
    void OnSwitch();
    void OnPeriodTimes();
    void OnClear();

private:
    void fillTree();
    void refreshGrid();

    QTreeWidget* m_tree = nullptr;
    QTreeWidgetItem* m_selectedNode = nullptr;
    QVector<QPushButton*> m_cells;
    QPushButton* m_switch = nullptr;
    bool m_switchOn = false;        // what the caption shows
    bool m_switchChanged = false;
    bool m_initialSwitch = false;
    DialogRunner m_runDialog;
};

} // namespace torvel
