// Card-list workbooks: .xlsx written and read back, .xlsx parts written by other programs
// (shared strings, inline strings, numbers, sparse cells), the legacy .xls fixture, and
// the replacement of an older file only by a complete one.

#include "cards/Workbook.h"

#include <QTemporaryDir>
#include <QtTest>
#include <sys/resource.h>
#include <zip.h>

using namespace torvel::cards;

namespace {
// A zip of the given parts, as bytes.
QByteArray zipOf(const QList<QPair<QString, QByteArray>>& parts)
{
    // Writes the parts to a zip file in a temporary directory with libzip, then reads the file
    // back. The directory and file are removed when the function returns, after the bytes were
    // read.
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("w.xlsx"));
    int err = 0;
    zip_t* z = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    // keep holds every part's bytes, so the buffers passed to zip_source_buffer still exist when
    // zip_close writes the archive.
    QList<QByteArray> keep = {};
    for (const auto& [name, data] : parts) {
        keep << data;
        zip_source_t* s = zip_source_buffer(z, keep.last().constData(), zip_uint64_t(keep.last().size()), 0);
        // With ZIP_FL_OVERWRITE, a later part with the same name replaces an earlier one instead
        // of failing.
        zip_file_add(z, name.toUtf8().constData(), s, ZIP_FL_OVERWRITE);
    }
    zip_close(z);
    QFile f(QString::fromUtf8(path));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Two sheets: 其他 is first (rId1) and Sheet1 second (rId2). Asking for "sheet1" picks Sheet1; an
// unknown name falls back to 其他, the first.
const QByteArray kWorkbook =
    R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
    R"(<sheet name="其他" sheetId="1" r:id="rId1"/><sheet name="Sheet1" sheetId="2" r:id="rId2"/></sheets></workbook>)";
// One target is relative to xl/ (worksheets/a.xml) and one is absolute (/xl/worksheets/b.xml).
// Both must resolve to the parts that zipOf adds.
const QByteArray kRels =
    R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Target="worksheets/a.xml"/><Relationship Id="rId2" Target="/xl/worksheets/b.xml"/></Relationships>)";
// Three shared strings. The third is split into two runs and has a phonetic rPh run, which the
// reader must drop.
const QByteArray kShared = R"(<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
                           R"(<si><t>教师</t></si><si><t>卡号</t></si><si><r><t>张</t></r><r><t>三</t></r>)"
                           R"(<rPh><t>ZHANG</t></rPh></si></sst>)";
// In this sheet, row 1 has headers in A and C with B left empty. Row 2 has a shared string and the
// plain number 7283950. Row 4 has cells without r attributes, placed by order: an inline string,
// an empty cell and a t="str" cell. Row 5 has index 99, beyond the three strings, and the fraction
// 1.5. There is no row 3.
const QByteArray kSheetB = R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
                           R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="C1" t="s"><v>1</v></c></row>)"
                           R"(<row r="2"><c r="A2" t="s"><v>2</v></c><c r="C2"><v>7283950</v></c></row>)"
                           R"(<row r="4"><c t="inlineStr"><is><t>李四</t></is></c><c/><c t="str"><v>0000000258</v></c></row>)"
                           R"(<row r="5"><c r="A5" t="s"><v>99</v></c><c r="C5"><v>1.5</v></c></row>)"
                           R"(</sheetData></worksheet>)";
} // namespace

class TestWorkbook : public QObject {
    Q_OBJECT
private slots:
    void xlsxRoundTrip();
    void xlsxPartsOfOtherPrograms();
    void hostileXlsx_data();
    void hostileXlsx();
    void sparseFarColumns();
    void legacyXls();
    void chosenByContent();
    void cardCells_data();
    void cardCells();
    void failedWriteKeepsTheOlderFile();
};

