#pragma once
// Card lists and swipe records as Excel workbooks. Written as .xlsx (every value a text
// cell); read from .xlsx and from legacy .xls. No widgets.

#include <QList>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <optional>

namespace torvel::cards {

struct Cell {
    QString text;           // as stored; numbers in their shortest decimal form
    bool numeric = false;
};
// One row of a sheet, holding only the cells that have a value: a cell far to the right
// costs no more than one at the left. Absent cells read as empty.
class SheetRow {
public:
    SheetRow() = default;
    SheetRow(std::initializer_list<Cell> cells);   // columns 0, 1, ... in order

    int number = 0;   // the row's position in the sheet, from 0

    Cell value(int column) const;
    Cell operator[](int column) const { return value(column); }
    void set(int column, const Cell& cell);       // an empty cell is not kept
    bool isEmpty() const { return m_cells.isEmpty(); }
    const QList<QPair<int, Cell>>& cells() const { return m_cells; }   // by column

private:
    QList<QPair<int, Cell>> m_cells;
};

struct Sheet {
    QString name;
    QList<SheetRow> rows;   // the rows that hold a value, in sheet order; the header first
};

// Limits against hostile files.
inline constexpr qint64 kMaxWorkbookPart = 64 * 1024 * 1024;   // one uncompressed part
inline constexpr int kMaxSheetRows = 1'000'000;
inline constexpr int kMaxSheetColumns = 16'384;
inline constexpr qint64 kMaxSheetCells = 4'000'000;

// Reads the sheet of this name (compared without case), or the first sheet when there is
// none of that name. .xls files go to the legacy reader, everything else to the .xlsx one.
std::optional<Sheet> readWorkbook(const QString& path, const QString& sheetName, QString* error = nullptr);
std::optional<Sheet> readXlsx(const QString& path, const QString& sheetName, QString* error = nullptr);
std::optional<Sheet> readXlsxBytes(const QByteArray& bytes, const QString& sheetName, QString* error = nullptr);
std::optional<Sheet> readXls(const QString& path, const QString& sheetName, QString* error = nullptr);

// Writes one sheet (header row, then the rows, all as text cells) into a temporary file
// beside path and renames it over path: an older file stays as it was when this fails.
bool writeXlsx(const QString& path, const QString& sheetName, const QStringList& header,
               const QList<QStringList>& rows, QString* error = nullptr);

// The column of a header text in the first row; -1 when absent.
int columnOf(const Sheet& sheet, const QString& header);

// A card cell as the import takes it: a numeric cell holding a whole number from 0 to
// 4294967295 is written with ten digits; any other cell keeps its first ten characters.
QString cardCellText(const Cell& cell);

} // namespace torvel::cards
