/*
 * Turns the program's arguments into a CommandLine: the action to take, the data directory,
 * --init's settings, keepalived's notify words, or an error text. parseCommandLine registers every
 * option on a QCommandLineParser, then checks in a fixed order: --vrrp-notify first, then stray
 * arguments, --help, --version, repeated options and the combinations each action allows.
 * helpText, versionText and shortUsage give the texts printed for --help, --version and a wrong
 * option.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#ifndef TORVEL_VERSION
// Without a defined version, versionText reports "0".
#define TORVEL_VERSION "0"
#endif

namespace torvel {

namespace {

// Database options of --init and the settings key each one sets.
struct DbOption {
    const char* option;
    // The key the value is stored under in CommandLine::database.
    const char* key;
    const char* valueName;
};
// The table's order is the order of CommandLine::database entries and of the db option list, whose
// indexes parseCommandLine pairs with these entries.
constexpr DbOption kDbOptions[] = {
    {"db-driver", "driver", "DRIVER"},          {"pg-host", "pg_host", "HOST"},
    {"pg-port", "pg_port", "PORT"},             {"pg-database", "pg_database", "NAME"},
    {"pg-user", "pg_user", "USER"},             {"pg-password-file", "pg_password_file", "FILE"},
    {"odbc-dsn", "odbc_dsn", "DSN"},
};

} // namespace

CommandLine parseCommandLine(const QStringList& arguments)
{
    CommandLine out;
    QCommandLineParser p;
    // A single dash then works as two, so -init means --init, instead of being split into
    // one-letter options.
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringLiteral("help")), version(QStringLiteral("version")),
        init(QStringLiteral("init")), check(QStringLiteral("check")), lease(QStringLiteral("lease-status")),
        vrrp(QStringLiteral("vrrp-notify")), dataDir(QStringLiteral("data-dir"), QString(), QStringLiteral("DIR")),
        ini(QStringLiteral("ini"), QString(), QStringLiteral("FILE"));
    p.addOptions({help, version, init, check, lease, vrrp, dataDir, ini});
    QList<QCommandLineOption> db;
    for (const DbOption& o : kDbOptions) {
        db << QCommandLineOption(QLatin1String(o.option), QString(), QLatin1String(o.valueName));
        p.addOption(db.last());
    }
    // The parser expects the program name first, so a placeholder goes in front; an unknown option
    // or a missing value ends in Error with the parser's text.
    if (!p.parse(QStringList{QStringLiteral("torvel")} + arguments)) {
        out.action = CommandLine::Action::Error;
        out.error = p.errorText();
        return out;
    }
    // fail sets Error and returns a copy of out, so each check can return it directly.
    auto fail = [&out](const QString& why) {
        out.action = CommandLine::Action::Error;
        out.error = why;
        return out;
    };
    // Checked first because it is the only action with positional arguments. --help, --version and
    // the database options are not looked at, so they are ignored with it, and --data-dir is the
    // only other option it accepts. Example: INSTANCE VI_1 MASTER 100 passes; MASTER as the first
    // word fails the type pattern.
    if (p.isSet(vrrp)) {
        // keepalived's notify hook: "INSTANCE"|"GROUP", the instance's name, its new state.
        static const QRegularExpression type(QStringLiteral("^(INSTANCE|GROUP)$")),
            name(QStringLiteral("^[A-Za-z0-9_.-]{1,32}$")), state(QStringLiteral("^[A-Z]{1,10}$"));
        const QStringList a = p.positionalArguments();
        // Three or four words; a fourth, the priority, is kept without a pattern check.
        if (a.size() < 3 || a.size() > 4 || !type.match(a[0]).hasMatch() || !name.match(a[1]).hasMatch()
            || !state.match(a[2]).hasMatch())
            return fail(QStringLiteral("--vrrp-notify takes what keepalived gives: TYPE NAME STATE [PRIORITY]"));
        if (p.isSet(init) || p.isSet(check) || p.isSet(lease) || p.isSet(ini))
            return fail(QStringLiteral("--vrrp-notify goes with --data-dir only"));
        out.action = CommandLine::Action::VrrpNotify;
        out.notify = a;
        out.dataDir = p.value(dataDir);
        return out;
    }
    // Any other run refuses positional arguments before --help is looked at, so "torvel --help x"
    // is an error.
    if (!p.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument '%1'").arg(p.positionalArguments().first()));
    // --help wins over --version and over any conflict among the remaining options, which are not
    // checked once either is set.
    if (p.isSet(help)) {
        out.action = CommandLine::Action::Help;
        return out;
    }
    if (p.isSet(version)) {
        out.action = CommandLine::Action::Version;
        return out;
    }
    // The parser keeps every occurrence, so a repeated --data-dir or --ini is refused here rather
    // than its last value being taken.
    for (const QCommandLineOption& o : {dataDir, ini})
        if (p.values(o).size() > 1)
            return fail(QStringLiteral("--%1 given more than once").arg(o.names().first()));
    out.dataDir = p.value(dataDir);
    out.iniFile = p.value(ini);
    for (size_t i = 0; i < std::size(kDbOptions); ++i) {
        // db[i] was built from kDbOptions[i] in the registration loop, so the indexes match.
        const QStringList values = p.values(db[qsizetype(i)]);
        if (values.size() > 1)
            return fail(QStringLiteral("--%1 given more than once").arg(QLatin1String(kDbOptions[i].option)));
        if (!values.isEmpty())
            out.database.append({QLatin1String(kDbOptions[i].key), values.first()});
    }
    // These refusals leave at most one of --lease-status, --check and --init set for the chain
    // below; --data-dir goes with each.
    if (p.isSet(check) && (p.isSet(init) || p.isSet(ini) || !out.database.isEmpty()))
        return fail(QStringLiteral("--check goes with --data-dir only"));
    if (p.isSet(lease) && (p.isSet(init) || p.isSet(check) || p.isSet(ini) || !out.database.isEmpty()))
        return fail(QStringLiteral("--lease-status goes with --data-dir only"));
    if (p.isSet(lease)) {
        out.action = CommandLine::Action::LeaseStatus;
    } else if (p.isSet(check)) {
        out.action = CommandLine::Action::Check;
    } else if (p.isSet(init)) {
        out.action = CommandLine::Action::Init;
    } else if (p.isSet(ini) || !out.database.isEmpty()) {
        return fail(QStringLiteral("the database options and --ini go with --init"));
    }
    return out;
}

// %1 is filled with the default data directory in the --data-dir line.
QString helpText(const QString& defaultDataDir)
{
    return QStringLiteral(
               "Usage: torvel [--data-dir DIR]\n"
               "  or:  torvel --init [--data-dir DIR] [--ini FILE] [DATABASE OPTION]...\n"
               "  or:  torvel --check [--data-dir DIR]\n"
               "  or:  torvel --lease-status [--data-dir DIR]\n"
               "The central-control console of a campus of multimedia classrooms.\n"
               "\n"
               "      --data-dir DIR          the data directory (default %1)\n"
               "      --init                  create DIR: torvel.ini, the database with its tables,\n"
               "                                the administrator \"tr\" (password read from\n"
               "                                standard input) and the local stores\n"
               "      --check                 list what this installation can and cannot do (the\n"
               "                                GStreamer elements, Qt SQL drivers, CJK font, audio\n"
               "                                devices, serial ports and DIR's permissions) and the\n"
               "                                Debian package that brings what is missing\n"
               "      --lease-status          tell which console holds the lease of the shared\n"
               "                                PostgreSQL database; exit 0 only when it is this one\n"
               "                                (or there is no lease), 1 when another or none\n"
               "                                does, 2 when the database cannot tell (a check\n"
               "                                for keepalived's vrrp_script)\n"
               "      --vrrp-notify TYPE NAME STATE [PRIORITY]\n"
               "                              keepalived's notify hook: log the server address's\n"
               "                                new VRRP state in the operation log\n"
               "      --help                  display this help and exit\n"
               "      --version               output version information and exit\n"
               "\n"
               "Database of --init (default: SQLite in DIR); the settings go into DIR/torvel.ini:\n"
               "      --ini FILE              take the settings from FILE, prepared beforehand\n"
               "                                (a relative pg_password_file is found beside it)\n"
               "      --db-driver DRIVER      sqlite, postgres or odbc\n"
               "      --pg-host HOST          PostgreSQL server (default 127.0.0.1)\n"
               "      --pg-port PORT          (default 5432)\n"
               "      --pg-database NAME      (default torvel)\n"
               "      --pg-user USER          (default torvel)\n"
               "      --pg-password-file FILE a file holding the password on its first line;\n"
               "                                it must be readable by its owner only\n"
               "      --odbc-dsn DSN          ODBC data source name (default QMTR)\n"
               "The options override the values of --ini. A server database that already holds\n"
               "the console's tables is refused.\n"
               "\n"
               "Exit status: 0 if OK, 1 if the console or --init failed (or --check found\n"
               "something this installation uses missing), 2 for a wrong option.\n")
        .arg(defaultDataDir);
}

QString versionText()
{
    // Adjacent string literals join, so the macro's text becomes part of the one literal.
    return QStringLiteral("torvel (Torvel) " TORVEL_VERSION "\n");
}

QString shortUsage()
{
    return QStringLiteral("Usage: torvel [--data-dir DIR] | torvel --init [OPTION]... | torvel --check | torvel --lease-status\n"
                          "Try 'torvel --help' for more information.\n");
}

} // namespace torvel