void TestWorkbook::xlsxRoundTrip()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("cards.xlsx");
    // The rows include an empty name, the largest card number, and text with an apostrophe and a
    // semicolon. Each must come back unchanged.
    const QList<QStringList> rows{{"张三", "0000000258"}, {"", "4294967295"}, {"O'Brien; drop", "0000000001"}};
    QString error;
    QVERIFY2(writeXlsx(path, "sheet1", {"教师", "卡号"}, rows, &error), qPrintable(error));
    const auto sheet = readWorkbook(path, "sheet1", &error);
    QVERIFY2(sheet, qPrintable(error));
    QCOMPARE(sheet->name, QString("sheet1"));
    // One header row plus the three data rows.
    QCOMPARE(sheet->rows.size(), 4);
    QCOMPARE(columnOf(*sheet, "卡号"), 1);
    for (int r = 0; r < rows.size(); ++r) {
        // rows[r + 1] skips the header. value() gives an empty cell where a row has no entry.
        QCOMPARE(sheet->rows[r + 1].value(0).text, rows[r][0]);
        // Card numbers are text cells: the leading zeros survive.
        QCOMPARE(sheet->rows[r + 1].value(1).text, rows[r][1]);
        QVERIFY(!sheet->rows[r + 1].value(1).numeric);
    }
    // The write leaves only the target file in the directory, no temporary file beside it.
    QVERIFY(QDir(dir.path()).entryList(QDir::Files) == QStringList{"cards.xlsx"});   // no leftovers
}

void TestWorkbook::xlsxPartsOfOtherPrograms()
{
    const QByteArray bytes = zipOf({{"xl/workbook.xml", kWorkbook},
                                    {"xl/_rels/workbook.xml.rels", kRels},
                                    {"xl/sharedStrings.xml", kShared},
                                    {"xl/worksheets/a.xml", "<worksheet/>"},
                                    {"xl/worksheets/b.xml", kSheetB}});
    QString error;
    // "sheet1" is asked for, but the sheet found keeps its own spelling, "Sheet1".
    const auto sheet = readXlsxBytes(bytes, "sheet1", &error);
    QVERIFY2(sheet, qPrintable(error));
    QCOMPARE(sheet->name, QString("Sheet1"));
    // Only the rows that hold a value; each knows its place.
    QCOMPARE(sheet->rows.size(), 4);
    QCOMPARE(columnOf(*sheet, "教师"), 0);
    QCOMPARE(columnOf(*sheet, "卡号"), 2);
    QCOMPARE(sheet->rows[1][0].text, QString("张三"));   // runs joined, phonetic run left out
    // The number cell 7283950 is padded by cardCellText to ten digits.
    QCOMPARE(cardCellText(sheet->rows[1][2]), QString("0007283950"));
    // number is zero-based: the row written with r="4" reports 3.
    QCOMPARE(sheet->rows[2].number, 3);
    QCOMPARE(sheet->rows[2][0].text, QString("李四"));
    // The empty <c/> keeps column 1 empty, so the t="str" cell lands in column 2 with its leading
    // zeros kept.
    QVERIFY(sheet->rows[2][1].text.isEmpty());
    QCOMPARE(sheet->rows[2][2].text, QString("0000000258"));
    QCOMPARE(sheet->rows[3][0].text, QString());   // a shared string index out of range
    // 1.5 is not a whole number, so cardCellText passes it through unchanged.
    QCOMPARE(cardCellText(sheet->rows[3][2]), QString("1.5"));
    // Another name: the first sheet.
    QCOMPARE(readXlsxBytes(bytes, "nothing")->name, QString("其他"));
}

void TestWorkbook::hostileXlsx_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // These bytes begin like a zip but hold nothing valid after that.
    QTest::newRow("not a zip") << QByteArray("PK\x03\x04 nonsense");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("no workbook") << zipOf({{"xl/worksheets/sheet1.xml", kSheetB}});
    // A workbook part with no rels and no sheet part, so the named sheet cannot be found.
    QTest::newRow("no sheet part") << zipOf({{"xl/workbook.xml", kWorkbook}});
    QTest::newRow("broken sheet XML") << zipOf({{"xl/workbook.xml", kWorkbook},
                                                {"xl/_rels/workbook.xml.rels", kRels},
                                                {"xl/worksheets/b.xml", "<worksheet><sheetData><row><c><v>1</c>"}});
    // ZZZZZZ1 is far past the last column, and XFE1 is one column past XFD, which sparseFarColumns
    // reads as index 16383.
    QTest::newRow("column beyond the limit")
        << zipOf({{"xl/workbook.xml", kWorkbook},
                  {"xl/_rels/workbook.xml.rels", kRels},
                  {"xl/worksheets/b.xml", "<worksheet><sheetData><row r=\"1\"><c r=\"ZZZZZZ1\"/>"
                                          "<c r=\"XFE1\"><v>1</v></c></row></sheetData></worksheet>"}});
    // One byte more than kMaxWorkbookPart, made of spaces, which compress to a small zip while the
    // unpacked part is over the limit.
    QByteArray bomb(kMaxWorkbookPart + 1, ' ');
    QTest::newRow("part beyond the limit") << zipOf({{"xl/workbook.xml", kWorkbook},
                                                     {"xl/_rels/workbook.xml.rels", kRels},
                                                     {"xl/worksheets/b.xml", bomb}});
}

