// The list of the periodic ticks takes only the rows the link's live state changed since the
// last refresh, from that state in memory: what it shows must be what reading the whole
// table shows, including writes made by another connection once the state has seen them.

#include "ui/MessageBox.h"
#include "console/ClassroomConsole.h"
#include "console/DevicePanel.h"
#include "support/TestDatabase.h"

#include <QBrush>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

using namespace torvel;
using namespace torvel::console;

namespace {
QString ipOf(int i) { return QStringLiteral("127.0.1.%1").arg(50 + i); }

struct Fixture {
    test::TestDatabase db;
    std::unique_ptr<ClassroomConsole> console;
    QString other = QStringLiteral("other-console");

    Fixture()
    {
        AppSettings s = appSettings();
        s.bindAddress = QStringLiteral("127.0.0.1");
        s.controllerPort = test::freeUdpPort();
        s.agentPort = test::freeUdpPort();
        setAppSettings(s);
        for (int i = 0; i < 12; ++i)
            db.addClassroom(QStringLiteral("R%1").arg(i), ipOf(i), i % 2 ? QStringLiteral("09版本") : QStringLiteral("10版本"),
                            i < 6 ? QStringLiteral("一号楼") : QStringLiteral("二号楼"));
        db.addClassroom("R3b", ipOf(3));   // a second classroom on one controller
        db.exec("update KONGZHI set lianjie='90', jiankong='0', kaiji='1', tou='2', yinmu='2', chuanglian='2', "
                "dengguang1='2', dengguang2='2', Yichang='0', shouming='6000', shijian='10'");
        console = std::make_unique<ClassroomConsole>();
        console->link().open();
        console->start(false);
        flushTick();
        QSqlDatabase o = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), other);
        o.setDatabaseName(db.db().connection().databaseName());
        o.open();
    }
    ~Fixture()
    {
        console.reset();
        QSqlDatabase::removeDatabase(other);
    }
    // A write by another connection to the same database (a second console, a station).
    void writeElsewhere(const QString& sql)
    {
        QSqlQuery q(QSqlDatabase::database(other));
        QVERIFY2(q.exec(sql), qPrintable(sql));
    }
    void tick() { console->OnTimerTick(kTimerLinks); }
    // The live state's flush timer: it also looks for writes by other connections (the
    // writing thread reads the change log, a later tick reads the rows it named).
    void flushTick()
    {
        ClassroomStateWriter& state = console->link().state();
        for (int i = 0; i < 2; ++i) {
            state.onFlushTimer();
            QVERIFY(state.flush());
        }
        state.onFlushTimer();
    }
    // Everything a row shows.
    QStringList shown() const
    {
        QStringList out;
        const ClassroomListModel* m = console->model();
        for (int r = 0; r < m->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < m->columnCount(); ++c) {
                const QModelIndex i = m->index(r, c);
                cells << m->data(i, Qt::DisplayRole).toString() << m->data(i, Qt::ToolTipRole).toString()
                      << m->data(i, Qt::ForegroundRole).value<QBrush>().color().name()
                      << m->data(i, Qt::BackgroundRole).value<QBrush>().color().name();
            }
            out << cells.join(QLatin1Char('|'));
        }
        return out;
    }
    // What the device panel shows: every control, shown or not, and its picture.
    QStringList panelShown() const
    {
        QStringList out;
        const DevicePanel* p = console->panel();
        for (int id = 1000; id < 1200; ++id) {
            const PictureButton* b = p->pictureButton(id);
            out << QStringLiteral("%1:%2:%3").arg(id).arg(p->isShown(id)).arg(b ? int(b->picture()) : -1);
        }
        return out;
    }
    // What reading the whole table shows now.
    QStringList shownByFullRefresh()
    {
        console->RefreshClassroomList();
        return shown();
    }
};

QByteArray report09(const char* fields) { return QByteArray::fromHex("1122") + QByteArray(fields); }
} // namespace

class TestListRefresh : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        MessageBox::clearHistory();
        MessageBox::setAutoAnswer(true);
    }

    void writesOfTheLinkShowAtTheNextTick()
    {
        Fixture f;
        f.console->link().dispatchDatagram(report09("K2111111"), ipOf(1), 1550);   // on, projector alarm
        f.console->link().dispatchDatagram(report09("Z00000000"), ipOf(3), 1550);  // off, both classrooms
        // Every other controller silent past the watchdog's limit: unlinked.
        for (int i = 0; i < 90; ++i)
            f.console->link().state().ageLinks();
        f.console->link().dispatchDatagram(report09("K2111111"), ipOf(1), 1550);
        const QStringList before = f.shown();
        const int loads = f.console->link().state().loads();
        f.tick();
        QCOMPARE(f.console->link().state().loads(), loads);   // taken from memory, not read again
        const QStringList incremental = f.shown();
        QVERIFY(incremental != before);
        QCOMPARE(incremental, f.shownByFullRefresh());
    }

    void writesByOthersShowOnceTheStateHasSeenThem()
    {
        Fixture f;
        f.writeElsewhere(QStringLiteral("update KONGZHI set kaiji = '0', tou = '0' where ctl_ip = '%1'").arg(ipOf(10)));
        f.writeElsewhere(QStringLiteral("update KONGZHI set Yichang = '2', shouming = '100' where ctl_ip = '%1'").arg(ipOf(4)));
        const QStringList before = f.shown();
        f.tick();
        QCOMPARE(f.shown(), before);   // not seen by the state yet
        f.flushTick();
        f.tick();
        const QStringList incremental = f.shown();
        QVERIFY(incremental != before);
        QCOMPARE(incremental, f.shownByFullRefresh());
    }

    void addedOrRenamedClassroomsReadTheWholeTable()
    {
        Fixture f;
        f.writeElsewhere(QStringLiteral("insert into KONGZHI (name, ctl_ip, lianjie, Tree) values ('new', '127.0.1.99', '90', '一号楼')"));
        f.flushTick();
        f.tick();
        QCOMPARE(f.console->rowCount(), 14);
        f.writeElsewhere(QStringLiteral("update KONGZHI set name = 'A renamed' where name = 'R3b'"));
        f.console->link().dispatchDatagram(report09("Z00000000"), ipOf(3), 1550);
        f.flushTick();
        f.tick();
        QVERIFY(f.shown().join(' ').contains(QStringLiteral("A renamed")));
        QCOMPARE(f.shown(), f.shownByFullRefresh());
    }

    // The selected classroom's panel follows its controller's reports from the live state;
    // it must show what a read of the table shows (here the second classroom on a controller).
    void panelOfTheSelectedClassroomShowsWhatTheTableHolds()
    {
        Fixture f;
        int row = -1;
        for (int r = 0; r < f.console->model()->rowCount(); ++r)
            if (f.console->model()->row(r).record[kz::name] == QLatin1String("R3b"))
                row = r;
        QVERIFY(row >= 0);
        f.console->OnListClick(row);
        const QStringList before = f.panelShown();
        for (const char* report : {"K2111111", "Z00000000", "K1000011", "K2111111"}) {
            f.console->link().dispatchDatagram(report09(report), ipOf(3), 1550);
            const QStringList fromReport = f.panelShown();
            // The same panel from the table: the state read again makes the console read it.
            f.console->link().state().invalidate();
            f.console->UpdateDevicePanel();
            QCOMPARE(fromReport, f.panelShown());
            f.console->RefreshClassroomList();   // the list catches up with the state read again
        }
        QVERIFY(f.panelShown() != before);
    }
};

QTEST_MAIN(TestListRefresh)
#include "test_list_refresh.moc"
