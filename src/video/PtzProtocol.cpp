/*
 * Builds pan-tilt-zoom camera frames for four protocols from constant tables: a row per button, a
 * row per preset operation and a row of address, preset and speed ranges per protocol. ptzCommand,
 * ptzRelease and ptzPreset look up the row, clamp the numbers to bytes and pass them to one framer
 * per protocol. Each framer appends its own start byte, check byte or terminator. ptzDatagram then
 * wraps any such frame for the controller.
 */
#include "video/PtzProtocol.h"

#include "data/Ipv4.h"

#include <array>
#include <initializer_list>

namespace torvel::video {

namespace {

using B = unsigned char;

// PELCO-D: FF, address, cmd1, cmd2, data1, data2, sum of bytes 2..6 (address to data2).
constexpr B kPelcoDSync = 0xFF;
// PELCO-P: A0 (STX), address, data1..data4, AF (ETX), XOR of the seven bytes before.
constexpr B kPelcoPStx = 0xA0;
constexpr B kPelcoPEtx = 0xAF;
// 海康: B5, address, cmd, tilt, pan, 0, 0, sum of the seven bytes before.
constexpr B kHikSync = 0xB5;
constexpr B kHikStop = 0x14;
// VISCA: 0x80 + camera address, ..., FF.
constexpr B kViscaBase = 0x80;
constexpr B kViscaEnd = 0xFF;
constexpr B kViscaStopDir = 0x03;
constexpr B kViscaZoom = 0x07, kViscaFocus = 0x08, kViscaIris = 0x0B;
constexpr B kViscaPreset = 0x3F;
// A pan speed at the top of the PELCO pan slider means "turbo".
constexpr int kPelcoTurboPosition = 64;
constexpr B kPelcoTurbo = 0xFF;
constexpr B kPelcoMaxSpeed = 0x3F;

enum class Speed { None, Tilt, Pan };

// One row per button: PELCO-D cmd1, cmd2, which speed goes where; PELCO-P data1, data2;
// SONY pan and tilt directions or lens kind and direction; 海康 command.
struct ButtonRow {
    PtzAction action;
    B dCmd1, dCmd2;
    B pData1, pData2;
    Speed speed;       // "上"/"下": tilt in data2; "左"/"右": pan in data1
    bool lens;
    B sonyA, sonyB;    // move: pan dir, tilt dir; lens: kind, dir
    B hikCmd;
};

// Order does not matter here, because row() searches by action, unlike kProtocols, which is
// indexed by the enum value.
constexpr std::array<ButtonRow, 10> kButtons{{
    {PtzAction::Up, 0x00, 0x08, 0x00, 0x08, Speed::Tilt, false, 0x03, 0x01, 0x06},
    {PtzAction::Down, 0x00, 0x10, 0x00, 0x10, Speed::Tilt, false, 0x03, 0x02, 0x07},
    {PtzAction::Left, 0x00, 0x04, 0x00, 0x04, Speed::Pan, false, 0x01, 0x03, 0x09},
    {PtzAction::Right, 0x00, 0x02, 0x00, 0x02, Speed::Pan, false, 0x02, 0x03, 0x08},
    {PtzAction::ZoomNear, 0x00, 0x20, 0x00, 0x20, Speed::None, true, kViscaZoom, 0x02, 0x13},
    {PtzAction::ZoomFar, 0x00, 0x40, 0x00, 0x40, Speed::None, true, kViscaZoom, 0x03, 0x12},
    {PtzAction::FocusNear, 0x01, 0x00, 0x02, 0x00, Speed::None, true, kViscaFocus, 0x03, 0x10},
    {PtzAction::FocusFar, 0x00, 0x80, 0x01, 0x00, Speed::None, true, kViscaFocus, 0x02, 0x11},
    {PtzAction::IrisOpen, 0x02, 0x00, 0x04, 0x00, Speed::None, true, kViscaIris, 0x02, 0x0F},
    {PtzAction::IrisClose, 0x04, 0x00, 0x08, 0x00, Speed::None, true, kViscaIris, 0x03, 0x0E},
}};

// Presets: PELCO-D cmd2 / PELCO-P data2, SONY operation, 海康 command.
struct PresetRow {
    PresetOp op;
    B pelco;
    B sony;
    B hik;
};
constexpr std::array<PresetRow, 3> kPresets{{
    {PresetOp::Call, 0x07, 0x02, 0x17},
    {PresetOp::Set, 0x03, 0x01, 0x15},
    {PresetOp::Delete, 0x05, 0x00, 0x16},
}};

struct ProtocolRow {
    PtzProtocol protocol;
    const char* name;
    int firstAddress, lastAddress;
    int firstPreset, lastPreset;
    int tiltMax, panMax;
};
constexpr std::array<ProtocolRow, kPtzProtocolCount> kProtocols{{
    {PtzProtocol::PelcoD, "PELCO-D", 0, 31, 1, 255, 63, 64},
    {PtzProtocol::PelcoP, "PELCO-P", 0, 31, 1, 255, 64, 63},
    {PtzProtocol::Sony, "SONY", 1, 7, 0, 5, 17, 13},
    {PtzProtocol::Hik, "海康", 0, 255, 1, 255, 63, 63},
}};

// A missing action falls back to the first row. All ten actions of PtzAction are present, so valid
// input always finds its own row.
const ButtonRow& row(PtzAction a)
{
    for (const ButtonRow& r : kButtons)
        if (r.action == a)
            return r;
    return kButtons[0];
}

const PresetRow& presetRow(PresetOp op)
{
    for (const PresetRow& r : kPresets)
        if (r.op == op)
            return r;
    return kPresets[0];
}

// kProtocols is indexed by the enum value, so its order must match PtzProtocol. The modulo keeps
// other values inside the table: 5 gives row 1.
const ProtocolRow& protocolRow(PtzProtocol p) { return kProtocols[size_t(int(p)) % kProtocols.size()]; }

// Each int keeps only its low byte.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

// Saturates instead of wrapping: 300 becomes 255 and -5 becomes 0.
B clampByte(int v) { return B(qBound(0, v, 255)); }

QByteArray pelcoD(B address, B cmd1, B cmd2, B data1, B data2)
{
    // The sum wraps modulo 256. For example, address 1, cmd2 0x08 and data2 0x20 give 0x29.
    const B sum = B(address + cmd1 + cmd2 + data1 + data2);
    return bytes({char(kPelcoDSync), char(address), char(cmd1), char(cmd2), char(data1), char(data2), char(sum)});
}

QByteArray pelcoP(B address, B d1, B d2, B d3, B d4)
{
    // The check byte XORs all seven bytes, including STX and ETX. With address 0 and all data 0 it
    // is 0xA0 ^ 0xAF = 0x0F.
    const B x = B(kPelcoPStx ^ address ^ d1 ^ d2 ^ d3 ^ d4 ^ kPelcoPEtx);
    return bytes({char(kPelcoPStx), char(address), char(d1), char(d2), char(d3), char(d4), char(kPelcoPEtx), char(x)});
}

QByteArray hik(B address, B cmd, B a, B b)
{
    // The sum covers the sync byte too and wraps modulo 256.
    QByteArray f = bytes({kHikSync, address, cmd, a, b, 0, 0});
    B sum = 0;
    for (char c : f)
        sum = B(sum + B(c));
    f.append(char(sum));
    return f;
}

// SONY's address list starts at 1, so list index 0 gives header 0x81 and index 2 gives 0x83.
// Indexes above 6 stay at 0x87.
B viscaHeader(int addressIndex) { return B(kViscaBase + 1 + qBound(0, addressIndex, 6)); }

QByteArray viscaPanTilt(int address, int tilt, int pan, B panDir, B tiltDir)
{
    // Speeds are the slider positions plus 1, so slider 0 still sends speed 1.
    return bytes({char(viscaHeader(address)), 0x01, 0x06, 0x01, char(clampByte(pan + 1)), char(clampByte(tilt + 1)),
                       char(panDir), char(tiltDir), char(kViscaEnd)});
}

QByteArray viscaLens(int address, B kind, B dir)
{
    return bytes({char(viscaHeader(address)), 0x01, 0x04, char(kind), char(dir), char(kViscaEnd)});
}

// The PELCO stops carry a zero command and zero data. The SONY stop is a pan-tilt frame with the
// stop direction on both axes at the current speeds.
QByteArray stopOf(PtzProtocol p, int address, int tilt, int pan)
{
    const B a = clampByte(address);
    switch (p) {
    case PtzProtocol::PelcoD: return pelcoD(a, 0, 0, 0, 0);
    case PtzProtocol::PelcoP: return pelcoP(a, 0, 0, 0, 0);
    case PtzProtocol::Sony: return viscaPanTilt(address, tilt, pan, kViscaStopDir, kViscaStopDir);
    case PtzProtocol::Hik: return hik(a, kHikStop, 0, 0);
    }
    return {};
}

} // namespace

// Entries are labels, while the settings store indexes into them. For PELCO both start at 0 and
// match, but SONY's index 0 is the label "1". The Hik row gives 256 address entries.
PtzRanges ptzRanges(PtzProtocol p)
{
    const ProtocolRow& r = protocolRow(p);
    PtzRanges out;
    for (int i = r.firstAddress; i <= r.lastAddress; ++i)
        out.addresses << QString::number(i);
    for (int i = r.firstPreset; i <= r.lastPreset; ++i)
        out.presets << QString::number(i);
    out.tiltMax = r.tiltMax;
    out.panMax = r.panMax;
    return out;
}

QString ptzProtocolName(PtzProtocol p) { return QString::fromUtf8(protocolRow(p).name); }

QByteArray ptzCommand(PtzProtocol p, PtzAction action, int address, int tilt, int pan)
{
    const ButtonRow& r = row(action);
    const B a = clampByte(address);
    switch (p) {
    case PtzProtocol::PelcoD: {
        // Only the moving axis gets a speed, and the other data byte stays 0. Lens buttons send
        // both as 0. A pan of 64 becomes 0xFF.
        const B panSpeed = pan >= kPelcoTurboPosition ? kPelcoTurbo : clampByte(pan);
        const B d1 = r.speed == Speed::Pan ? panSpeed : 0;
        const B d2 = r.speed == Speed::Tilt ? clampByte(tilt) : 0;
        return pelcoD(a, r.dCmd1, r.dCmd2, d1, d2);
    }
    case PtzProtocol::PelcoP: {
        // The pan speed follows its slider; speeds above 3F are turbo (pan) or capped (tilt).
        const B panSpeed = pan >= kPelcoTurboPosition ? kPelcoTurbo : B(qBound(0, pan, int(kPelcoMaxSpeed)));
        const B d3 = r.speed == Speed::Pan ? panSpeed : 0;
        const B d4 = r.speed == Speed::Tilt ? B(qBound(0, tilt, int(kPelcoMaxSpeed))) : 0;
        return pelcoP(a, r.pData1, r.pData2, d3, d4);
    }
    case PtzProtocol::Sony:
        // SONY lens frames carry no speed at all.
        return r.lens ? viscaLens(address, r.sonyA, r.sonyB) : viscaPanTilt(address, tilt, pan, r.sonyA, r.sonyB);
    case PtzProtocol::Hik: {
        // 海康 sends tilt before pan, and lens buttons send zero for both.
        const B t = r.speed == Speed::Tilt ? clampByte(tilt) : 0;
        const B h = r.speed == Speed::Pan ? clampByte(pan) : 0;
        return hik(a, r.hikCmd, t, h);
    }
    }
    return {};
}

QList<QByteArray> ptzRelease(PtzProtocol p, PtzAction action, int address, int tilt, int pan)
{
    const ButtonRow& r = row(action);
    // A move needs only the selected protocol's single stop.
    if (!r.lens)
        return {stopOf(p, address, tilt, pan)};
    // A lens button's release stops the lens whatever camera listens.
    QList<QByteArray> out{stopOf(PtzProtocol::PelcoD, address, tilt, pan), stopOf(PtzProtocol::PelcoP, address, tilt, pan)};
    // Iris has no SONY stop, so a zoom or focus release sends four frames and an iris release
    // sends three.
    if (r.sonyA == kViscaZoom || r.sonyA == kViscaFocus)
        out << viscaLens(address, r.sonyA, 0x00);
    out << stopOf(PtzProtocol::Hik, address, tilt, pan);
    return out;
}

QByteArray ptzPreset(PtzProtocol p, PresetOp op, int address, int preset)
{
    const PresetRow& r = presetRow(op);
    const B a = clampByte(address);
    switch (p) {
    // PELCO and 海康 send the list index plus 1, so index 0 becomes preset 1, which matches PELCO's
    // list starting at 1. SONY sends the index unchanged, and its list starts at 0.
    case PtzProtocol::PelcoD: return pelcoD(a, 0, r.pelco, 0, clampByte(preset + 1));
    case PtzProtocol::PelcoP: return pelcoP(a, 0, r.pelco, 0, clampByte(preset + 1));
    case PtzProtocol::Sony:
        return bytes({char(viscaHeader(address)), 0x01, 0x04, char(kViscaPreset), char(r.sony), char(clampByte(preset)),
                           char(kViscaEnd)});
    case PtzProtocol::Hik: return hik(a, r.hik, clampByte(preset + 1), 0);
    }
    return {};
}

// The layout is the 8-byte tag, the four address octets highest first, one length byte, then the
// bytes. The single length byte is why frames over 255 bytes are refused. A 7-byte PELCO-D frame
// gives a 20-byte datagram.
QByteArray ptzDatagram(const QString& controllerIp, const QByteArray& cameraBytes)
{
    const auto ip = parseIpv4(controllerIp);
    if (!ip || cameraBytes.size() > 255)
        return {};
    QByteArray d("QMTRDZYT");
    d.append(char(*ip >> 24)).append(char(*ip >> 16)).append(char(*ip >> 8)).append(char(*ip));
    d.append(char(cameraBytes.size()));
    d.append(cameraBytes);
    return d;
}

} // namespace torvel::video
