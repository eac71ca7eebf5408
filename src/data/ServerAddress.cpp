/*
 * Checks the server-address setting, then adds or removes that address on an interface by running
 * ip and, when adding, arping as child processes. validate turns the setting into a cidr, and
 * commands turns a cidr into argument lists. A ServerAddress holds one cidr and interface and
 * calls run whenever its owned state changes. Each command gets a QProcess of its own, parented to
 * the object, and its outcome is only logged and reported through failed(). m_known makes the
 * first setOwned run even when the state matches the initial false, so the first setOwned(false)
 * still issues a removal.
 */
#include "data/ServerAddress.h"

#include "data/Ipv4.h"

#include <QProcess>
#include <QRegularExpression>
#include <unistd.h>

namespace torvel {

bool ServerAddress::validate(const QString& address, const QString& interface, QString* cidr, QString* why)
{
    const QString a = address.trimmed();
    const qsizetype slash = a.indexOf(QLatin1Char('/'));
    const QString host = slash < 0 ? a : a.left(slash);
    int prefix = 32;
    if (slash >= 0) {
        bool ok = false;
        prefix = a.mid(slash + 1).toInt(&ok);
        // A text that does not read as a number fails here just like 0 or 33 does.
        if (!ok || prefix < 1 || prefix > 32) {
            *why = QStringLiteral("server_address: the prefix must be 1 to 32");
            return false;
        }
    }
    const auto ip = plainIpv4(host);
    if (!ip || *ip == 0 || *ip == 0xFFFFFFFFu || (*ip >> 28) == 0xE) {
        *why = QStringLiteral("server_address: not a plain IPv4 address (a.b.c.d/prefix)");
        return false;
    }
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_.-]{1,15}$"));
    // The interface is matched untrimmed, and a leading '-' is refused so the name cannot be read
    // as an option by ip or arping.
    if (!name.match(interface).hasMatch() || interface.startsWith(QLatin1Char('-'))) {
        *why = QStringLiteral("interface: not an interface name");
        return false;
    }
    *cidr = QStringLiteral("%1/%2").arg(host).arg(prefix);
    return true;
}

QList<QStringList> ServerAddress::commands(const QString& cidr, const QString& interface, bool add, bool asRoot)
{
    const QString host = cidr.section(QLatin1Char('/'), 0, 0);
    QList<QStringList> out{{QStringLiteral("/usr/sbin/ip"), QStringLiteral("address"),
                            add ? QStringLiteral("add") : QStringLiteral("del"), cidr, QStringLiteral("dev"), interface}};
    // Only adding announces the address, with two unsolicited ARP packets sent on the same
    // interface.
    if (add)
        out << QStringList{QStringLiteral("/usr/sbin/arping"), QStringLiteral("-U"), QStringLiteral("-c"),
                           QStringLiteral("2"), QStringLiteral("-I"), interface, host};
    // When not root, every command is prefixed with sudo -n so that a missing sudo rule fails at
    // once instead of prompting.
    if (!asRoot)
        for (QStringList& c : out)
            c = QStringList{QStringLiteral("/usr/bin/sudo"), QStringLiteral("-n")} + c;
    return out;
}

ServerAddress::ServerAddress(QString cidr, QString interface, QObject* parent)
    : QObject(parent), m_cidr(std::move(cidr)), m_interface(std::move(interface))
{
}

void ServerAddress::setOwned(bool owned)
{
    // Later calls with an unchanged state do nothing; the first call always runs, even for false.
    if (m_known && owned == m_owned)
        return;
    m_known = true;
    m_owned = owned;
    run(owned, 0);
}

void ServerAddress::release(int waitMs)
{
    // Clears m_owned before running, so a second release, or a release before any add, starts no
    // process.
    if (!m_owned)
        return;
    m_owned = false;
    run(false, waitMs);
}

void ServerAddress::run(bool add, int waitMs)
{
    // The root test is made on every run, so the sudo prefix follows the effective user at that
    // moment.
    for (const QStringList& c : commands(m_cidr, m_interface, add, ::geteuid() == 0)) {
        auto* p = new QProcess(this);
        // Merged channels put ip's error text into readAll, which the absent-address check below
        // reads.
        p->setProcessChannelMode(QProcess::MergedChannels);
        const QString what = c.join(QLatin1Char(' '));
        connect(p, &QProcess::finished, this, [this, p, what, add](int code, QProcess::ExitStatus st) {
            const QByteArray out = p->readAll().trimmed();
            // Removing an address that is not there, at start, is no failure.
            const bool absent = !add && out.contains("Cannot assign requested address");
            if ((st != QProcess::NormalExit || code != 0) && !absent) {
                qWarning("server address: %s failed (%d): %s", qPrintable(what), code, out.constData());
                emit failed(what);
            } else {
                qInfo("server address: %s", qPrintable(what));
            }
            p->deleteLater();
        });
        // A process that fails to start emits no finished signal, so it is reported and deleted
        // here. Other errors are followed by finished, which handles them.
        connect(p, &QProcess::errorOccurred, this, [this, p, what](QProcess::ProcessError e) {
            if (e != QProcess::FailedToStart)
                return;
            qWarning("server address: %s cannot run", qPrintable(what));
            emit failed(what);
            p->deleteLater();
        });
        p->start(c.first(), c.mid(1));
        // Each command is waited on in turn for up to waitMs. With 0, all of them are started at
        // once and left running.
        if (waitMs > 0)
            p->waitForFinished(waitMs);
    }
}

} // namespace torvel
