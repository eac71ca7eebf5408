#pragma once
// Datagram layouts of the controller link, in one place: the outgoing controller forms,
// the report layouts, the remote-station replies and the datagram kinds. Plain builders
// over fixed layouts; nothing here touches a socket or the database.

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace torvel::link {

// --- outgoing controller forms ---
inline constexpr char kMagicCommand[] = "QMTRDZML";    // 14-byte command form
inline constexpr char kMagicQuery[] = "QMTRDZCX";      // 14-byte status query form
inline constexpr char kMagicExtended[] = "QMTRDZHT";   // 17-byte extended form
inline constexpr char kMagicFeedback[] = "QMTRDZFH";   // 10 feedback report (controller → console)
inline constexpr int kMagicSize = 8;
inline constexpr int kCommandFormSize = 14;
inline constexpr int kExtendedFormSize = 17;
inline constexpr uint8_t kQueryPayload = 0xA0;         // bytes 12 and 13 of the query form
inline constexpr uint8_t kExtendedPayload[5] = {0xEA, 0xE8, 0x02, 0x01, 0xED};

// Code bytes with a meaning for the senders (the second code decides).
namespace code {
inline constexpr uint8_t k09First = 0xB1;     // first code of every 09 command and of the query
inline constexpr uint8_t kStatusQuery = 0x28;
inline constexpr uint8_t kPowerOff = 0x90;
inline constexpr uint8_t kPowerOn = 0x97;
inline constexpr uint8_t kPowerOff09 = 0x1E;
inline constexpr uint8_t kPowerOn09 = 0x1F;
inline constexpr uint8_t kExtended = 0xF8;    // (0xF8, 0xF8) on a first send: extended form
inline constexpr uint8_t kAcknowledgeAlarm = 0x88;   // relayed: also clears the target's alarm
inline constexpr uint8_t kTalkCall = 0x91;
inline constexpr uint8_t kTalkAccepted = 0x92;
inline constexpr uint8_t kTalkRequest = 0x93;
inline constexpr uint8_t kTalkEnded = 0x94;
inline constexpr uint8_t kUnlock = 0x9A;
} // namespace code

// octets: the four address bytes, first octet first (ipv4Octets()).
QByteArray buildCommandForm(const QByteArray& octets, uint8_t c1, uint8_t c2);
QByteArray buildQueryForm(const QByteArray& octets);
QByteArray buildExtendedForm(const QByteArray& octets);
// The two code bytes read as a zero-terminated text: c1 == 0 gives an empty datagram,
// c2 == 0 gives c1 alone.
QByteArray build09Form(uint8_t c1, uint8_t c2);

// --- PC agent (UDP 3330 at the module IP) ---
inline const QByteArray kAgentOpen = QByteArrayLiteral("rudok order open computer");
inline const QByteArray kAgentClose = QByteArrayLiteral("rudok order close computer");

// --- received datagrams ---
inline constexpr int kMaxDatagram = 40;       // longer datagrams are cut to this

// The kind of a datagram: its first two bytes as signed 8-bit decimals, concatenated.
// Missing bytes count as 0.
QString typeCode(const QByteArray& data);

namespace kind {
inline const QString kSpeak = QStringLiteral("8380");
inline const QString kCardSwipe = QStringLiteral("6011");
inline const QString kStatus09 = QStringLiteral("1734");
inline const QString kFeedback10 = QStringLiteral("8177");
inline const QString kRelay = QStringLiteral("122102");
inline const QString kLogin = QStringLiteral("99111");
inline const QString kIgnored = QStringLiteral("97115");
} // namespace kind

// Voice-module signal: "SPEAK" and a code byte.
inline constexpr char kSpeakMagic[] = "SPEAK";
inline constexpr uint8_t kSpeakAccepted = 146;
inline constexpr uint8_t kSpeakRequest = 147;
inline constexpr uint8_t kSpeakEnded = 148;

// Byte i of data, 0 past the end.
inline uint8_t byteAt(const QByteArray& data, int i)
{
    return i >= 0 && i < data.size() ? static_cast<uint8_t>(data[i]) : 0;
}

// Every byte as two upper-case hexadecimal digits.
QString hexText(const QByteArray& data);
// The card number of a swipe's hexadecimal text: each of the 10 pairs after the first
// two is read as a decimal number less 30, appended in decimal ("31" gives "1").
QString swipeCardNumberFromHex(const QString& hex);

// --- card swipe: 0x3C 0x0B and ten ASCII digits ---
inline constexpr uint8_t kSwipe0 = 0x3C, kSwipe1 = 0x0B;
QByteArray buildCardSwipe(const QString& tenDigits);

// --- 09 status report: 0x11 0x22, then ASCII fields ---
struct Report09Offsets {
    static constexpr int source = 2, screen = 3, curtain = 4, light1 = 5, light2 = 6, power = 7,
                         projector = 8, alarm = 9;
};
inline constexpr uint8_t kReport09_0 = 0x11, kReport09_1 = 0x22;

// --- 10 feedback report: "QMTRDZFH", own octets, 0, then byte fields ---
struct Report10Offsets {
    static constexpr int address = 8, zero = 12, power = 13, source1 = 14, source2 = 15,
                         projector1 = 16, projector2 = 17, screen1 = 18, screen2 = 19, curtain = 20,
                         light1 = 21, light2 = 22, alarm = 26;
};
inline constexpr int kReport10Size = 27;
// The addressing tool's reply has the same magic: 38 bytes or more, with bytes 12 and 13
// equal to 00 03. It is never a status report, whoever takes it.
inline constexpr int kAddressingReplySize = 38;
bool isAddressingReply(const QByteArray& data);
inline constexpr uint8_t kReport10TalkRequest = 5;   // byte 13: a voice-talk request

// Signal sources as the reports name them: the 10 report's source code, the 09 report's
// letter (0: none) and the KONGZHI column that records the source in use (null: shown
// on the panel only).
enum class Source : uint8_t {
    Desktop = 0, Notebook = 1, DigitalVisualiser = 2, VgaMedia = 3, Dvd = 8, VideoRecorder = 9,
    AudioRecorder = 10, Media = 11, AnalogueVisualiser = 12, Video1 = 13, Video2 = 14, Video3 = 15,
};
struct SourceInfo {
    Source source;
    char letter09;
    const char* column;
};
// The source of a 10 report's code, or of a 09 report's letter; null for unknown ones.
const SourceInfo* sourceByCode10(uint8_t code);
const SourceInfo* sourceByLetter09(uint8_t letter);

// Generation of a report, for reading its alarm byte.
enum class Generation { V09, V10 };
enum class AlarmCause { None, Cleared, Projector, Door, Both };
AlarmCause mapAlarmByte(uint8_t byte, Generation generation);

// --- remote stations ---
inline const QByteArray kLoginPrefix = QByteArrayLiteral("co");
inline const QByteArray kRelayPrefix = QByteArrayLiteral("zf");
inline const QByteArray kLoginAccepted = QByteArrayLiteral("gTlCsRMWxY");
inline const QByteArray kLoginRefused = QByteArrayLiteral("nIdUpXJOiP");
inline constexpr char kLoginSeparator = 0x40;   // '@' between account and password
inline constexpr int kStationSlots = 20;

// "co" + account + '@' + password (texts already in their wire encoding).
QByteArray buildLogin(const QByteArray& account, const QByteArray& password);
// "zf" + target IP + separator + c1 + c2.
QByteArray buildRelay(const QString& targetIp, uint8_t c1, uint8_t c2, char separator = ',');

// Login texts arrive as GBK (a superset of ASCII).
QString decodeGbk(const QByteArray& bytes);
QByteArray encodeGbk(const QString& text);

} // namespace torvel::link
