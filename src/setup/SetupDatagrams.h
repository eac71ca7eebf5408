#pragma once
// The addressing datagrams of a classroom controller on UDP 1550: the query of its network
// settings, the change of them, and the controller's reply. IPv4 addresses travel as
// their four octets, first octet first.

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace torvel::setup {

inline constexpr char kMagicSetup[] = "QMTRDZSZ";   // query and change (console → controller)
inline constexpr char kMagicReply[] = "QMTRDZFH";   // reply (controller → console)
inline constexpr int kMagicSize = 8;

inline constexpr int kQuerySize = 14;
inline constexpr int kChangeSize = 38;
inline constexpr int kReplySize = 38;                // a shorter datagram is no reply

// Byte offsets of the change form and of the reply.
enum Offset : int {
    kOffTarget = 8,       // 4: the address the datagram is sent to
    kOffCode = 12,        // 2: 05 05 query, 00 03 change and reply
    kOffServer = 14,      // 4
    kOffController = 18,  // 4: the controller's (new) address
    kOffNetmask = 22,     // 4
    kOffGateway = 26,     // 4
    kOffMac = 30,         // 6
    kOffPcAutoOn = 36,    // 1
    kOffProjectorAutoOn = 37,  // 1
};

inline constexpr uint8_t kQueryCode[2] = {0x05, 0x05};
inline constexpr uint8_t kChangeCode[2] = {0x00, 0x03};
inline constexpr uint8_t kAutoOnYes = 0xAA;
inline constexpr uint8_t kAutoOnNo = 0xA0;

struct SetupFields {
    quint32 target = 0, server = 0, controller = 0, netmask = 0, gateway = 0;   // host order
    std::array<uint8_t, 6> mac{};
    bool pcAutoOn = false, projectorAutoOn = false;
};

QByteArray buildQuery(quint32 address);
QByteArray buildChange(const SetupFields& f);

struct SetupReply {
    quint32 target = 0, controller = 0, netmask = 0, gateway = 0;
    bool pcAutoOn = false, projectorAutoOn = false;
};
enum class ReplyKind {
    NotAReply,    // shorter than a reply or without the code bytes 00 03: not for the tool
    Foreign,      // the code bytes of a reply under another magic
    Reply,
};
ReplyKind parseReply(const QByteArray& data, SetupReply* reply = nullptr);

// One physical-address field: exactly two hexadecimal digits (either case).
std::optional<uint8_t> parseMacField(const QString& text);

QString addressText(quint32 address);   // dotted, no trailing space

// Address fields as a person types them: exactly four decimal parts of one to three digits,
// each 0 to 255 ("192.168.0.027" is 192.168.0.27; "127.1", octal and hexadecimal forms are
// refused). White space around the text is allowed.
enum class AddressText { Ok, Incomplete, Invalid };
AddressText parseDottedQuad(const QString& text, quint32* address);

// A netmask: ones from the left, then zeros, and at least one one.
bool isContiguousMask(quint32 mask);
// An address a controller or server can be reached at: not 0.x.x.x, not the limited
// broadcast, not multicast or reserved (224 and above); with a mask of at most 30 bits
// not the subnet's own address or its broadcast address either.
bool isUsableHost(quint32 address, quint32 mask = 0);

} // namespace torvel::setup

Q_DECLARE_METATYPE(torvel::setup::SetupReply)
