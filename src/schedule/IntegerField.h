#pragma once
// Whole-number input fields with a range, as the small time and lifetime dialogs check
// them on confirm: the first bad field shows its message and gets the focus back.

#include <QList>
#include <QString>
#include <optional>

class QLineEdit;
class QWidget;

namespace torvel {

struct IntegerFieldSpec {
    QLineEdit* edit;
    qint64 low;
    qint64 high;
};

// The refusal text for one field's text, or nothing when it is a whole number in range.
std::optional<QString> integerFieldError(const QString& text, qint64 low, qint64 high);

// Checks the fields in order; on the first refusal shows its message (parent of the box:
// parent), puts the focus on that field and returns nothing. Otherwise the values.
std::optional<QList<qint64>> readIntegerFields(QWidget* parent, const QList<IntegerFieldSpec>& fields);

} // namespace torvel
