/*
 * Shows the schedule editor. Selecting a classroom in the tree fills the 7 × 12 button grid from
 * ScheduleStore, and clicking a slot adds the classroom to that slot or removes it. Each button's
 * object name is its numeric control id. The bottom row sets the automation switch, opens the
 * period-time dialog through a replaceable runner, clears the whole schedule and closes the
 * dialog. m_selectedNode is the state that refreshGrid and OnCell share. The store is the source
 * of truth: every change is written first and the grid is then re-read from the store.
 */
#include "schedule/ScheduleDlg.h"

#include "admin/ClassroomStore.h"
#include "admin/GroupTree.h"
#include "admin/Session.h"
#include "data/OperationLog.h"
#include "schedule/PeriodTimesDlg.h"
#include "ui/MessageBox.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace torvel {

namespace {
// Slot buttons by period (rows) and day (columns).
const int kCellIds[ScheduleStore::kPeriods][ScheduleStore::kDays] = {
    {1025, 1031, 1110, 1111, 1045, 1112, 1113}, {1026, 1030, 1033, 1039, 1117, 1043, 1044},
    {1028, 1029, 1032, 1034, 1035, 1036, 1037}, {1027, 1114, 1115, 1116, 1118, 1119, 1120},
    {1054, 1055, 1057, 1056, 1058, 1059, 1060}, {1061, 1063, 1079, 1077, 1089, 1092, 1093},
    {1062, 1069, 1080, 1083, 1090, 1094, 1095}, {1064, 1070, 1074, 1084, 1091, 1096, 1097},
    {1065, 1071, 1075, 1085, 1098, 1099, 1100}, {1066, 1072, 1076, 1086, 1101, 1102, 1103},
    {1067, 1078, 1081, 1087, 1104, 1105, 1106}, {1068, 1073, 1082, 1088, 1107, 1108, 1109},
};
// Header ids appear in order of day or period; the period headers do not all rise with the period.
const int kDayHeaderIds[ScheduleStore::kDays] = {1006, 1007, 1008, 1009, 1010, 1011, 1012};
const int kPeriodHeaderIds[ScheduleStore::kPeriods] = {1013, 1014, 1015, 1016, 1017, 1018,
                                                       1019, 1020, 1021, 1022, 1024, 1023};
const char* const kDayNames[ScheduleStore::kDays] = {"星期一", "星期二", "星期三", "星期四",
                                                      "星期五", "星期六", "星期日"};
const char* const kPeriodNames[ScheduleStore::kPeriods] = {"第一节", "第二节", "第三节", "第四节",
                                                            "第五节", "第六节", "第七节", "第八节",
                                                            "第九节", "第十节", "第十一节", "第十二节"};

QString offCaption() { return QStringLiteral("课表功能未启用"); }
QString onCaption() { return QStringLiteral("课表功能已启用"); }
} // namespace

// kCellIds is stored by period and then day, so its indices run in the opposite order to the
// arguments.
int CScheduleDlg::cellId(int day, int period) { return kCellIds[period - 1][day - 1]; }

CScheduleDlg::CScheduleDlg(QWidget* parent)
    : QDialog(parent)
    , m_runDialog([](QDialog& d) { return d.exec(); })
{
    setWindowTitle(QStringLiteral("课表管理"));

    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("classroomTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(true);
    m_tree->setMinimumWidth(160);
    // Each change of selection in the tree goes through selectNode, which redraws the grid.
    trackSelectedNode(m_tree, [this](QTreeWidgetItem* node) { selectNode(node); });

    auto* grid = new QGridLayout;
    grid->setSpacing(1);
    auto header = [this](int id, const QString& text) {
        auto* b = new QPushButton(text, this);
        // The numeric control id becomes the object name, so a button can be found by its id.
        b->setObjectName(QString::number(id));
        return b;
    };
    grid->addWidget(header(1005, QString()), 0, 0);
    for (int d = 0; d < ScheduleStore::kDays; ++d)
        grid->addWidget(header(kDayHeaderIds[d], QString::fromUtf8(kDayNames[d])), 0, d + 1);
    // m_cells is ordered by day and then period, at (d-1)*12 + p-1, the same order
    // ScheduleStore::slotsOf uses. This lets refreshGrid pair the two vectors index by index.
    m_cells.resize(ScheduleStore::kDays * ScheduleStore::kPeriods);
    for (int p = 1; p <= ScheduleStore::kPeriods; ++p) {
        grid->addWidget(header(kPeriodHeaderIds[p - 1], QString::fromUtf8(kPeriodNames[p - 1])), p, 0);
        for (int d = 1; d <= ScheduleStore::kDays; ++d) {
            auto* b = header(cellId(d, p), QString());
            // Each button keeps its table number, for example Tuesday period 3 gives 203.
            const int table = ScheduleStore::tableNumber(d, p);
            connect(b, &QPushButton::clicked, this, [this, table] { OnCell(table); });
            m_cells[(d - 1) * ScheduleStore::kPeriods + p - 1] = b;
            grid->addWidget(b, p, d);
        }
    }

    m_switch = new QPushButton(offCaption(), this);
    m_switch->setObjectName(QStringLiteral("switch"));
    connect(m_switch, &QPushButton::clicked, this, &CScheduleDlg::OnSwitch);
    auto* periodTimes = new QPushButton(QStringLiteral("设置课程时间"), this);
    periodTimes->setObjectName(QStringLiteral("periodTimes"));
    connect(periodTimes, &QPushButton::clicked, this, &CScheduleDlg::OnPeriodTimes);
    auto* clear = new QPushButton(QStringLiteral("清空课表"), this);
    clear->setObjectName(QStringLiteral("clear"));
    connect(clear, &QPushButton::clicked, this, &CScheduleDlg::OnClear);
    auto* quit = new QPushButton(QStringLiteral("退出"), this);
    quit->setObjectName(QStringLiteral("quit"));
    connect(quit, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_switch);
    buttons->addWidget(periodTimes);
    buttons->addWidget(clear);
    buttons->addStretch();
    buttons->addWidget(quit);

    auto* top = new QHBoxLayout;
    top->addWidget(m_tree, 1);
    top->addLayout(grid, 4);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);

    fillTree();
    // A switch value other than "1" or "0", or a failed read, leaves the caption at off.
    if (const auto on = ScheduleStore().isSwitchedOn())
        m_switchOn = *on;
    // The state at opening is kept so switchChanged reports only a net change.
    m_initialSwitch = m_switchOn;
    m_switch->setText(m_switchOn ? onCaption() : offCaption());
    // The grid starts blank, whatever fillTree left selected; it fills once a classroom is
    // selected.
    for (QPushButton* b : m_cells)
        b->setText(QString());
}

