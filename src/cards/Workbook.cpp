/*
 * Reads one sheet of an Excel workbook into a sparse Sheet, and writes a header plus text rows as
 * .xlsx. readWorkbook looks at the first bytes and hands the file to readXlsx, which loads it
 * whole for readXlsxBytes, or to readXls, which walks the chosen sheet through libfreexl. On the
 * .xlsx path, ZipArchive opens the bytes, workbook.xml and its relationships lead to the sheet's
 * part, shared strings are loaded, and readSheetXml fills SheetRow objects that keep only
 * non-empty cells sorted by column. The limits from Workbook.h bound part size, rows, columns and
 * cell count at each step, and writeXlsx writes through libxlsxwriter into a temporary file that
 * is then renamed over the target.
 */
#include "cards/Workbook.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryFile>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <freexl.h>
#include <xlsxwriter.h>
#include <zip.h>

namespace torvel::cards {

namespace {

// Stores the message only when the caller passed a place for it, and returns false so bool
// functions can fail in one statement; optional-returning callers call it and then return nullopt.
bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// --- .xlsx: a zip of XML parts ---

class ZipArchive {
public:
    // The buffer source reads m_bytes in place (freep 0: libzip does not free it), so the copy
    // held in m_bytes must live as long as m_zip. A successful open hands src to the archive; only
    // a failed open leaves src to be freed here, and m_zip stays null for ok() to report.
    explicit ZipArchive(const QByteArray& bytes) : m_bytes(bytes)
    {
        zip_error_t err;
        zip_error_init(&err);
        zip_source_t* src = zip_source_buffer_create(m_bytes.constData(), zip_uint64_t(m_bytes.size()), 0, &err);
        if (src) {
            m_zip = zip_open_from_source(src, ZIP_RDONLY, &err);
            if (!m_zip)
                zip_source_free(src);
        }
        zip_error_fini(&err);
    }
    ~ZipArchive()
    {
        if (m_zip)
            zip_discard(m_zip);
    }
    bool ok() const { return m_zip != nullptr; }

    // The uncompressed part, read up to the limit; nullopt when absent, unreadable or too big.
    std::optional<QByteArray> part(const QString& name)
    {
        // Callers check ok() before asking for parts. ZIP_FL_NOCASE finds the part whatever the
        // letter case of its name inside the archive.
        zip_file_t* f = zip_fopen(m_zip, name.toUtf8().constData(), ZIP_FL_NOCASE);
        if (!f)
            return std::nullopt;
        QByteArray out;
        char buf[65536];
        zip_int64_t n;
        while ((n = zip_fread(f, buf, sizeof buf)) > 0) {
            // The limit is checked before each append, so a part that inflates past
            // kMaxWorkbookPart is dropped with at most that much held in memory, whatever size its
            // entry declares.
            if (out.size() + n > kMaxWorkbookPart) {
                zip_fclose(f);
                return std::nullopt;
            }
            out.append(buf, qsizetype(n));
        }
        zip_fclose(f);
        // A negative read means a read or decompression error; the partial text is discarded, not
        // returned.
        if (n < 0)
            return std::nullopt;
        return out;
    }

private:
    QByteArray m_bytes;
    zip_t* m_zip = nullptr;
};

// Text of every <t> below the current element (a shared string or an inline string),
// leaving out phonetic runs.
QString readStringItem(QXmlStreamReader& x)
{
    // Called with the reader on the start tag of an <si> or <is>, it stops at the next end tag of
    // the same name. Rich-text runs are joined, so <r><t>a</t></r><r><t>b</t></r> gives ab.
    QString text;
    const QString end = x.name().toString();
    // Counts open <rPh> elements so <t> text inside them is skipped:
    // <si><t>X</t><rPh><t>Y</t></rPh></si> gives only X.
    int phonetic = 0;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement()) {
            if (x.name() == QLatin1String("rPh"))
                ++phonetic;
            else if (x.name() == QLatin1String("t") && phonetic == 0)
                text += x.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (x.isEndElement()) {
            if (x.name() == QLatin1String("rPh"))
                --phonetic;
            else if (x.name() == end)
                break;
        }
    }
    return text;
}

std::optional<QStringList> readSharedStrings(const QByteArray& xml)
{
    // Items are kept in document order because cells refer to them by index. More items than
    // kMaxSheetCells, or malformed XML, makes the whole part unreadable.
    QStringList strings;
    QXmlStreamReader x(xml);
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement() && x.name() == QLatin1String("si")) {
            if (strings.size() >= kMaxSheetCells)
                return std::nullopt;
            strings.append(readStringItem(x));
        }
    }
    if (x.hasError())
        return std::nullopt;
    return strings;
}

