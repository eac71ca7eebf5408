/*
 * Checks whole-number fields against a range and reads their values, stopping at the first field
 * that fails.
 */
#include "schedule/IntegerField.h"

#include "ui/MessageBox.h"

#include <QLineEdit>

namespace torvel {

std::optional<QString> integerFieldError(const QString& text, qint64 low, qint64 high)
{
    bool ok = false;
    // Surrounding spaces are allowed, so "  7 " reads as 7; empty text or any other character
    // fails the conversion.
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (!ok)
        return QStringLiteral("请键入一个整数。");
    if (v < low || v > high)
        return QStringLiteral("“请填入一个在%1和%2之间的整数。”").arg(low).arg(high);
    return std::nullopt;
}

std::optional<QList<qint64>> readIntegerFields(QWidget* parent, const QList<IntegerFieldSpec>& fields)
{
    QList<qint64> values;
    for (const IntegerFieldSpec& f : fields) {
        if (const auto error = integerFieldError(f.edit->text(), f.low, f.high)) {
            MessageBox::information(parent, *error);
            f.edit->setFocus();
            f.edit->selectAll();
            return std::nullopt;
        }
        // Each field is read again after its check, giving one value per field in the given order.
        values.append(f.edit->text().trimmed().toLongLong());
    }
    return values;
}

} // namespace torvel