ScheduleDlgResult CScheduleDlg::run(QWidget* parent)
{
    ScheduleDlgResult r;
    {
        // The dialog is destroyed before the switch is read back, and switchChanged is taken while
        // it still exists.
        CScheduleDlg dlg(parent);
        dlg.exec();
        r.switchChanged = dlg.switchChanged();
    }
    // The result reports the stored switch, not the caption, so a failed write is not reported as
    // a change.
    r.switchedOn = ScheduleStore().isSwitchedOn();
    return r;
}

void CScheduleDlg::fillTree()
{
    m_selectedNode = nullptr;
    if (const auto groups = ClassroomStore().groupTree(false))
        m_selectedNode = fillGroupTree(m_tree, *groups);
}

void CScheduleDlg::selectNode(QTreeWidgetItem* node)
{
    m_selectedNode = node;
    refreshGrid();
}

void CScheduleDlg::refreshGrid()
{
    // Only a classroom node has a schedule; the root, a group or no node shows a blank grid.
    std::optional<QVector<bool>> taken;
    if (nodeKind(m_selectedNode) == NodeKind::Classroom)
        taken = ScheduleStore().slotsOf(m_selectedNode->text(0));
    for (int i = 0; i < m_cells.size(); ++i)
        m_cells[i]->setText(!taken ? QString() : taken->at(i) ? QStringLiteral("已有课") : QStringLiteral("  "));
}

void CScheduleDlg::OnCell(int table)
{
    // A slot belongs to a classroom; with the root, a group or nothing selected there is
    // no classroom to give it to.
    if (nodeKind(m_selectedNode) != NodeKind::Classroom)
        return;
    // The toggle result is not checked; refreshGrid re-reads the store, so the grid shows what was
    // actually stored.
    ScheduleStore().toggle(table, m_selectedNode->text(0));
    refreshGrid();
}

void CScheduleDlg::OnSwitch()
{
    const bool on = !m_switchOn;
    // The caption and state change only after the store accepts the new value.
    if (!ScheduleStore().setSwitchedOn(on))
        return;
    m_switchOn = on;
    // Two clicks bring the switch back to its opening state and clear the flag.
    m_switchChanged = m_switchOn != m_initialSwitch;
    m_switch->setText(m_switchOn ? onCaption() : offCaption());
}

void CScheduleDlg::OnPeriodTimes()
{
    CPeriodTimesDlg dlg(this);
    m_runDialog(dlg);
}

void CScheduleDlg::OnClear()
{
    ScheduleStore store;
    const auto classrooms = store.scheduledClassrooms();
    // A failed count stops here without a message.
    if (!classrooms)
        return;
    if (*classrooms == 0) {
        MessageBox::information(this, QStringLiteral("课表中没有课，无需清空"));
        return;
    }
    const QString what = QStringLiteral("清空全部 %1 间教室的课表").arg(*classrooms);
    // No is the default button, so pressing Enter keeps the schedule.
    if (MessageBox::question(this, what + QStringLiteral("？"), QString(), QMessageBox::Yes | QMessageBox::No,
                             QMessageBox::No)
        != QMessageBox::Yes)
        return;
    // The log entry is written only when every table was emptied.
    if (store.clear())
        OperationLog::main().WriteLogRecord(ActingUser(), what, QStringLiteral("课表"), QStringLiteral("xitong"));
    // The grid is redrawn even after a failure, because tables emptied before it stay empty.
    refreshGrid();
}

} // namespace torvel
