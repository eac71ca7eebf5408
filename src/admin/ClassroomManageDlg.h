#pragma once
// Classroom and group administration: a group tree and a classroom list, with add,
// delete and modify of classrooms and add and delete of groups.
//
// Launcher: CClassroomManageDlg::run(parent) opens it modally. Afterwards the main
// window refreshes its classroom list and group tree.

#include "admin/ClassroomStore.h"

#include <QDialog>
#include <functional>

class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace torvel {

class CClassroomManageDlg : public QDialog {
    Q_OBJECT
public:
    explicit CClassroomManageDlg(QWidget* parent = nullptr);

    static void run(QWidget* parent);

    // How the edit dialogs opened from here are run (default: exec()). Tests drive them
    // through it without a nested event loop.
    using DialogRunner = std::function<int(QDialog&)>;
    void setDialogRunner(DialogRunner runner) { m_runDialog = std::move(runner); }

    void OnAddClassroom();
    void OnDeleteClassroom();
    void OnModifyClassroom();
    void OnAddGroup();
    void OnDeleteGroup();

    // What a click on the list, or a click or key on the tree, records (-1 / nullptr:
    // beside every item).
    void selectRow(int row);
    void selectNode(QTreeWidgetItem* node);
    int selectedRow() const { return m_nSelectedRow; }
    QTableWidget* list() const { return m_list; }
    QTreeWidget* tree() const { return m_tree; }

private:
    void refill();   // the tree (back to its root), then the list
    void fillList();
    QString nodeText() const;
    std::optional<ClassroomRow> selectedClassroom() const;

    QTableWidget* m_list = nullptr;
    QTreeWidget* m_tree = nullptr;
    QTreeWidgetItem* m_selectedNode = nullptr;
    int m_nSelectedRow = ClassroomStore::kNoRow;
    DialogRunner m_runDialog;
};

} // namespace torvel
