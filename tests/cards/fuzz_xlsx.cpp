// Card-list workbooks in the .xlsx format.
#include "cards/Workbook.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto sheet = torvel::cards::readXlsxBytes(bytes, QStringLiteral("sheet1")))
        for (const auto& row : sheet->rows)
            for (const auto& cell : row)
                (void)torvel::cards::cardCellText(cell);
    return 0;
}
