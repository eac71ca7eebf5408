#pragma once
// The camera control of the picture wall without its widgets: the chosen protocol,
// address and speeds, the frames a press, a release or a preset sends to the chosen
// classroom's controller, and the camera settings kept in `config_q`.

#include "video/PtzProtocol.h"

#include <QObject>
#include <functional>

namespace torvel::video {

struct PtzSettings {
    int protocol = 0;   // kind_q: list index of the protocol
    int address = 0;    // address_q: list index of the camera address
    int tilt = 0;       // speed_h
    int pan = 0;        // speed_w
};

// config_q: the one row of camera settings. Loading range-checks every value against the
// lists and sliders it restores (out of range: the default); saving inserts the row when
// the table has none.
PtzSettings loadPtzSettings();
bool savePtzSettings(const PtzSettings& s);
PtzSettings clampPtzSettings(PtzSettings s);

class PtzPanel : public QObject {

public:
    // Hands a datagram to the console's controller socket (ControllerLink::SendRaw).
    using Sender = std::function<void(const QByteArray& datagram, const QString& controllerIp)>;
    static constexpr int kStopDelayMs = 100;

    explicit PtzPanel(Sender sender, QObject* parent = nullptr);

    PtzSettings settings() const { return m_settings; }
    void setSettings(const PtzSettings& s) { m_settings = clampPtzSettings(s); }
    PtzProtocol protocol() const { return PtzProtocol(m_settings.protocol); }

    // The classroom controller the camera hangs on (empty: none chosen).
    void setController(const QString& ip) { m_controllerIp = ip; }
    QString controller() const { return m_controllerIp; }

    // False (nothing sent) when no classroom is chosen.
    bool press(PtzAction a);
    // The stops follow kStopDelayMs later, without holding anything up meanwhile.
    bool release(PtzAction a);
    bool preset(PresetOp op, int presetIndex);

private:
    bool send(const QByteArray& cameraBytes);

    Sender m_sender;
    PtzSettings m_settings;
    QString m_controllerIp;
};

} // namespace torvel::video
