// Card-list workbooks in the .xlsx format.
#include "cards/Workbook.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // When the bytes are not read as a workbook nothing is checked; otherwise every cell of sheet1
    // goes through cardCellText, and only a crash counts.
    if (const auto sheet = torvel::cards::readXlsxBytes(bytes, QStringLiteral("sheet1")))
        for (const auto& row : sheet->rows)
            for (const auto& [column, cell] : row.cells())
                (void)torvel::cards::cardCellText(row.value(column));
    return 0;
}
