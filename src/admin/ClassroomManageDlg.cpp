/*
 * The classroom manager: a group tree on the left and a classroom table on the right. Picking a
 * tree node refills the table from listRows with that node's text. Clicking a row records its
 * index, and Modify and Delete read the classroom back from that row's cells. Adding and modifying
 * first write a handover to ClassroomStore (none for add, the name for modify), then run
 * CClassroomDlg through m_runDialog. After every action, refill rebuilds the tree and the table
 * from the store, so the selected row is always cleared.
 */
#include "admin/ClassroomManageDlg.h"

#include "admin/AddGroupDlg.h"
#include "admin/ClassroomDlg.h"
#include "admin/GroupTree.h"
#include "ui/MessageBox.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace torvel {

namespace {
enum Column { ColGroup, ColName, ColCtlIp, ColModuleIp };
}

CClassroomManageDlg::CClassroomManageDlg(QWidget* parent)
    : QDialog(parent)
    , m_runDialog([](QDialog& d) { return d.exec(); })
{
    setWindowTitle(QStringLiteral("教室管理"));

    m_list = new QTableWidget(0, 4, this);
    m_list->setObjectName(QStringLiteral("classroomList"));
    m_list->setHorizontalHeaderLabels(
        {QStringLiteral("组"), QStringLiteral("教室名"), QStringLiteral("中控IP"), QStringLiteral("视频语音模块IP")});
    // The widths follow the Column order: group, name, controller IP, module IP.
    const int widths[] = {100, 100, 117, 117};
    for (int c = 0; c < 4; ++c)
        m_list->setColumnWidth(c, widths[c]);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setShowGrid(true);
    m_list->verticalHeader()->hide();
    // Only a click picks the row the buttons act on, so the keyboard may not move the
    // highlight away from it.
    m_list->setFocusPolicy(Qt::NoFocus);
    // A click on empty space gives an invalid index, which becomes -1 and clears the selection.
    onViewClick(m_list, [this](const QModelIndex& i) { selectRow(i.isValid() ? i.row() : -1); });

    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("groupTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(true);
    m_tree->setMinimumWidth(160);
    // Each node selection change re-fills the table for that node.
    trackSelectedNode(m_tree, [this](QTreeWidgetItem* node) { selectNode(node); });

    auto button = [this](const char* name, const QString& text, void (CClassroomManageDlg::*slot)()) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        connect(b, &QPushButton::clicked, this, slot);
        return b;
    };
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(button("addClassroom", QStringLiteral("添加教室"), &CClassroomManageDlg::OnAddClassroom));
    buttons->addWidget(button("deleteClassroom", QStringLiteral("删除教室"), &CClassroomManageDlg::OnDeleteClassroom));
    buttons->addWidget(button("modifyClassroom", QStringLiteral("修改教室信息"), &CClassroomManageDlg::OnModifyClassroom));
    buttons->addWidget(button("addGroup", QStringLiteral("添加组"), &CClassroomManageDlg::OnAddGroup));
    buttons->addWidget(button("deleteGroup", QStringLiteral("删除组"), &CClassroomManageDlg::OnDeleteGroup));
    auto* quit = new QPushButton(QStringLiteral("退出"), this);
    quit->setObjectName(QStringLiteral("quit"));
    // Quitting uses accept; the manager has no cancel outcome.
    connect(quit, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(quit);

    auto* views = new QHBoxLayout;
    views->addWidget(m_tree, 1);
    views->addWidget(m_list, 3);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(views);
    layout->addLayout(buttons);
    resize(720, 420);

    refill();
    // The manager opens with no name handed over, so a dialog opened later starts from the
    // handover its own button writes.
    ClassroomStore().clearHandover();
}

void CClassroomManageDlg::run(QWidget* parent)
{
    CClassroomManageDlg dlg(parent);
    dlg.exec();
}

void CClassroomManageDlg::selectRow(int row)
{
    m_nSelectedRow = row;
    // An out-of-range index still gets stored, but the highlight is cleared instead of moved.
    if (row >= 0 && row < m_list->rowCount())
        m_list->selectRow(row);
    else
        m_list->clearSelection();
}

void CClassroomManageDlg::selectNode(QTreeWidgetItem* node)
{
    m_selectedNode = node;
    fillList();
}

QString CClassroomManageDlg::nodeText() const
{
    // With no node selected, listRows receives an empty string.
    return m_selectedNode ? m_selectedNode->text(0) : QString();
}

void CClassroomManageDlg::refill()
{
    m_selectedNode = nullptr;
    // If the store cannot give the tree, no node is selected, and the table is filled for an empty
    // node text.
    if (const auto groups = ClassroomStore().groupTree(true))
        m_selectedNode = fillGroupTree(m_tree, *groups);
    fillList();
}

void CClassroomManageDlg::fillList()
{
    // A row index into the old contents would point at another classroom.
    m_nSelectedRow = ClassroomStore::kNoRow;
    // Clearing the contents and setting the row count to zero together delete every old item.
    m_list->clearContents();
    m_list->setRowCount(0);
    const auto rows = ClassroomStore().listRows(nodeText());
    // If the store fails, the table stays empty.
    if (!rows)
        return;
    m_list->setRowCount(int(rows->size()));
    for (int r = 0; r < rows->size(); ++r) {
        const ClassroomRow& row = rows->at(r);
        const QString cells[] = {row.group, row.name, row.ctlIp, row.moduleIp};
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            // Group and name columns are centred; the two IP columns are left-aligned.
            item->setTextAlignment(c <= ColName ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
            m_list->setItem(r, c, item);
        }
    }
}

std::optional<ClassroomRow> CClassroomManageDlg::selectedClassroom() const
{
    // This bounds check keeps an index left over from a click from reading past the table after a
    // refill.
    if (!ClassroomStore::isValidRow(m_nSelectedRow) || m_nSelectedRow >= m_list->rowCount())
        return std::nullopt;
    // fillList sets all four cells of every row, so item() is not null for a row within range.
    auto cell = [&](int c) { return m_list->item(m_nSelectedRow, c)->text(); };
    return ClassroomRow{cell(ColGroup), cell(ColName), cell(ColCtlIp), cell(ColModuleIp)};
}

void CClassroomManageDlg::OnAddClassroom()
{
    // If the empty handover cannot be written, no dialog opens.
    if (!ClassroomStore().handOverForAdd())
        return;
    CClassroomDlg dlg(this);
    m_runDialog(dlg);
    refill();
}

void CClassroomManageDlg::OnModifyClassroom()
{
    const auto row = selectedClassroom();
    if (!row) {
        MessageBox::information(this, QStringLiteral("未选择目标教室"));
        return;
    }
    if (!ClassroomStore().handOverName(row->name))
        return;
    // The row's controller IP is passed along so that the dialog loads this row even when two
    // classrooms share the name.
    CClassroomDlg dlg(this, row->ctlIp);
    m_runDialog(dlg);
    refill();
}

void CClassroomManageDlg::OnDeleteClassroom()
{
    const auto row = selectedClassroom();
    if (!row) {
        MessageBox::information(this, QStringLiteral("未选择目标教室"));
        return;
    }
    // The delete result is not checked here; refill shows whatever the store now holds.
    ClassroomStore().deleteClassroom(*row);
    refill();
}

void CClassroomManageDlg::OnAddGroup()
{
    CAddGroupDlg dlg(this);
    m_runDialog(dlg);
    // The tree is rebuilt whether the dialog added a group or was closed.
    refill();
}

void CClassroomManageDlg::OnDeleteGroup()
{
    // Only a group node names a group; a classroom node would delete a group that
    // happens to share its name.
    if (nodeKind(m_selectedNode) != NodeKind::Group) {
        MessageBox::information(this, QStringLiteral("请选择需要删除的组"));
        return;
    }
    ClassroomStore().deleteGroup(nodeText());
    refill();
}

} // namespace torvel
