/*
 * Decodes the two generations of controller status reports into the KONGZHI column values they
 * set, and turns an alarm cause into the next stored alarm state. Each decoder applies the power
 * byte first, which sets every device column at once. The individual device bytes then overwrite
 * those values. Columns a report does not speak of stay unset in the FieldSet.
 */
#include "link/ReportDecoder.h"

#include "link/LiveRules.h"

namespace torvel::link {

namespace {
// Indexed by Field, so the names must stay in the enum's order; fieldOf matches source columns
// against them as text.
const char* const kFieldNames[FieldCount] = {"kaiji", "tou", "video", "[note]", "tai", "yinmu", "chuanglian",
                                             "dengguang1", "dengguang2", "luxiang", "meiti", "luyin", "moni",
                                             "shuzi", "jiankong"};

// Device columns that power on sets to "2" and power off to "0".
const Field kDeviceFields[] = {Tou, Video, Note, Tai, Yinmu, Chuanglian, Dengguang1, Dengguang2,
                               Luxiang, Meiti, Luyin, Moni, Shuzi};

// A null source, a source without a column, or a column named nowhere in the table gives nothing,
// and the report then sets no source column.
std::optional<Field> fieldOf(const SourceInfo* source)
{
    if (!source || !source->column)
        return std::nullopt;
    for (int i = 0; i < FieldCount; ++i)
        if (qstrcmp(kFieldNames[i], source->column) == 0)
            return Field(i);
    return std::nullopt;
}

void powerOn(FieldSet& f)
{
    f.set(Kaiji, QStringLiteral("1"));
    for (Field d : kDeviceFields)
        f.set(d, QStringLiteral("2"));
    f.set(Jiankong, QStringLiteral("0"));
}

void powerOff(FieldSet& f)
{
    f.set(Kaiji, QStringLiteral("0"));
    for (Field d : kDeviceFields)
        f.set(d, QStringLiteral("0"));
    f.set(Jiankong, QStringLiteral("0"));
}

// On is stored as "1" and off as "2"; a byte matching neither value leaves the column unset.
void onOff(FieldSet& f, Field field, uint8_t value, uint8_t on, uint8_t off)
{
    if (value == on)
        f.set(field, QStringLiteral("1"));
    else if (value == off)
        f.set(field, QStringLiteral("2"));
}
} // namespace

const char* fieldColumn(Field f) { return kFieldNames[f]; }

bool FieldSet::empty() const
{
    for (const auto& v : value)
        if (v)
            return false;
    return true;
}

DecodedReport decodeReport09(const QByteArray& data)
{
    using O = Report09Offsets;
    DecodedReport r;
    r.valid = true;
    FieldSet& f = r.fields;
    // Power comes first. For example, power '1' with projector '1' leaves Tou "1", while device
    // columns that nothing else names stay "2".
    switch (byteAt(data, O::power)) {
    case '1':
        r.power = PowerChange::On;
        powerOn(f);
        break;
    case '0':
        r.power = PowerChange::Off;
        powerOff(f);
        break;
    default:
        break;
    }
    if (auto col = fieldOf(sourceByLetter09(byteAt(data, O::source))))
        f.set(*col, QStringLiteral("1"));
    // A stopped screen ("0") reports no direction: the stored one stays.
    if (byteAt(data, O::screen) == '1')
        f.set(Yinmu, QStringLiteral("1"));
    else if (byteAt(data, O::screen) == '2')
        f.set(Yinmu, QStringLiteral("2"));
    onOff(f, Chuanglian, byteAt(data, O::curtain), '1', '0');
    onOff(f, Dengguang1, byteAt(data, O::light1), '1', '0');
    onOff(f, Dengguang2, byteAt(data, O::light2), '1', '0');
    onOff(f, Tou, byteAt(data, O::projector), '1', '0');
    // The alarm byte is read only when the report reaches it; shorter reports leave hasAlarm
    // false.
    if (data.size() > O::alarm) {
        r.hasAlarm = true;
        r.alarm = mapAlarmByte(byteAt(data, O::alarm), Generation::V09);
    }
    return r;
}

DecodedReport decodeReport10(const QByteArray& data, const QByteArray& senderOctets, int channel)
{
    using O = Report10Offsets;
    DecodedReport r;
    // The report is rejected unless it holds the zero byte, opens with the feedback magic, carries
    // the sender's four address bytes and has 0 at the zero offset. A rejected report is invalid,
    // with nothing set.
    if (data.size() <= O::zero || !data.startsWith(kMagicFeedback) || data.mid(O::address, 4) != senderOctets
        || byteAt(data, O::zero) != 0)
        return r;
    r.valid = true;
    // Fields past the end of a short report are not reported (rather than read as 0,
    // which would mean "off" and "projector link lost").
    auto has = [&](int offset) { return data.size() > offset; };
    FieldSet& f = r.fields;

    // A talk request uses the power byte for itself, so it never changes the power columns.
    r.talkRequest = byteAt(data, O::power) == kReport10TalkRequest;
    if (!r.talkRequest && has(O::power)) {
        if (byteAt(data, O::power) == 1) {
            r.power = PowerChange::On;
            powerOn(f);
        } else if (byteAt(data, O::power) == 0) {
            r.power = PowerChange::Off;
            powerOff(f);
        }
    }
    if (channel == 1 || channel == 2) {
        const int source = channel == 1 ? O::source1 : O::source2;
        const int projector = channel == 1 ? O::projector1 : O::projector2;
        const int screen = channel == 1 ? O::screen1 : O::screen2;
        if (has(source)) {
            // panelSource keeps the raw code even when sourceByCode10 finds no column for it.
            r.panelSource = byteAt(data, source);
            if (auto col = fieldOf(sourceByCode10(byteAt(data, source))))
                f.set(*col, QStringLiteral("1"));
        }
        if (has(projector))
            onOff(f, Tou, byteAt(data, projector), 1, 0);
        if (has(screen)) {
            // 0 up, 1 down; 2 (stopped) reports no direction and the stored one stays.
            if (byteAt(data, screen) == 0)
                f.set(Yinmu, QStringLiteral("2"));
            else if (byteAt(data, screen) == 1)
                f.set(Yinmu, QStringLiteral("1"));
        }
    }
    if (has(O::curtain))
        onOff(f, Chuanglian, byteAt(data, O::curtain), 1, 0);
    if (has(O::light1))
        onOff(f, Dengguang1, byteAt(data, O::light1), 1, 0);
    if (has(O::light2))
        onOff(f, Dengguang2, byteAt(data, O::light2), 1, 0);
    if (has(O::alarm)) {
        r.hasAlarm = true;
        r.alarm = mapAlarmByte(byteAt(data, O::alarm), Generation::V10);
    }
    return r;
}

namespace {
// The warning of a cause, with %s where the classroom's name goes.
QString warning(int causes)
{
    return live::alarmMessage(QStringLiteral("%s"), causes);
}
} // namespace

// None does nothing. Cleared always stores "0" and stops the beep, whatever the current state.
AlarmDecision decideAlarm(AlarmCause cause, int current)
{
    AlarmDecision d;
    switch (cause) {
    case AlarmCause::None:
        break;
    case AlarmCause::Cleared:
        d.newState = QStringLiteral("0");
        d.stopBeep = true;
        break;
    case AlarmCause::Projector:
        if (current == 1 || current == 4)
            break;
        // From 6, a lone projector cause drops the door but stays acknowledged: it stores "4",
        // with no beep, sound or message.
        if (current == 6) {
            d.newState = QStringLiteral("4");
            break;
        }
        // Only the projector cause starts the beep; the door and both causes only start the sound.
        d.startBeep = true;
        d.newState = QStringLiteral("1");
        d.startSound = true;
        d.message = warning(live::kProjectorLost);
        break;
    case AlarmCause::Door:
        if (current == 2 || current == 5)
            break;
        if (current == 6) {
            d.newState = QStringLiteral("5");
            break;
        }
        d.newState = QStringLiteral("2");
        d.startSound = true;
        d.message = warning(live::kDoorOpened);
        break;
    case AlarmCause::Both:
        // Both causes, already standing or acknowledged, leave the state as it is. From any other
        // state, 4 or 5 included, they stand again as an unacknowledged "3".
        if (current == 3 || current == 6)
            break;
        d.newState = QStringLiteral("3");
        d.startSound = true;
        d.message = warning(live::kDoorAndProjector);
        break;
    }
    return d;
}

// An already acknowledged "4" to "6", "0" or any other text gives nothing, so acknowledging twice
// stores nothing.
std::optional<QString> acknowledgedState(const QString& current)
{
    if (current == QLatin1String("1"))
        return QStringLiteral("4");
    if (current == QLatin1String("2"))
        return QStringLiteral("5");
    if (current == QLatin1String("3"))
        return QStringLiteral("6");
    return std::nullopt;
}

} // namespace torvel::link
