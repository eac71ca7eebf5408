#pragma once
// Numbers stored as text, read the two ways the console has always read them. Which of
// the two a column gets is part of its behaviour; neither ever fails.

#include <QString>

namespace torvel {

// Decimal text read the way the console always has: leading digits, empty as 0.
int leadingNumber(const QString& text);

// Digit-by-digit value of a stored number: every character counts as a digit, empty is 0.
qint64 digitValue(const QString& text);

} // namespace torvel
