#pragma once
// The group tree shared by the administration and schedule dialogs: a root
// "全部多媒体教室", its groups, and their classrooms; and click tracking on item views
// that also reports clicks beside every item.

#include "admin/ClassroomStore.h"

#include <QModelIndex>
#include <functional>

class QAbstractItemView;
class QTreeWidget;
class QTreeWidgetItem;

namespace torvel {

// Rebuilds the tree and returns the root, which it also makes current.
QTreeWidgetItem* fillGroupTree(QTreeWidget* tree, const QList<GroupNode>& groups);

enum class NodeKind { None, Root, Group, Classroom };
NodeKind nodeKind(const QTreeWidgetItem* item);

// Calls handler after every left click on the view with the index under the pointer
// (invalid beside every item).
void onViewClick(QAbstractItemView* view, std::function<void(const QModelIndex&)> handler);

// The selected node of a tree is its current item, whether reached by mouse or keyboard;
// a click beside every node leaves none. handler runs on every change.
void trackSelectedNode(QTreeWidget* tree, std::function<void(QTreeWidgetItem*)> handler);

} // namespace torvel