// "BC12" → column 54 (0-based) and row 11; -1 where absent (a row out of range too).
void parseReference(QStringView ref, int* column, int* row)
{
    // Letters form a base-26 number with A=1: for BC, 2*26+3=55, minus one gives column 54. The
    // loop stops once col exceeds kMaxSheetColumns, so col cannot overflow, and the result is
    // clamped to kMaxSheetColumns, a column readSheetXml refuses.
    int col = 0, i = 0;
    for (; i < ref.size() && ref[i].isLetter(); ++i) {
        const QChar c = ref[i].toUpper();
        if (c < QLatin1Char('A') || c > QLatin1Char('Z') || col > kMaxSheetColumns)
            break;
        col = col * 26 + (c.unicode() - 'A' + 1);
    }
    *column = i == 0 ? -1 : std::min(col - 1, kMaxSheetColumns);   // beyond the limit: refused
    bool ok = false;
    // Everything after the letters must be a whole number: 12 gives row 11, while 0, a number past
    // kMaxSheetRows, trailing text or a non-ASCII letter gives -1.
    const long long r = ref.mid(i).toLongLong(&ok);
    *row = (ok && r >= 1 && r <= kMaxSheetRows) ? int(r - 1) : -1;
}

bool readSheetXml(const QByteArray& xml, const QStringList& shared, Sheet& sheet, QString* error)
{
    // Walks the sheet part once. Each <row> sets the current row, and each <c> inside it yields
    // one cell, read up to its own end tag so that nested <v> and <is> are consumed here.
    QXmlStreamReader x(xml);
    std::map<int, SheetRow> rows;   // rows may come in any order
    int rowIndex = -1;
    int nextColumn = 0;
    qint64 cells = 0;
    while (!x.atEnd()) {
        x.readNext();
        if (!x.isStartElement())
            continue;
        if (x.name() == QLatin1String("row")) {
            bool ok = false;
            const int r = x.attributes().value(QLatin1String("r")).toInt(&ok);
            // A missing or out-of-range r means the row after the previous one: r=5 followed by an
            // unnumbered row gives indices 4 and 5. The check below catches an unnumbered row
            // stepping past row kMaxSheetRows.
            rowIndex = (ok && r >= 1 && r <= kMaxSheetRows) ? r - 1 : rowIndex + 1;
            if (rowIndex < 0 || rowIndex >= kMaxSheetRows)
                return fail(error, QStringLiteral("工作表的行数超过%1行").arg(kMaxSheetRows));
            nextColumn = 0;
            continue;
        }
        // Cells before any <row>, while rowIndex is still -1, are skipped, as are all other
        // elements.
        if (x.name() != QLatin1String("c") || rowIndex < 0)
            continue;
        const QXmlStreamAttributes a = x.attributes();
        int column = nextColumn, refRow = -1;
        if (a.hasAttribute(QLatin1String("r"))) {
            parseReference(a.value(QLatin1String("r")), &column, &refRow);
            // A reference without letters, or no reference at all, keeps the running column, so
            // such cells fill in left to right after the previous cell.
            if (column < 0)
                column = nextColumn;
        }
        // The clamped column from parseReference ends up here and refuses the whole sheet.
        if (column >= kMaxSheetColumns)
            return fail(error, QStringLiteral("工作表的列数超过%1列").arg(kMaxSheetColumns));
        nextColumn = column + 1;
        const QString type = a.value(QLatin1String("t")).toString();
        Cell cell;
        QString value;
        bool haveInline = false;
        while (!x.atEnd()) {
            x.readNext();
            if (x.isEndElement() && x.name() == QLatin1String("c"))
                break;
            if (x.isStartElement() && x.name() == QLatin1String("v"))
                value = x.readElementText(QXmlStreamReader::IncludeChildElements);
            else if (x.isStartElement() && x.name() == QLatin1String("is")) {
                cell.text = readStringItem(x);
                haveInline = true;
            }
        }
        // The t attribute picks how value is read: s is an index into the shared strings (empty
        // when not a number or out of range), inlineStr prefers the <is> text, str, e and b keep
        // the raw value, and anything else is taken as a number, trimmed and marked numeric.
        if (type == QLatin1String("s")) {
            bool ok = false;
            const int i = value.trimmed().toInt(&ok);
            cell.text = (ok && i >= 0 && i < shared.size()) ? shared[i] : QString();
        } else if (type == QLatin1String("inlineStr")) {
            if (!haveInline)
                cell.text = value;
        } else if (type == QLatin1String("str") || type == QLatin1String("e") || type == QLatin1String("b")) {
            cell.text = value;
        } else {
            cell.text = value.trimmed();
            cell.numeric = !cell.text.isEmpty();
        }
        // Empty cells are neither stored nor counted, so kMaxSheetCells limits only cells that
        // have text.
        if (cell.text.isEmpty())
            continue;
        if (++cells > kMaxSheetCells)
            return fail(error, QStringLiteral("工作表的单元格超过%1个").arg(kMaxSheetCells));
        auto it = rows.find(rowIndex);
        if (it == rows.end()) {
            // number is set when the row is first seen and records the position in the sheet, not
            // the index in sheet.rows, because rows without text are left out. Cells of a repeated
            // row number merge into the same SheetRow.
            it = rows.emplace(rowIndex, SheetRow()).first;
            it->second.number = rowIndex;
        }
        it->second.set(column, cell);
    }
    // Malformed XML anywhere refuses the whole sheet, even after rows were read; lineNumber
    // locates the fault within the part.
    if (x.hasError())
        return fail(error, QStringLiteral("工作表内容已损坏（第%1行）").arg(x.lineNumber()));
    // The map is ordered by index, so rows come out in sheet order whatever order the part listed
    // them in.
    sheet.rows.reserve(qsizetype(rows.size()));
    for (auto& [index, row] : rows)
        sheet.rows.append(std::move(row));
    return true;
}

