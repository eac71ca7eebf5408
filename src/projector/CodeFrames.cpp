/*
 * Turns the projector settings and command codes that an operator stores as text into the byte
 * frames of the code writer's serial protocol, and checks a controller's read-back against them.
 * makeCodeSet checks the stored texts once, through the baud and parity lookups and the
 * hexadecimal check, and keeps both the texts and their bytes. The frame builders and
 * checkReadBack then read that set by command number k, whose code sits at index k-1, so k must
 * run from 1 to kCommandCount.
 */
#include "projector/CodeFrames.h"

namespace torvel::projector {

namespace {
// Gives the value of one hexadecimal digit in either case, and -1 for anything else, so callers
// treat -1 as the signal to stop or reject.
int hexDigit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// An empty text passes this check, and so makeCodeSet rejects empty codes before it calls it. A
// space fails it, so stored codes may not hold spaces.
bool isHexCode(const QString& text)
{
    for (QChar c : text)
        if (hexDigit(c) < 0)
            return false;
    return true;
}
} // namespace

// Falls back to the second table entry, T410(2010), when model is not in the table.
const ControllerModelInfo& modelInfo(ControllerModel model)
{
    for (const ControllerModelInfo& m : kControllerModels)
        if (m.model == model)
            return m;
    return kControllerModels[1];
}

// Surrounding whitespace is ignored, so " 9600 " gives code 0xF4. Text that is not a whole number,
// or a rate the table lacks, gives nothing.
std::optional<BaudCode> baudCodeFor(const QString& baudText)
{
    bool ok = false;
    const int baud = baudText.trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    for (const BaudCode& b : kBaudCodes)
        if (b.baud == baud)
            return b;
    return std::nullopt;
}

// Compares exactly against the UTF-8 table names, so "偶" gives raw byte 0x02 and text "02". Any
// other spelling gives nothing.
std::optional<ParityCode> parityCodeFor(const QString& parityName)
{
    for (const ParityCode& p : kParityCodes)
        if (parityName == QString::fromUtf8(p.name))
            return p;
    return std::nullopt;
}

QByteArray hexTextToBytes(const QString& text)
{
    QByteArray out;
    int i = 0;
    const int n = text.size();
    // "0A 1b" gives 0A 1B, and "0A1" gives only 0A. "1 F" stops at the space after the 1 and gives
    // nothing, so spaces are skipped only between pairs.
    while (i < n) {
        if (text[i] == QLatin1Char(' ')) {
            ++i;
            continue;
        }
        if (i + 1 >= n)
            break;
        const int hi = hexDigit(text[i]);
        const int lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0)
            break;
        out += char(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::optional<CodeSet> makeCodeSet(const QString& baud, const QString& parity, const QString& video,
                                   const QString& vga, const QString& powerOn, const QString& powerOff,
                                   QString* reason)
{
    // reason is written only on failure. On success it keeps whatever it held before.
    auto fail = [reason](const QString& why) -> std::optional<CodeSet> {
        if (reason)
            *reason = why;
        return std::nullopt;
    };
    const auto b = baudCodeFor(baud);
    if (!b)
        return fail(QStringLiteral("波特率“%1”无法写入中控！").arg(baud));
    const auto p = parityCodeFor(parity);
    if (!p)
        return fail(QStringLiteral("校验类型“%1”无法写入中控！").arg(parity));
    CodeSet set{*b, *p, {}, {}};
    const QString texts[kCommandCount] = {video, vga, powerOn, powerOff};
    static const char* const names[kCommandCount] = {"VIDEO", "VGA", "POWER ON", "POWER OFF"};
    for (int i = 0; i < kCommandCount; ++i) {
        const QString& t = texts[i];
        // Each code must hold 2 to 66 digits with no spaces, so hexTextToBytes converts all of it
        // into exactly size/2 bytes. The error names the first failing command in the order VIDEO,
        // VGA, POWER ON, POWER OFF.
        if (t.isEmpty() || t.size() % 2 != 0 || !isHexCode(t) || t.size() / 2 > kMaxCodeBytes)
            return fail(QStringLiteral("%1码不正确，无法写入中控！").arg(QLatin1String(names[i])));
        set.codeTexts[i] = t;
        set.codes[i] = hexTextToBytes(t);
    }
    return set;
}

// For k=2, baud 9600, no parity and code 0102 the frame is the magic followed by 02 02 F4 02 03 01
// 02 00, which is 8 + 6 + 2 = 16 bytes. The count byte is the code length plus one.
QByteArray rawCommandFrame(int k, const CodeSet& set)
{
    const QByteArray& code = set.codes[k - 1];
    QByteArray f(kMagicCodeFrame, kMagicSize);
    f += char(k);
    f += char(k);
    f += char(set.baud.code);
    f += char(k);
    f += char(code.size() + 1);
    f += code;
    f += char(set.parity.rawByte);
    return f;
}

QByteArray closingFrame()
{
    return QByteArray(kMagicCodeFrame, kMagicSize) + QByteArray(reinterpret_cast<const char*>(kClosingBytes), 3);
}

QByteArray readBackRequest() { return QByteArray(kMagicReadBack, kMagicSize); }

QByteArray cableTestFrame() { return QByteArray(kMagicCableTest, kMagicSize); }

// With baud 9600, k=1, code "0102" and parity 无, the text is "F4" + "01" + "03" + "0102" + "00" =
// "F40103010200", which is six bytes on the wire. The count is always two lowercase hexadecimal
// digits.
QString textFrameText(int k, const CodeSet& set)
{
    const QByteArray& code = set.codes[k - 1];
    return QLatin1String(set.baud.text) + QStringLiteral("0%1").arg(k)
        + QStringLiteral("%1").arg(code.size() + 1, 2, 16, QLatin1Char('0')) + set.codeTexts[k - 1]
        + QLatin1String(set.parity.text);
}

QByteArray textFrame(int k, const CodeSet& set) { return hexTextToBytes(textFrameText(k, set)); }

ReadBack checkReadBack(const QByteArray& reply, const CodeSet& set)
{
    // Nothing is judged below 280 bytes, so a reply that arrives in pieces stays Incomplete until
    // it is whole.
    if (reply.size() < kReadBackSize)
        return ReadBack::Incomplete;
    if (uint8_t(reply[0]) != set.baud.code)
        return ReadBack::Different;
    for (int k = 1; k <= kCommandCount; ++k) {
        // Blocks sit 35 bytes apart after the baud byte, so command 1 starts at byte 1 and command
        // 4 at byte 106. Each block holds k, then n+1, then the n code bytes; bytes after the code
        // are not compared.
        const int at = 1 + kReadBackBlockStride * (k - 1);
        const QByteArray& code = set.codes[k - 1];
        if (uint8_t(reply[at]) != k || uint8_t(reply[at + 1]) != code.size() + 1)
            return ReadBack::Different;
        if (reply.mid(at + 2, code.size()) != code)
            return ReadBack::Different;
    }
    return ReadBack::Verified;
}

// An empty text gives an empty string, not nothing. A single non-printable character anywhere
// rejects the whole text.
std::optional<QString> asciiToHex(const QString& text)
{
    QString out;
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || u > 0x7E)
            return std::nullopt;
        out += QStringLiteral("%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return out;
}

} // namespace torvel::projector
