#pragma once
// Reading a controller's status report: the columns it sets, the power change, the
// source the panel shows, the alarm it carries, and what that alarm does to the stored
// alarm state. Pure functions of the bytes (and the stored state); no socket, no database.

#include "data/StoredNumbers.h"
#include "link/Datagrams.h"

#include <QString>
#include <optional>

namespace torvel::link {

using torvel::leadingNumber;   // decimal text: leading digits, empty as 0

// The KONGZHI columns a report can set, in the order of the one statement that writes them.
enum Field { Kaiji, Tou, Video, Note, Tai, Yinmu, Chuanglian, Dengguang1, Dengguang2, Luxiang, Meiti, Luyin,
             Moni, Shuzi, Jiankong, FieldCount };
const char* fieldColumn(Field f);

struct FieldSet {
    std::optional<QString> value[FieldCount];
    void set(Field f, const QString& v) { value[f] = v; }
    bool empty() const;
};

enum class PowerChange { None, On, Off };

struct DecodedReport {
    bool valid = false;              // a 10 report whose header names its sender
    bool talkRequest = false;        // 10 report, byte 13 = 5: carries no device state
    PowerChange power = PowerChange::None;
    FieldSet fields;
    std::optional<uint8_t> panelSource;   // 10 source code of the selected channel
    bool hasAlarm = false;           // the report is long enough to carry its alarm byte
    AlarmCause alarm = AlarmCause::None;
};

DecodedReport decodeReport09(const QByteArray& data);
// senderOctets: the four address bytes of the sender; channel: 1 or 2, other values read
// neither channel's source, projector and screen.
DecodedReport decodeReport10(const QByteArray& data, const QByteArray& senderOctets, int channel);

// What an alarm cause does to a classroom in the stored alarm state `current` (0..6).
struct AlarmDecision {
    std::optional<QString> newState;   // Yichang to store
    bool startBeep = false, stopBeep = false, startSound = false;
    QString message;                    // warning text with %s for the name; empty: none
};
AlarmDecision decideAlarm(AlarmCause cause, int current);
// The state an operator's acknowledgement leaves (1→4, 2→5, 3→6); nothing otherwise.
std::optional<QString> acknowledgedState(const QString& current);

} // namespace torvel::link
