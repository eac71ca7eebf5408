#pragma once
// The serial protocol of the projector code writer: the codes for the projector's baud
// rate and parity, the command numbers, the frames the console writes into a controller
// and the check of the controller's read-back. The link itself always runs at 9600,n,8,1;
// the projector's own settings travel inside the frames.

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace torvel::projector {

// --- frame magics ---
inline constexpr char kMagicCodeFrame[] = "QMTRDZSZ";   // raw command frame and closing frame
inline constexpr char kMagicReadBack[] = "QMTRDZCX";    // read-back request
inline constexpr char kMagicCableTest[] = "QMTRDZLJ";   // cable test; the controller echoes it
inline constexpr int kMagicSize = 8;

// --- projector baud rate: code byte and its text in text frames ---
struct BaudCode {
    int baud;
    uint8_t code;
    const char* text;
};
// From 4800 to 38400 and at 115200 the code is 256 - 115200 / baud; 2400 and 57600 are exact
// as the controllers expect them.
inline constexpr BaudCode kBaudCodes[] = {
    {2400, 0xCF, "CF"},  {4800, 0xE8, "E8"},  {9600, 0xF4, "F4"},   {19200, 0xFA, "FA"},
    {38400, 0xFD, "FD"}, {57600, 0xD0, "D0"}, {115200, 0xFF, "FF"},
};

// --- projector parity: the stored text, its byte in raw frames and its text in text frames ---
struct ParityCode {
    const char* name;      // UTF-8: "无", "偶", "奇"
    uint8_t rawByte;
    const char* text;
};
inline constexpr ParityCode kParityCodes[] = {
    {"无", 0x00, "00"},
    {"偶", 0x02, "02"},
    {"奇", 0x03, "01"},
};

// --- command numbers, the same in both framings and in the read-back ---
enum Command : int { kCmdVideo = 1, kCmdVga = 2, kCmdPowerOn = 3, kCmdPowerOff = 4 };
inline constexpr int kCommandCount = 4;

// --- closing frame of the raw framing: magic, 05 05 00 ---
inline constexpr uint8_t kClosingBytes[] = {0x05, 0x05, 0x00};

// --- read-back reply layout ---
inline constexpr int kReadBackSize = 280;      // bytes the reply has at least
inline constexpr int kReadBackBlockStride = 35;
inline constexpr int kMaxCodeBytes = 33;       // the controller keeps this much per command

// --- controller models ---
enum class ControllerModel { T410_2009, T410_2010, T730 };
struct ControllerModelInfo {
    ControllerModel model;
    const char* name;
    bool rawFraming;       // raw "QMTRDZSZ" frames with read-back; otherwise plain text frames
};
inline constexpr ControllerModelInfo kControllerModels[] = {
    {ControllerModel::T410_2009, "T410(2009)", false},
    {ControllerModel::T410_2010, "T410(2010)", true},
    {ControllerModel::T730, "T730", false},
};
const ControllerModelInfo& modelInfo(ControllerModel model);

// Table lookups; nothing for a text the tables do not hold.
std::optional<BaudCode> baudCodeFor(const QString& baudText);
std::optional<ParityCode> parityCodeFor(const QString& parityName);

// The text-frame conversion: pairs of hexadecimal digits (either case) make one byte each,
// spaces between pairs are skipped, and the conversion stops at the first character that
// is not a hexadecimal digit (a lone last digit is dropped).
QByteArray hexTextToBytes(const QString& text);

// The seven values of one model as the frames carry them.
struct CodeSet {
    BaudCode baud;
    ParityCode parity;
    std::array<QString, kCommandCount> codeTexts;   // index k-1, as stored
    std::array<QByteArray, kCommandCount> codes;    // index k-1, the bytes
};

// Builds the code set from the stored texts, in the order VIDEO, VGA, POWER ON, POWER OFF of
// the command numbers. Nothing (with a reason) for an unknown baud or parity, or a code that
// is empty, not hexadecimal, of odd length or longer than the controller keeps.
std::optional<CodeSet> makeCodeSet(const QString& baud, const QString& parity, const QString& video,
                                   const QString& vga, const QString& powerOn, const QString& powerOff,
                                   QString* reason = nullptr);

// --- frames ---
QByteArray rawCommandFrame(int k, const CodeSet& set);     // n + 14 bytes
QByteArray closingFrame();                                 // 11 bytes
QByteArray readBackRequest();                              // 8 bytes
QByteArray cableTestFrame();                               // 8 bytes
QString textFrameText(int k, const CodeSet& set);          // the hexadecimal text
QByteArray textFrame(int k, const CodeSet& set);           // n + 4 bytes on the wire

// --- read-back check ---
enum class ReadBack { Incomplete, Verified, Different };
// Incomplete below kReadBackSize bytes. Verified when byte 0 is the baud code and each
// command k's block carries the number k, the count n + 1 and exactly the n code bytes.
ReadBack checkReadBack(const QByteArray& reply, const CodeSet& set);

// --- ASCII to hexadecimal for projectors with text commands ---
// Each character's code as two lowercase hexadecimal digits ("ON" -> "4f4e"). Nothing when
// the text holds a character outside printable ASCII (0x20 to 0x7E).
std::optional<QString> asciiToHex(const QString& text);

} // namespace torvel::projector