QString resolveTarget(const QString& target)
{
    if (target.startsWith(QLatin1Char('/')))
        return target.mid(1);
    return QStringLiteral("xl/") + target;
}

} // namespace

// Columns are given as 0, 1, 2 in order, and an empty Cell still uses up its column, so {a, {}, c}
// puts c in column 2.
SheetRow::SheetRow(std::initializer_list<Cell> cells)
{
    int column = 0;
    for (const Cell& c : cells)
        set(column++, c);
}

// m_cells is kept sorted by column, so a binary search finds the cell; a missing column yields a
// default Cell with empty text that is not numeric.
Cell SheetRow::value(int column) const
{
    const auto it = std::lower_bound(m_cells.cbegin(), m_cells.cend(), column,
                                     [](const QPair<int, Cell>& p, int c) { return p.first < c; });
    return (it != m_cells.cend() && it->first == column) ? it->second : Cell();
}

// The binary search gives the insertion point, which keeps m_cells sorted with no duplicate
// columns: an existing column is overwritten, a new one goes in at its place, and empty text
// removes the column.
void SheetRow::set(int column, const Cell& cell)
{
    auto it = std::lower_bound(m_cells.begin(), m_cells.end(), column,
                               [](const QPair<int, Cell>& p, int c) { return p.first < c; });
    const bool present = it != m_cells.end() && it->first == column;
    if (cell.text.isEmpty()) {
        if (present)
            m_cells.erase(it);
        return;
    }
    if (present)
        it->second = cell;
    else
        m_cells.insert(it, {column, cell});
}

