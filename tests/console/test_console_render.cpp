// From stored KONGZHI values to the cells of the classroom list and the controls the
// device panel shows.
#include "console/ClassroomListModel.h"
#include "console/DevicePanel.h"

#include <QSignalSpy>
#include <QtTest>

using namespace torvel::console;

namespace {
// A record of a classroom that is linked and on, with every device off, changed by pairs
// "column=value".
KongzhiRecord record(const QString& changes = QString())
{
    // Each column starts as "2", so any column not set below or named in changes keeps that value.
    // The lines after it set the base record that every test case changes.
    KongzhiRecord r;
    r.v.fill(QStringLiteral("2"));
    r.v[kz::lianjie] = "90";
    r.v[kz::name] = "101";
    r.v[kz::ctl_ip] = "127.0.1.1";
    r.v[kz::computer_ip] = "127.0.2.1";
    r.v[kz::kaiji] = "1";
    r.v[kz::shouming] = "0";
    r.v[kz::shijian] = "0";
    r.v[kz::Tree] = "一号楼";
    r.v[kz::Yichang] = "0";
    const QHash<QString, int> pos = {{"lianjie", kz::lianjie}, {"kaiji", kz::kaiji}, {"tou", kz::tou},
                                     {"video", kz::video}, {"note", kz::note}, {"tai", kz::tai},
                                     {"yinmu", kz::yinmu}, {"chuanglian", kz::chuanglian},
                                     {"dengguang1", kz::dengguang1}, {"luxiang", kz::luxiang}, {"luyin", kz::luyin},
                                     {"shouming", kz::shouming}, {"shijian", kz::shijian},
                                     {"Yichang", kz::Yichang}, {"meiti", kz::meiti}, {"shuzi", kz::shuzi}};
    // Pairs are split on spaces with empty parts skipped, so an empty changes string leaves the
    // base record as it is. kv.value(1) returns an empty string when nothing follows '=', so
    // "shouming=" stores an empty counter, which numbers() relies on.
    for (const QString& c : changes.split(' ', Qt::SkipEmptyParts)) {
        const QStringList kv = c.split('=');
        r.v[pos.value(kv[0])] = kv.value(1);
    }
    return r;
}
// Each requested column prints as "text/icon" of the rendered cell, or as "keep" when renderRow
// left that cell unset. For example, a cell with text 开 and icon 3 gives "开/3", and column 0 has
// empty text, so it gives "/0".
QString cellsText(const RenderedRow& row, std::initializer_list<int> cols)
{
    QStringList out;
    for (int c : cols)
        out << (row.cells[c] ? QStringLiteral("%1/%2").arg(row.cells[c]->text).arg(row.cells[c]->icon) : "keep");
    return out.join(' ');
}
} // namespace

// QtTest runs each private slot as a test, and each slot ending in _data supplies the rows for the
// slot of the same name.
class TestConsoleRender : public QObject {
    Q_OBJECT
private slots:
    void cells_data();
    void cells();
    void numbers();
    void filter();
    void modelKeepsUnknownValuesAndUpdatesInPlace();
    void panel_data();
    void panel();
    void panelLeavesOffClassroomAloneAfterReport();
};

void TestConsoleRender::cells_data()
{
    QTest::addColumn<QString>("changes");
    QTest::addColumn<QString>("expected");   // columns 0 4 5 6 7 9 15
    const auto cols = "0 4 5 6 7 9 15";
    Q_UNUSED(cols);
    // With tou=1 and yinmu=1 the cells show 开 and 降. In the "off" row, kaiji=0 overrides those
    // same values to 关 and 升.
    QTest::newRow("on, devices as stored") << "tou=1 yinmu=1 video=0" << "/0 教室开/3 开/3 降/6 关/2 --/4 关/2";
    QTest::newRow("unlinked wins over on") << "lianjie=0 tou=1" << "/1 未连通/4 --/4 --/4 --/4 --/4 --/4";
    QTest::newRow("off overwrites devices") << "kaiji=0 tou=1 yinmu=1 video=0"
                                            << "/0 教室关/2 关/2 升/5 关/2 关/2 关/2";
    QTest::newRow("unreachable") << "kaiji=2 tou=1" << "/0 未连通/4 --/4 --/4 --/4 --/4 --/4";
    QTest::newRow("door alarm") << "Yichang=2" << "/0 门开报警/7 关/2 升/5 关/2 关/2 关/2";
    QTest::newRow("both alarms") << "Yichang=3" << "/0 门开报警/7 断开报警/7 升/5 关/2 关/2 关/2";
    QTest::newRow("both cleared") << "Yichang=6" << "/0 门开报警已解除/7 断开报警已解除/7 升/5 关/2 关/2 关/2";
    // Yichang=1 still writes 断开报警 in column 5 even though kaiji=2 turns the other device columns
    // to --.
    QTest::newRow("projector alarm over unreachable") << "kaiji=2 Yichang=1"
                                                       << "/0 未连通/4 断开报警/7 --/4 --/4 --/4 --/4";
    // kaiji=7, tou=x and yinmu=9 match no state renderRow knows, so their cells stay unset.
    // Columns 7, 9 and 15 still render the base "2" as 关/2.
    QTest::newRow("unknown values keep the cell") << "kaiji=7 tou=x yinmu=9" << "/0 keep keep keep 关/2 关/2 关/2";
}