void TestWorkbook::hostileXlsx()
{
    QFETCH(QByteArray, bytes);
    QString error;
    // Each hostile input must return no sheet and must set a non-empty error.
    QVERIFY(!readXlsxBytes(bytes, "sheet1", &error));
    QVERIFY(!error.isEmpty());
}

// A card list of a few kilobytes whose rows each hold one cell in the last column (XFD)
// and rows far down: memory follows the cells present, not their positions.
void TestWorkbook::sparseFarColumns()
{
    // A header row of two inline strings in A1 and B1, so columnOf can find the card column in B.
    QByteArray xml = "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>教师</t></is></c>"
                     "<c r=\"B1\" t=\"inlineStr\"><is><t>卡号</t></is></c></row>";
    const int rows = 3000;
    // Rows 2 to 3000, each with its row number in B and a 1 in XFD, the last column.
    for (int r = 2; r <= rows; ++r)
        xml += "<row r=\"" + QByteArray::number(r) + "\"><c r=\"B" + QByteArray::number(r) + "\"><v>" +
               QByteArray::number(r) + "</v></c><c r=\"XFD" + QByteArray::number(r) + "\"><v>1</v></c></row>";
    // One row far down, r="1000000", with only an XFD cell.
    xml += "<row r=\"1000000\"><c r=\"XFD1000000\"><v>9</v></c></row></sheetData></worksheet>";
    const QByteArray bytes = zipOf({{"xl/workbook.xml", kWorkbook},
                                    {"xl/_rels/workbook.xml.rels", kRels},
                                    {"xl/worksheets/b.xml", xml}});
    // The input stays under 200 KB, so memory growth cannot come from the input's own size.
    QVERIFY(bytes.size() < 200 * 1024);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    QString error;
    const auto sheet = readXlsxBytes(bytes, "sheet1", &error);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    QVERIFY2(sheet, qPrintable(error));
    // 1 header row + 2999 rows (2 to 3000) + the far row = 3001, which is rows + 1.
    QCOMPARE(sheet->rows.size(), rows + 1);
    QCOMPARE(sheet->rows[1][1].text, QString("2"));
    // Column XFD is index 16383, and the cell is still found there.
    QCOMPARE(sheet->rows[1][16383].text, QString("1"));
    // cells() holds only the two cells present, not the 16384 positions up to XFD.
    QCOMPARE(sheet->rows[1].cells().size(), 2);
    // r="1000000" gives a zero-based number of 999999.
    QCOMPARE(sheet->rows.last().number, 999999);
    QCOMPARE(sheet->rows.last().cells().size(), 1);
    // Padding every row to its last column would take gigabytes here.
    QVERIFY2(after.ru_maxrss - before.ru_maxrss < 64 * 1024,
             qPrintable(QString::number((after.ru_maxrss - before.ru_maxrss) / 1024) + " MB more at the peak"));
}

void TestWorkbook::legacyXls()
{
    QString error;
    // QFINDTESTDATA locates the fixture next to the test sources.
    const auto sheet = readWorkbook(QFINDTESTDATA("fixtures/cards.xls"), "sheet1", &error);
    QVERIFY2(sheet, qPrintable(error));
    QCOMPARE(sheet->name, QString("sheet1"));
    QCOMPARE(sheet->rows.size(), 5);   // the empty row is not kept
    const int teacher = columnOf(*sheet, "教师"), card = columnOf(*sheet, "卡号");
    QStringList pairs;
    for (int r = 1; r < sheet->rows.size(); ++r)
        pairs << sheet->rows[r].value(teacher).text + "/" + cardCellText(sheet->rows[r].value(card));
    // The card cells from the .xls are passed through cardCellText, and all four come out as
    // ten-digit text.
    QCOMPARE(pairs, (QStringList{"张三/0000000258", "李四/0007283950", "王五/4294967295", "赵六/1234567890"}));
    // The script's path, with ".py" turned into ".xls" and an "x" appended, gives a .xlsx path;
    // readWorkbook returns nothing for it.
    QVERIFY(!readWorkbook(QFINDTESTDATA("fixtures/make_cards_xls.py").replace(".py", ".xls") + "x", "sheet1"));
    // The generator script is not an .xls, so readXls refuses it.
    QVERIFY(!readXls(QFINDTESTDATA("fixtures/make_cards_xls.py"), "sheet1"));
}