// Order matters here: workbook.xml lists the sheets, the relationships map a sheet's id to its
// part, and shared strings are loaded before the sheet is parsed because cells refer to them by
// index.
std::optional<Sheet> readXlsxBytes(const QByteArray& bytes, const QString& sheetName, QString* error)
{
    ZipArchive zip(bytes);
    if (!zip.ok()) {
        fail(error, QStringLiteral("文件不是可读取的Excel工作簿（.xlsx）"));
        return std::nullopt;
    }
    const auto workbook = zip.part(QStringLiteral("xl/workbook.xml"));
    if (!workbook) {
        fail(error, QStringLiteral("工作簿缺少目录部分"));
        return std::nullopt;
    }
    // Sheets in workbook order: name and relationship id.
    QList<QPair<QString, QString>> sheets;
    {
        QXmlStreamReader x(*workbook);
        while (!x.atEnd()) {
            x.readNext();
            if (x.isStartElement() && x.name() == QLatin1String("sheet")) {
                // The id attribute is matched by local name, so the namespace prefix the file uses
                // for it does not matter.
                QString rid;
                for (const QXmlStreamAttribute& at : x.attributes())
                    if (at.name() == QLatin1String("id"))
                        rid = at.value().toString();
                sheets.append({x.attributes().value(QLatin1String("name")).toString(), rid});
            }
        }
        if (x.hasError() || sheets.isEmpty()) {
            fail(error, QStringLiteral("工作簿中没有工作表"));
            return std::nullopt;
        }
    }
    // Without a sheet of that name (case ignored), index 0 stays chosen, so the first sheet is
    // read; among several matches the first wins.
    qsizetype chosen = 0;
    for (qsizetype i = 0; i < sheets.size(); ++i)
        if (sheets[i].first.compare(sheetName, Qt::CaseInsensitive) == 0) {
            chosen = i;
            break;
        }
    // The relationships part is optional. Without it, or without the sheet's id in it, the part
    // name comes from the sheet's position: the second sheet gives xl/worksheets/sheet2.xml.
    QHash<QString, QString> targets;
    if (const auto rels = zip.part(QStringLiteral("xl/_rels/workbook.xml.rels"))) {
        QXmlStreamReader x(*rels);
        while (!x.atEnd()) {
            x.readNext();
            if (x.isStartElement() && x.name() == QLatin1String("Relationship"))
                targets.insert(x.attributes().value(QLatin1String("Id")).toString(),
                               x.attributes().value(QLatin1String("Target")).toString());
        }
    }
    const QString target = targets.value(sheets[chosen].second);
    const QString partName = target.isEmpty() ? QStringLiteral("xl/worksheets/sheet%1.xml").arg(chosen + 1)
                                              : resolveTarget(target);
    QStringList shared;
    // A missing shared-strings part is allowed and leaves shared empty, so every s cell reads as
    // empty; a part that exists but cannot be read refuses the workbook.
    if (const auto sst = zip.part(QStringLiteral("xl/sharedStrings.xml"))) {
        auto strings = readSharedStrings(*sst);
        if (!strings) {
            fail(error, QStringLiteral("工作簿的共享文字无法读取"));
            return std::nullopt;
        }
        shared = std::move(*strings);
    }
    const auto sheetXml = zip.part(partName);
    if (!sheetXml) {
        fail(error, QStringLiteral("工作表缺失或过大"));
        return std::nullopt;
    }
    Sheet sheet;
    sheet.name = sheets[chosen].first;
    if (!readSheetXml(*sheetXml, shared, sheet, error))
        return std::nullopt;
    return sheet;
}