void TestConsoleRender::cells()
{
    QFETCH(QString, changes);
    QFETCH(QString, expected);
    QCOMPARE(cellsText(renderRow(record(changes)), {0, 4, 5, 6, 7, 9, 15}), expected);
}

void TestConsoleRender::numbers()
{
    // Cells 13 and 14 hold shouming as whole hours and shijian as hours and minutes. For example,
    // 6000/60 gives 100小时 and 125 = 2·60+5 gives 2小时5分钟. 4200000060 is above 2147483647, yet it
    // must give 70000001小时, so the count cannot pass through a 32-bit int.
    auto hours = [](const QString& changes) {
        const RenderedRow r = renderRow(record(changes));
        return r.cells[13]->text + " " + r.cells[14]->text;
    };
    QCOMPARE(hours("shouming=6000 shijian=125"), QString("100小时 2小时5分钟"));
    QCOMPARE(hours("shouming= shijian="), QString("0小时 0小时0分钟"));
    QCOMPARE(hours("shouming=4200000060 shijian=59"), QString("70000001小时 0小时59分钟"));
    // digitValue subtracts '0' from each character and adds it as a base-ten digit. For "1a",
    // 'a'-'0' is 49, so the result is 1·10+49 = 59.
    QCOMPARE(digitValue("1a"), qint64(10 + ('a' - '0')));   // every character counts as a digit
}

void TestConsoleRender::filter()
{
    // The base record has Tree 一号楼 and name 101. passesFilter accepts the all-classrooms text, a
    // matching building or a matching name, and rejects any other building.
    const KongzhiRecord r = record();
    QVERIFY(passesFilter(r, "全部多媒体教室"));
    QVERIFY(passesFilter(r, "一号楼"));
    QVERIFY(passesFilter(r, "101"));
    QVERIFY(!passesFilter(r, "二号楼"));
}

void TestConsoleRender::modelKeepsUnknownValuesAndUpdatesInPlace()
{
    ClassroomListModel m;
    KongzhiRecord a = record("tou=1"), b = record();
    // Rows are matched by ctl_ip, so b needs an address distinct from a.
    b.v[kz::ctl_ip] = "127.0.1.2";
    m.setRecords({a, b});
    // The spies are created after the first setRecords, so only the later updates are counted.
    QSignalSpy reset(&m, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);

    // An unknown tou value keeps the cell from the previous record for the same ctl_ip, so 开 stays
    // and no signal is emitted.
    a.v[kz::tou] = "garbage";
    m.setRecords({a, b});
    QCOMPARE(reset.count(), 0);
    QCOMPARE(changed.count(), 0);   // nothing visible changed
    QCOMPARE(m.cellText(0, 5), QString("开"));

    b.v[kz::tou] = "1";
    m.setRecords({a, b});
    QCOMPARE(reset.count(), 0);
    // Only b's row changed, so it is updated in place with a single dataChanged whose top-left
    // index is row 1.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 1);

    // Another classroom at a row's position: the unknown value is not taken from the old row.
    KongzhiRecord c = record("tou=garbage");
    c.v[kz::ctl_ip] = "127.0.1.0";
    m.setRecords({c, a, b});
    QCOMPARE(m.cellText(0, 5), QString());
    // Inserting c at the front moves b to row 2, and rowOf finds it by its ctl_ip.
    QCOMPARE(m.rowOf("127.0.1.2"), 2);
}

