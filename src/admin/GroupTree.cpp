/*
 * Builds the three-level group tree widget from GroupNode lists, and reports mouse and keyboard
 * selection on item views through callbacks. fillGroupTree and trackSelectedNode rely on signal
 * blocking. Neither a rebuild nor the reset after a click beside every item emits
 * currentItemChanged, so the handler gets exactly one explicit call for such a click.
 */
#include "admin/GroupTree.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QTreeWidget>

namespace torvel {

QTreeWidgetItem* fillGroupTree(QTreeWidget* tree, const QList<GroupNode>& groups)
{
    // Blocks currentItemChanged during clear and setCurrentItem, so a tracked handler is not
    // called during the rebuild. The caller learns the root from the return value instead.
    const QSignalBlocker quiet(tree);
    tree->clear();
    auto* root = new QTreeWidgetItem(tree, QStringList{ClassroomStore::rootText()});
    for (const GroupNode& g : groups) {
        auto* group = new QTreeWidgetItem(root, QStringList{g.name});
        for (const QString& name : g.classrooms)
            new QTreeWidgetItem(group, QStringList{name});
    }
    tree->expandAll();
    tree->setCurrentItem(root);
    return root;
}

NodeKind nodeKind(const QTreeWidgetItem* item)
{
    if (!item)
        return NodeKind::None;
    if (!item->parent())
        return NodeKind::Root;
    // Depth decides the kind: an item with no parent is the root, one whose parent has no parent
    // is a group, and anything deeper is a classroom.
    return item->parent()->parent() ? NodeKind::Classroom : NodeKind::Group;
}

namespace {
class ClickFilter : public QObject {
public:
    // Parented to the view, so the filter is deleted together with it.
    ClickFilter(QAbstractItemView* view, std::function<void(const QModelIndex&)> handler)
        : QObject(view), m_view(view), m_handler(std::move(handler))
    {
    }
    bool eventFilter(QObject*, QEvent* e) override
    {
        // Reacts on release of the left button and returns false, so the view still handles the
        // click itself.
        if (e->type() == QEvent::MouseButtonRelease) {
            auto* me = static_cast<QMouseEvent*>(e);
            if (me->button() == Qt::LeftButton)
                m_handler(m_view->indexAt(me->position().toPoint()));
        }
        return false;
    }

private:
    QAbstractItemView* m_view;
    std::function<void(const QModelIndex&)> m_handler;
};
} // namespace

void onViewClick(QAbstractItemView* view, std::function<void(const QModelIndex&)> handler)
{
    // Installed on the viewport, which is the widget that receives the view's mouse events.
    view->viewport()->installEventFilter(new ClickFilter(view, std::move(handler)));
}

void trackSelectedNode(QTreeWidget* tree, std::function<void(QTreeWidgetItem*)> handler)
{
    QObject::connect(tree, &QTreeWidget::currentItemChanged, tree,
                     [handler](QTreeWidgetItem* current) { handler(current); });
    onViewClick(tree, [tree, handler](const QModelIndex& index) {
        // Clicks on an item are left to currentItemChanged. Only a click beside every item is
        // handled here: the current item is cleared with signals blocked, then handler is called
        // once with nullptr.
        if (index.isValid())
            return;
        {
            const QSignalBlocker quiet(tree);
            tree->setCurrentItem(nullptr);
            tree->clearSelection();
        }
        handler(nullptr);
    });
}

} // namespace torvel