// The file size is checked against kMaxWorkbookPart before the whole file is read, so the
// compressed file is held to the same bound as one part.
std::optional<Sheet> readXlsx(const QString& path, const QString& sheetName, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        fail(error, QStringLiteral("文件无法打开"));
        return std::nullopt;
    }
    if (f.size() > kMaxWorkbookPart) {
        fail(error, QStringLiteral("文件过大"));
        return std::nullopt;
    }
    return readXlsxBytes(f.readAll(), sheetName, error);
}

// --- .xls through libfreexl ---

std::optional<Sheet> readXls(const QString& path, const QString& sheetName, QString* error)
{
    // freexl_open may leave a handle even when it fails, so it is closed on that path. After
    // success, Closer closes the handle on every return.
    const void* h = nullptr;
    if (freexl_open(QFile::encodeName(path).constData(), &h) != FREEXL_OK) {
        if (h)
            freexl_close(h);
        fail(error, QStringLiteral("文件不是可读取的Excel工作簿（.xls）"));
        return std::nullopt;
    }
    struct Closer {
        const void* h;
        ~Closer() { freexl_close(h); }
    } closer{h};
    unsigned int count = 0;
    if (freexl_get_info(h, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK || count == 0) {
        fail(error, QStringLiteral("工作簿中没有工作表"));
        return std::nullopt;
    }
    // Names are read only up to the first match. The first sheet's name is kept for the fallback,
    // and a sheet whose name cannot be read is skipped but keeps its index. The i < 0xFFFF bound
    // stops the unsigned short counter from wrapping.
    unsigned short chosen = 0;
    QString chosenName;
    for (unsigned short i = 0; i < count && i < 0xFFFF; ++i) {
        const char* name = nullptr;
        if (freexl_get_worksheet_name(h, i, &name) != FREEXL_OK || !name)
            continue;
        const QString n = QString::fromUtf8(name);
        if (i == 0)
            chosenName = n;
        if (n.compare(sheetName, Qt::CaseInsensitive) == 0) {
            chosen = i;
            chosenName = n;
            break;
        }
    }
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (freexl_select_active_worksheet(h, chosen) != FREEXL_OK ||
        freexl_worksheet_dimensions(h, &rows, &columns) != FREEXL_OK) {
        fail(error, QStringLiteral("工作表无法读取"));
        return std::nullopt;
    }
    // Both the row count and rows × columns are bounded before any cell is read, with the product
    // in 64 bits: 100000 rows × 200 columns = 20000000 is refused.
    if (rows > unsigned(kMaxSheetRows) || qint64(rows) * columns > kMaxSheetCells) {
        fail(error, QStringLiteral("工作表过大"));
        return std::nullopt;
    }
    Sheet sheet;
    sheet.name = chosenName;
    for (unsigned int r = 0; r < rows; ++r) {
        SheetRow row;
        row.number = int(r);
        for (unsigned short c = 0; c < columns; ++c) {
            FreeXL_CellValue v;
            if (freexl_get_cell_value(h, r, c, &v) != FREEXL_OK)
                continue;
            Cell cell;
            // Integers become plain decimals. Doubles use up to 17 significant digits so they read
            // back exactly, and 12345678.0 shows as 12345678. Dates and times keep the text freexl
            // gives. Blanks, errors and other types stay empty, and set() drops them.
            switch (v.type) {
            case FREEXL_CELL_INT:
                cell.text = QString::number(v.value.int_value);
                cell.numeric = true;
                break;
            case FREEXL_CELL_DOUBLE:
                cell.text = QString::number(v.value.double_value, 'g', 17);
                cell.numeric = true;
                break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
            case FREEXL_CELL_DATE:
            case FREEXL_CELL_DATETIME:
            case FREEXL_CELL_TIME:
                cell.text = v.value.text_value ? QString::fromUtf8(v.value.text_value) : QString();
                break;
            default:
                break;
            }
            row.set(c, cell);
        }
        // Rows with no kept cell are left out, but number still holds the position in the sheet,
        // as in the .xlsx reader.
        if (!row.isEmpty())
            sheet.rows.append(row);
    }
    return sheet;
}

std::optional<Sheet> readWorkbook(const QString& path, const QString& sheetName, QString* error)
{
    // By content, not by name: an .xlsx saved as "x.xls" is still an .xlsx.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        fail(error, QStringLiteral("文件无法打开"));
        return std::nullopt;
    }
    // Eight bytes cover both signatures; a shorter file matches neither and is refused. The file
    // is closed because each reader opens it again by path.
    const QByteArray head = f.read(8);
    f.close();
    if (head.startsWith("PK"))
        return readXlsx(path, sheetName, error);
    if (head.startsWith(QByteArray::fromHex("D0CF11E0A1B11AE1")))
        return readXls(path, sheetName, error);
    fail(error, QStringLiteral("文件不是Excel工作簿（.xlsx或.xls）"));
    return std::nullopt;
}