void TestConsoleRender::panel_data()
{
    QTest::addColumn<QString>("changes");
    QTest::addColumn<QList<int>>("shown");
    QTest::addColumn<QList<int>>("hidden");
    // kaiji=2 hides even the classroom and unlock controls. With kaiji=0 only the classroom on/off
    // and unlock controls show, even though tou=1.
    QTest::newRow("unreachable hides everything")
        << "kaiji=2" << QList<int>{} << QList<int>{ctl::Classroom, ctl::ControlGroup, ctl::Unlock, ctl::Projector};
    QTest::newRow("off shows only the classroom")
        << "kaiji=0 tou=1" << QList<int>{ctl::Classroom, ctl::ClassroomOn, ctl::ClassroomOff, ctl::Unlock}
        << QList<int>{ctl::Projector, ctl::ProjectorLabel, ctl::VgaGroup, ctl::VideoGroup, ctl::Play, ctl::Channel};
    QTest::newRow("on with projector and lights")
        << "tou=1" << QList<int>{ctl::Projector, ctl::ProjectorVideo, ctl::Light1Off, ctl::Screen, ctl::Channel,
                                 ctl::Video1, ctl::VgaMedia}
        << QList<int>{};
    // chuanglia=0 still shows the curtain controls, while tou, yinmu and dengguang1 at 0 hide the
    // projector, screen and first light.
    QTest::newRow("unfitted devices hide, curtain stays")
        << "tou=0 yinmu=0 chuanglian=0 dengguang1=0 video=0"
        << QList<int>{ctl::Curtain, ctl::CurtainOpen, ctl::CurtainPause, ctl::Light2, ctl::Media}
        << QList<int>{ctl::Projector, ctl::ProjectorOn, ctl::Screen, ctl::ScreenPause, ctl::Light1, ctl::Light1On,
                      ctl::Dvd};
    QTest::newRow("recorder brings the transport keys")
        << "luxiang=1 luyin=0" << QList<int>{ctl::VideoRecorder, ctl::Play, ctl::FastForward}
        << QList<int>{ctl::AudioRecorder};
    QTest::newRow("no recorder, no transport keys")
        << "luxiang=0 luyin=0" << QList<int>{ctl::Dvd} << QList<int>{ctl::Play, ctl::Stop, ctl::VideoRecorder};
}

void TestConsoleRender::panel()
{
    QFETCH(QString, changes);
    QFETCH(QList<int>, shown);
    QFETCH(QList<int>, hidden);
    DevicePanel p;
    QWidget channel;
    // After adoptControl, isShown(ctl::Channel) reports the visibility of this widget.
    p.adoptControl(ctl::Channel, &channel);
    const KongzhiRecord r = record(changes);
    // The panel gets the same effective kaiji that renderRow computed for the list, so both views
    // agree on whether the classroom counts as on.
    p.applyRecord(r, renderRow(r).effectiveKaiji);
    for (int id : shown)
        QVERIFY2(p.isShown(id), qPrintable(QString::number(id)));
    for (int id : hidden)
        QVERIFY2(!p.isShown(id), qPrintable(QString::number(id)));
}

void TestConsoleRender::panelLeavesOffClassroomAloneAfterReport()
{
    DevicePanel p;
    KongzhiRecord on = record("tou=1");
    p.applyRecord(on, "1");
    QCOMPARE(p.pictureButton(ctl::Classroom)->picture(), Picture::State1);
    QCOMPARE(p.pictureButton(ctl::Projector)->picture(), Picture::State1);
    // Passing true as the third argument leaves the projector controls as they were, and the
    // following plain apply is the one that hides them and sets the classroom picture to State2.
    p.applyRecord(record("kaiji=0"), "0", true);
    QVERIFY(p.isShown(ctl::Projector));   // the next refresh sets it
    p.applyRecord(record("kaiji=0"), "0");
    QVERIFY(!p.isShown(ctl::Projector));
    QCOMPARE(p.pictureButton(ctl::Classroom)->picture(), Picture::State2);
}

QTEST_MAIN(TestConsoleRender)
#include "test_console_render.moc"
