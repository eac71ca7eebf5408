/*
 * Replaces a view's delegate with one whose size hint measures each cell twice, once as it is and
 * once with Chinese sample text put in, and keeps the taller height. The sampling flag ties
 * sizeHint to initStyleOption, which swaps in the text only while sizeHint has the flag set.
 */
#include "ui/EvenRows.h"

#include <QAbstractItemView>
#include <QStyledItemDelegate>
#include <algorithm>

namespace torvel {

namespace {

class EvenRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // The same cell with Chinese text in it, as the style would size it.
        m_sampling = true;
        const int tall = QStyledItemDelegate::sizeHint(option, index).height();
        m_sampling = false;
        size.setHeight(std::max(size.height(), tall));
        return size;
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (m_sampling) {
            option->text = QStringLiteral("教师");
            // Setting HasDisplay makes a cell with no display text of its own be measured with the
            // sample text too.
            option->features |= QStyleOptionViewItem::HasDisplay;
        }
    }

private:
    mutable bool m_sampling = false;
};

} // namespace

void keepRowsEven(QAbstractItemView* view)
{
    view->setItemDelegate(new EvenRowDelegate(view));
}

} // namespace torvel
