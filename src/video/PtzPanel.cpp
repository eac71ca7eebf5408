/*
 * Keeps one camera's settings and the chosen controller address, and turns presses, releases and
 * preset requests into camera bytes through the PtzProtocol functions. Each frame is wrapped by
 * ptzDatagram and handed to the Sender given at construction, so the panel itself owns no socket.
 * The free functions load and save the single config_q row and clamp it the same way setSettings
 * does.
 */
#include "video/PtzPanel.h"

#include "data/Database.h"

#include <QPointer>
#include <QTimer>

namespace torvel::video {

// The protocol is checked first and a bad one resets every field, because the address and speed
// ranges depend on it. For example, SONY lists seven addresses, so index 7 falls back to the
// default, and a tilt of 20 exceeds its 17.
PtzSettings clampPtzSettings(PtzSettings s)
{
    const PtzSettings d;
    if (s.protocol < 0 || s.protocol >= kPtzProtocolCount)
        s = d;
    const PtzRanges r = ptzRanges(PtzProtocol(s.protocol));
    if (s.address < 0 || s.address >= r.addresses.size())
        s.address = d.address;
    if (s.tilt < 0 || s.tilt > r.tiltMax)
        s.tilt = d.tilt;
    if (s.pan < 0 || s.pan > r.panMax)
        s.pan = d.pan;
    return s;
}

PtzSettings loadPtzSettings()
{
    PtzSettings s;
    // A failed query or an empty table yields the defaults. Only the first row is read, and text
    // that is not a number becomes 0 through toInt.
    Cursor c = Database::main().OpenQuery(QStringLiteral("select speed_h, speed_w, kind_q, address_q from config_q"));
    if (!c.ok() || c.IsEnd())
        return s;
    s.tilt = c.GetText(0).trimmed().toInt();
    s.pan = c.GetText(1).trimmed().toInt();
    s.protocol = c.GetText(2).trimmed().toInt();
    s.address = c.GetText(3).trimmed().toInt();
    c.Close();
    return clampPtzSettings(s);
}

bool savePtzSettings(const PtzSettings& s)
{
    Database& db = Database::main();
    // Looks for an existing row first, because the update has no where clause and would change
    // nothing in an empty table. A failed probe writes nothing.
    Cursor c = db.OpenQuery(QStringLiteral("select speed_h from config_q"));
    if (!c.ok())
        return false;
    const bool exists = !c.IsEnd();
    c.Close();
    const QVariantList values{QString::number(s.tilt), QString::number(s.pan), QString::number(s.protocol),
                              QString::number(s.address)};
    if (exists)
        return db.ExecuteStatement(QStringLiteral("update config_q set speed_h = ?, speed_w = ?, kind_q = ?, address_q = ?"),
                                   values);
    return db.ExecuteStatement(
        QStringLiteral("insert into config_q (speed_h, speed_w, kind_q, address_q) values (?, ?, ?, ?)"), values);
}

PtzPanel::PtzPanel(Sender sender, QObject* parent) : QObject(parent), m_sender(std::move(sender)) {}

// Returns false when no controller is chosen, or when ptzDatagram refuses the address or bytes.
// With a null Sender it still returns true.
bool PtzPanel::send(const QByteArray& cameraBytes)
{
    if (m_controllerIp.isEmpty())
        return false;
    const QByteArray d = ptzDatagram(m_controllerIp, cameraBytes);
    if (d.isEmpty())
        return false;
    if (m_sender)
        m_sender(d, m_controllerIp);
    return true;
}

bool PtzPanel::press(PtzAction a)
{
    return send(ptzCommand(protocol(), a, m_settings.address, m_settings.tilt, m_settings.pan));
}

// Copies the controller address and the stop frames now, so a controller change during the delay
// does not redirect the stops. The timer is bound to this panel, so destroying the panel cancels
// it.
bool PtzPanel::release(PtzAction a)
{
    if (m_controllerIp.isEmpty())
        return false;
    const QList<QByteArray> stops = ptzRelease(protocol(), a, m_settings.address, m_settings.tilt, m_settings.pan);
    const QString ip = m_controllerIp;
    QTimer::singleShot(kStopDelayMs, this, [this, stops, ip] {
        for (const QByteArray& s : stops) {
            const QByteArray d = ptzDatagram(ip, s);
            if (!d.isEmpty() && m_sender)
                m_sender(d, ip);
        }
    });
    return true;
}

bool PtzPanel::preset(PresetOp op, int presetIndex)
{
    return send(ptzPreset(protocol(), op, m_settings.address, presetIndex));
}

} // namespace torvel::video
