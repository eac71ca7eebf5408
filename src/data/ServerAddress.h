#pragma once
// The controllers' "server IP", moved by the console itself where keepalived does not move it
// ([standby] server_address and interface): added to the interface when the console becomes
// active (and announced with gratuitous ARP so that the controllers' caches follow), removed
// when it stands by or ends.
//
// It runs /usr/sbin/ip (and /usr/sbin/arping) with the arguments as a list, never through a
// shell, after checking the address (a.b.c.d/prefix) and the interface name. The console runs
// as the operator's user: unless it is root it asks `sudo -n` for exactly these commands (the
// README gives the sudoers lines). Nothing waits for them: each runs as a process of its own
// and its failure is logged.

#include <QObject>
#include <QString>
#include <QStringList>

namespace torvel {

class ServerAddress : public QObject {
    Q_OBJECT
public:
    // Checks the setting: "a.b.c.d/prefix" (prefix 1-32; "/32" when left out) and an interface
    // name of 1-15 letters, digits, '.', '-', '_'. False with the reason.
    static bool validate(const QString& address, const QString& interface, QString* cidr, QString* why);
    // The commands (program and arguments) that add or remove the address.
    static QList<QStringList> commands(const QString& cidr, const QString& interface, bool add, bool asRoot);

    ServerAddress(QString cidr, QString interface, QObject* parent = nullptr);
    void setOwned(bool owned);   // runs the commands when it changes
    bool owned() const { return m_owned; }
    // Removes the address and waits up to waitMs (at the program's end).
    void release(int waitMs = 2000);

signals:
    void failed(const QString& what);

private:
    void run(bool add, int waitMs);

    QString m_cidr, m_interface;
    bool m_owned = false;
    bool m_known = false;
};

} // namespace torvel
