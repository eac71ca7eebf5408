#pragma once
// Rows of an item view drawn at the height of a row of Chinese text, whether a row holds
// any or not: a row of digits alone (a card without a teacher's name) would otherwise be
// drawn lower than the rows around it, the Chinese font being taller than the Latin one.

class QAbstractItemView;

namespace torvel {

// Gives the view a delegate that keeps its rows even (it replaces the view's delegate).
void keepRowsEven(QAbstractItemView* view);

} // namespace torvel