// --- writing ---

bool writeXlsx(const QString& path, const QString& sheetName, const QStringList& header,
               const QList<QStringList>& rows, QString* error)
{
    // The temporary file sits in the target's directory, so the final rename replaces the target
    // in one step. QTemporaryFile only reserves a unique name here: it is closed, and
    // libxlsxwriter writes to that path itself.
    const QFileInfo target(path);
    QTemporaryFile tmp(target.absoluteDir().filePath(target.fileName() + QStringLiteral(".XXXXXX")));
    if (!tmp.open())
        return fail(error, tmp.errorString());
    const QString tmpName = tmp.fileName();
    tmp.close();
    const QByteArray tmpPath = QFile::encodeName(tmpName);

    lxw_workbook* wb = workbook_new(tmpPath.constData());
    if (!wb)
        return fail(error, QStringLiteral("the workbook cannot be created"));
    lxw_worksheet* ws = workbook_add_worksheet(wb, sheetName.toUtf8().constData());
    bool ok = ws != nullptr;
    // writeRow stops at the first failed cell and leaves ok false, and the row loop checks ok as
    // well, so nothing more is written after a failure.
    auto writeRow = [&](int r, const QStringList& values) {
        for (int c = 0; ok && c < values.size(); ++c)
            ok = worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), values[c].toUtf8().constData(), nullptr) ==
                 LXW_NO_ERROR;
    };
    if (ok)
        writeRow(0, header);
    for (int r = 0; ok && r < rows.size(); ++r)
        writeRow(r + 1, rows[r]);
    // workbook_close is called on every path after workbook_new, since it writes the file and
    // releases wb.
    const lxw_error closed = workbook_close(wb);
    if (!ok || closed != LXW_NO_ERROR)
        return fail(error, QString::fromUtf8(lxw_strerror(closed)));
    // Until setAutoRemove(false), any return lets QTemporaryFile's destructor delete the partial
    // file; after the rename the file lives on under the target's name.
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(tmpPath.constData()),
                            std::filesystem::path(QFile::encodeName(target.absoluteFilePath()).constData()), ec);
    if (ec)
        return fail(error, QString::fromStdString(ec.message()));
    tmp.setAutoRemove(false);
    return true;
}

// Only the first stored row counts, which is the first row with text. Cell text is trimmed and
// compared exactly, letter case included, and the leftmost match wins.
int columnOf(const Sheet& sheet, const QString& header)
{
    if (sheet.rows.isEmpty())
        return -1;
    for (const auto& [column, cell] : sheet.rows.first().cells())
        if (cell.text.trimmed() == header)
            return column;
    return -1;
}

// A numeric 12345 becomes 0000012345, and 3e+09 becomes 3000000000. A fractional, negative or
// too-large number, and any text cell, falls back to its first ten characters: 12.5 stays 12.5.
QString cardCellText(const Cell& cell)
{
    if (cell.numeric) {
        bool ok = false;
        const double v = cell.text.toDouble(&ok);
        if (ok && v >= 0 && v <= 4294967295.0 && std::floor(v) == v)
            return QStringLiteral("%1").arg(qulonglong(v), 10, 10, QLatin1Char('0'));
    }
    return cell.text.left(10);
}

} // namespace torvel::cards
