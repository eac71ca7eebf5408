#include "data/StoredNumbers.h"

namespace torvel {

int leadingNumber(const QString& text)
{
    int value = 0;
    int i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'-' || text.at(i) == u'+'))
        negative = text.at(i++) == u'-';
    for (; i < text.size() && text.at(i).isDigit(); ++i) {
        if (value > 100000000)
            break;
        value = value * 10 + text.at(i).digitValue();
    }
    return negative ? -value : value;
}

qint64 digitValue(const QString& text)
{
    // Wrapping arithmetic: a stored text is never validated, and must not be undefined.
    quint64 value = 0;
    for (QChar ch : text)
        value = value * 10u + quint64(qint64(ch.unicode()) - '0');
    return qint64(value);
}

} // namespace torvel