// The reader follows the content, not the name; refusals give their reason in Chinese.
void TestWorkbook::chosenByContent()
{
    QTemporaryDir dir;
    // .xlsx content saved under an .xls name is still read as .xlsx.
    const QString misnamed = dir.filePath("x.xls");
    QVERIFY(writeXlsx(misnamed, "sheet1", {"教师", "卡号"}, {{"甲", "0000000001"}}));
    QString error;
    auto sheet = readWorkbook(misnamed, "sheet1", &error);
    QVERIFY2(sheet, qPrintable(error));
    QCOMPARE(sheet->rows.value(1).value(1).text, QString("0000000001"));
    const QString legacy = dir.filePath("cards.xlsx");
    // The .xls fixture copied under an .xlsx name is still read as .xls, with the same five rows.
    QVERIFY(QFile::copy(QFINDTESTDATA("fixtures/cards.xls"), legacy));
    sheet = readWorkbook(legacy, "sheet1", &error);
    QVERIFY2(sheet, qPrintable(error));
    QCOMPARE(sheet->rows.size(), 5);
    const QString text = dir.filePath("notes.xls");
    // A line of comma-separated text under an .xls name is neither format, so it is refused.
    QFile f(text);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("教师,卡号\n");
    f.close();
    error.clear();
    QVERIFY(!readWorkbook(text, "sheet1", &error));
    QVERIFY(!error.isEmpty());
    static const QRegularExpression latin(QStringLiteral("[A-Za-z]{3,}"));
    // Once "Excel", "xlsx" and "xls" are removed (in place, from error), no run of three Latin
    // letters may be left. The reason must be given in Chinese.
    QVERIFY2(!latin.match(error.remove(QStringLiteral("Excel")).remove(QStringLiteral("xlsx")).remove(QStringLiteral("xls"))).hasMatch(), qPrintable(error));
}

void TestWorkbook::cardCells_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("numeric");
    QTest::addColumn<QString>("card");
    // Number cells are padded to ten digits. Numbers above 4294967295, fractions and negatives are
    // passed through unchanged. Text cells are kept as typed, except that text longer than ten
    // characters is cut to its first ten.
    QTest::newRow("small number") << "258" << true << "0000000258";
    // 7283950.0 is the whole number 7283950, which pads to 0007283950.
    QTest::newRow("float form") << "7283950.0" << true << "0007283950";
    // 4.294967295E9 is 4294967295, exactly ten digits, so it is kept as is.
    QTest::newRow("exponent form") << "4.294967295E9" << true << "4294967295";
    QTest::newRow("too big a number") << "4294967296" << true << "4294967296";
    QTest::newRow("fraction") << "12.5" << true << "12.5";
    QTest::newRow("negative") << "-1" << true << "-1";
    QTest::newRow("text kept") << "258" << false << "258";
    // Text is cut to ten characters: 00000002589999 becomes 0000000258.
    QTest::newRow("long text cut") << "00000002589999" << false << "0000000258";
}

void TestWorkbook::cardCells()
{
    QFETCH(QString, text);
    QFETCH(bool, numeric);
    QFETCH(QString, card);
    // The Cell is built as an aggregate from the text and the numeric flag.
    QCOMPARE(cardCellText(Cell{text, numeric}), card);
}

void TestWorkbook::failedWriteKeepsTheOlderFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("old.xlsx");
    // A first write that succeeds, so the failing write below has a file to replace.
    QVERIFY(writeXlsx(path, "sheet1", {"教师", "卡号"}, {{"甲", "0000000001"}}));
    // An invalid sheet name makes the writer fail after the temporary file was made.
    QString error;
    QVERIFY(!writeXlsx(path, "bad[name]", {"教师", "卡号"}, {{"乙", "0000000002"}}, &error));
    QVERIFY(!error.isEmpty());
    // The earlier file is still whole: its row 甲 reads back.
    const auto sheet = readWorkbook(path, "sheet1");
    QVERIFY(sheet);
    QCOMPARE(sheet->rows.value(1).value(0).text, QString("甲"));
    // The failed write left no temporary file behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"old.xlsx"});
    // A folder that does not exist: refused, nothing written.
    QVERIFY(!writeXlsx(dir.filePath("none/x.xlsx"), "sheet1", {"a"}, {}));
}

QTEST_APPLESS_MAIN(TestWorkbook)
#include "test_workbook.moc"
