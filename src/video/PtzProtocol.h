#pragma once
// Camera control frames. A classroom's pan-tilt-zoom camera hangs on its controller's
// serial bus; the console wraps each camera command in a "QMTRDZYT" datagram to the
// controller, which passes the camera bytes on. Four camera protocols: PELCO-D, PELCO-P,
// SONY (VISCA) and 海康. Every value of the four lives in the tables of PtzProtocol.cpp.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace torvel::video {

enum class PtzProtocol { PelcoD = 0, PelcoP = 1, Sony = 2, Hik = 3 };

// The buttons of the "云台控制" group.
enum class PtzAction {
    Up, Down, Left, Right,      // "上" "下" "左" "右"
    ZoomNear, ZoomFar,          // "变倍" "近" / "远"
    FocusNear, FocusFar,        // "聚焦" "近" / "远"
    IrisOpen, IrisClose,        // "光圈" "大" / "小"
};

enum class PresetOp { Call, Set, Delete };

// What the wall's lists and sliders offer for a protocol.
struct PtzRanges {
    QStringList addresses;   // "球机地址" entries
    QStringList presets;     // preset entries
    int tiltMax = 0;         // "云台垂直速度" 0..tiltMax
    int panMax = 0;          // "云台水平速度" 0..panMax
};

constexpr int kPtzProtocolCount = 4;
PtzRanges ptzRanges(PtzProtocol p);
QString ptzProtocolName(PtzProtocol p);   // "PELCO-D", "PELCO-P", "SONY", "海康"

// The camera bytes of a button press. address and preset are list indexes, tilt and pan
// the slider positions.
QByteArray ptzCommand(PtzProtocol p, PtzAction a, int address, int tilt, int pan);
// What a button's release sends, in order: the selected protocol's stop after a move;
// after a lens button the stops of every protocol (SONY's only for zoom and focus).
QList<QByteArray> ptzRelease(PtzProtocol p, PtzAction a, int address, int tilt, int pan);
QByteArray ptzPreset(PtzProtocol p, PresetOp op, int address, int preset);

// The datagram to a controller: "QMTRDZYT", its four address octets, the length of the
// camera bytes and the bytes. Empty when the address is no IPv4 address.
QByteArray ptzDatagram(const QString& controllerIp, const QByteArray& cameraBytes);

} // namespace torvel::video
