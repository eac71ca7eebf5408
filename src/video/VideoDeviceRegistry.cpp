/*
 * Keeps the registry's fixed array of module slots and moves it between memory, the modules and
 * the device file. A login goes through EnsureLogin, which keeps one attempt per slot and queues
 * its callers, then through CompleteLogin, which chains StoreLogin, ReadMulticastAddress and
 * RefreshChannels (feeding ApplyChannels) before an optional save. Each step continues only from
 * the previous one's completion, so the slot is filled before its channels are rebuilt.
 * SaveDeviceFile and LoadDeviceFile share one line-per-field layout of "$S" device records, each
 * followed by its "$C" channel records, and the free functions answer a classroom's module state
 * through FindSlotByIp.
 */
#include "video/VideoDeviceRegistry.h"

#include "data/Notices.h"
#include "data/Settings.h"
#include "video/LocalVideoSettings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextStream>

namespace torvel::video {

// Returns without output unless local settings enable debug output; the line gives a timestamp,
// the caller's text, the module's address and node name, and the error code with the backend's
// text for it.
void diagnostic(const VideoDevice& d, const QString& message, int error)
{
    if (!localVideoSettings().debugOutput)
        return;
    qDebug("%s FAIL %s [%s]-[%s] err[%d:%s]",
           qPrintable(QDateTime::currentDateTime().toString(QStringLiteral("yy-MM-dd HH:mm:ss"))),
           qPrintable(message), qPrintable(d.ip), qPrintable(d.nodeName), error,
           qPrintable(videoSdk().ErrorText(error)));
}

// Assigning a fresh default resets every field, so deviceSlot is -1 again and the entry counts as
// free.
void VideoChannel::clear() { *this = VideoChannel(); }

void VideoDevice::clear(int slotIndex)
{
    *this = VideoDevice();
    // After the reset channelCount is -1, so isFree() holds; only the slot number is put back, so
    // a free slot still knows its position.
    index = slotIndex;
}

// Pads to two digits with zeros: slot 7 gives "dev07", slot 12 gives "dev12".
QString defaultNodeName(int slot) { return QStringLiteral("dev%1").arg(slot, 2, 10, QLatin1Char('0')); }

VideoDeviceRegistry::VideoDeviceRegistry() { clear(); }

VideoDeviceRegistry& VideoDeviceRegistry::instance()
{
    // Built on first use and kept for the rest of the run.
    static VideoDeviceRegistry r;
    return r;
}

void VideoDeviceRegistry::clear()
{
    // Every slot is freed but keeps its own index.
    for (int i = 0; i < kSlots; ++i)
        m_slots[size_t(i)].clear(i);
}

// The text is compared exactly. A free slot has an empty ip, so an empty argument would find the
// first free slot; moduleState asks only with non-empty, trimmed text.
int VideoDeviceRegistry::FindSlotByIp(const QString& ip) const
{
    for (int i = 0; i < kSlots; ++i)
        if (m_slots[size_t(i)].ip == ip)
            return i;
    return -1;
}

// Free means channelCount is -1, as set by clear() or never filled by a login or the file.
int VideoDeviceRegistry::FirstFreeSlot() const
{
    for (int i = 0; i < kSlots; ++i)
        if (m_slots[size_t(i)].isFree())
            return i;
    return -1;
}

// Only login facts and credentials are written; the channel array and multicast address keep their
// previous values until the later steps of CompleteLogin.
void VideoDeviceRegistry::StoreLogin(int i, int handle, const DeviceInfo& info, const QString& ip, int port,
                                     const QString& user, const QString& password, const QString& nodeName)
{
    VideoDevice& d = slot(i);
    d.index = i;
    d.loginHandle = handle;
    d.serialNumber = info.serialNumber;
    d.deviceType = info.deviceType;
    d.diskCount = info.diskCount;
    d.channelCount = info.channelCount;
    d.startChannel = info.startChannel;
    d.alarmInCount = info.alarmInCount;
    d.alarmOutCount = info.alarmOutCount;
    d.ipChannelCount = info.ipChannelCount;
    d.audioChannelCount = info.audioChannelCount;
    d.ip = ip;
    d.port = port;
    d.user = user;
    d.password = password;
    d.nodeName = nodeName;
}

void VideoDeviceRegistry::ReadMulticastAddress(int i, QObject* context, Done done)
{
    // On error the old multicast address stays and a diagnostic is logged; done runs either way,
    // so a failed read never stops the chain in CompleteLogin.
    videoSdk().GetNetworkParams(slot(i).loginHandle, context, [this, i, done](int error, const NetworkParams& p) {
        VideoDevice& d = slot(i);
        if (error)
            diagnostic(d, QStringLiteral("NET_DVR_GET_NETCFG_V30"), error);
        else
            d.multicastAddress = p.multicastAddress;
        if (done)
            done();
    });
}

void VideoDeviceRegistry::CompleteLogin(int i, int handle, const DeviceInfo& info, const QString& ip, int port,
                                        const QString& user, const QString& password, const QString& nodeName,
                                        bool save, QObject* context, Done done)
{
    // A different handle already held by the slot is logged out, since StoreLogin overwrites it
    // and it could not be released afterwards; the same handle is left alone.
    const int previous = slot(i).loginHandle;
    if (previous >= 0 && previous != handle)
        videoSdk().Logout(previous);
    StoreLogin(i, handle, info, ip, port, user, password, nodeName);
    // The order is multicast read, then channel refresh, then the save, so a saved file already
    // holds the new address and channels.
    ReadMulticastAddress(i, context, [this, i, context, save, done] {
        RefreshChannels(i, context, [this, save, done] {
            if (save)
                SaveDeviceFile();
            if (done)
                done();
        });
    });
}

void VideoDeviceRegistry::EnsureLogin(int i, QObject* context, LoginResult doneRaw)
{
    QPointer<QObject> alive(context);
    const bool hasContext = context != nullptr;
    // The caller's result runs only if one was given and, when a context was passed, only while
    // that context still exists; without a context it always runs.
    LoginResult done = [alive, hasContext, doneRaw](bool ok) {
        if (doneRaw && (!hasContext || alive))
            doneRaw(ok);
    };
    if (!validSlot(i)) {
        // A zero-delay timer delivers the answer later, never inside this call, just as a real
        // login would.
        QTimer::singleShot(0, [done] { done(false); });
        return;
    }
    if (slot(i).loginHandle >= 0) {
        QTimer::singleShot(0, [done] { done(true); });
        return;
    }
    auto waiting = m_loginsUnderWay.find(i);
    // A call for a slot whose login is pending joins its waiters, so only one Login is sent per
    // slot.
    if (waiting != m_loginsUnderWay.end()) {
        waiting->append(done);
        return;
    }
    // The entry exists before Login is issued, so any call made in between waits on this attempt.
    m_loginsUnderWay.insert(i, {done});
    auto finish = [this, i](bool ok) {
        // take() removes the entry before the waiters run, so a waiter that calls EnsureLogin
        // again sees the new handle or starts a fresh attempt instead of joining a list being
        // drained.
        const QList<LoginResult> waiters = m_loginsUnderWay.take(i);
        for (const LoginResult& w : waiters)
            w(ok);
    };
    const VideoDevice& d = slot(i);
    videoSdk().Login(d.ip, d.port, d.user, d.password, nullptr,
                     [this, i, finish](int handle, int error, const DeviceInfo& info) {
                         if (handle < 0) {
                             // All waiters get false and the slot stays logged out.
                             warn(loginFailureText(error));
                             return finish(false);
                         }
                         const VideoDevice& d = slot(i);
                         // The slot is read again at completion time, and its stored values go to
                         // CompleteLogin without saving the file.
                         CompleteLogin(i, handle, info, d.ip, d.port, d.user, d.password, d.nodeName, false, nullptr,
                                       [finish] { finish(true); });
                     });
}

void VideoDeviceRegistry::RefreshChannels(int i, QObject* context, Done done)
{
    if (!validSlot(i)) {
        // No module is asked, but done still runs later, on the context or else the application
        // object, so callers can chain on it either way.
        if (done)
            QTimer::singleShot(0, context ? context : QCoreApplication::instance(), done);
        return;
    }
    videoSdk().GetIpChannelConfig(slot(i).loginHandle, context,
                                  [this, i, done](int error, const IpChannelConfig& cfg) {
                                      // A failed query passes nullptr, so the rebuild falls back
                                      // to the analogue channel count alone.
                                      ApplyChannels(i, error ? nullptr : &cfg);
                                      if (done)
                                          done();
                                  });
}

void VideoDeviceRegistry::ApplyChannels(int i, const IpChannelConfig* config)
{
    if (!validSlot(i))
        return;
    VideoDevice& d = slot(i);
    const bool haveIp = config != nullptr;
    // All 64 entries are rebuilt. Without a config, entries below channelCount become cameras
    // numbered from startChannel. With one, entries 0..31 must be under channelCount and enabled,
    // and entries 32..63 map to the 32 IP devices and are kept when present. With startChannel 1,
    // entry 2 is "Camera3" and entry 33 is "IPCamera2".
    for (int c = 0; c < VideoDevice::kChannels; ++c) {
        VideoChannel& ch = d.channels[size_t(c)];
        // A channel that is playing or recording keeps its handle across the rebuild.
        const int playHandle = ch.playHandle;
        const bool recording = ch.recording;
        bool used = false;
        if (!haveIp) {
            if (c < d.channelCount) {
                ch.name = QStringLiteral("Camera%1").arg(c + d.startChannel);
                used = true;
            }
        } else if (c < 32) {
            if (c < d.channelCount && config->analogEnabled[size_t(c)]) {
                ch.name = QStringLiteral("Camera%1").arg(c + d.startChannel);
                used = true;
            }
        } else if (config->ipPresent[size_t(c - 32)]) {
            ch.name = QStringLiteral("IPCamera%1").arg(c + d.startChannel - 32);
            ch.ipKind = config->ipOnline[size_t(c - 32)] ? 6 : 13;
            used = true;
        }
        if (used) {
            ch.deviceSlot = i;
            ch.chanIndex = c;
            ch.enabled = true;
            ch.playHandle = playHandle;
            ch.recording = recording;
        } else {
            // An unused entry is reset to its defaults, including deviceSlot -1.
            ch.clear();
        }
    }
}

// The path is asked from the application settings on every call.
QString VideoDeviceRegistry::deviceFilePath() { return appSettings().filePath(QStringLiteral("DeviceCfg.dat")); }

bool VideoDeviceRegistry::SaveDeviceFile() const
{
    // Each value takes its own CRLF-terminated line, in the fixed order LoadDeviceFile reads back,
    // so a new field must be added to both in step. Login handle, audio channel count, play
    // handle, recording state and ipKind are not written.
    QString out;
    auto line = [&out](const QString& v) { out += v + QStringLiteral("\r\n"); };
    auto num = [&line](int v) { line(QString::number(v)); };
    for (int i = 0; i < kSlots; ++i) {
        const VideoDevice& d = m_slots[size_t(i)];
        if (d.isFree())
            continue;
        line(QStringLiteral("$S"));
        num(i);
        line(d.serialNumber);
        num(d.channelCount);
        num(d.startChannel);
        num(d.alarmInCount);
        num(d.alarmOutCount);
        num(d.ipChannelCount);
        line(d.nodeName);
        num(d.deviceType);
        num(d.diskCount);
        line(d.user);
        line(d.password);
        line(d.ip);
        line(d.multicastAddress);
        num(d.port);
        for (int c = 0; c < VideoDevice::kChannels; ++c) {
            const VideoChannel& ch = d.channels[size_t(c)];
            if (ch.deviceSlot == -1)
                continue;
            line(QStringLiteral("$C"));
            num(i);
            num(c);
            num(ch.deviceSlot);
            num(ch.chanIndex);
            line(ch.name);
            num(ch.linkMode);
            num(ch.extra1);
            num(ch.extra2);
            num(ch.enabled ? 1 : 0);
        }
    }
    // The file holds module passwords: written whole or not at all, readable by the owner only.
    QSaveFile f(deviceFilePath());
    // If the file cannot be opened nothing is written and false is returned; commit() replaces the
    // old file only when every write succeeded.
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(out.toUtf8());
    return f.commit();
}

void VideoDeviceRegistry::LoadDeviceFile()
{
    // Slots that the file does not mention stay free.
    clear();
    QFile f(deviceFilePath());
    // A missing file is created empty with owner-only permissions, and all slots stay free.
    if (!f.exists()) {
        if (f.open(QIODevice::WriteOnly)) {
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            f.close();
        }
        return;
    }
    if (!f.open(QIODevice::ReadOnly))
        return;
    // Splitting on an optional CR reads both CRLF and LF files; the final line break leaves an
    // empty last element.
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QRegularExpression(QStringLiteral("\r?\n")));
    int pos = 0;
    // Reading past the end gives empty text, which nextInt turns into 0, so a truncated record
    // ends in empty and zero fields.
    auto next = [&]() { return pos < lines.size() ? lines[pos++] : QString(); };
    auto nextInt = [&]() { return next().trimmed().toInt(); };
    while (pos < lines.size()) {
        const QString tag = next();
        // Ends on the empty element left after the final line break.
        if (tag.trimmed().isEmpty() && pos >= lines.size())
            break;
        if (tag == QLatin1String("$S")) {
            const int i = nextInt();
            VideoDevice d;
            d.index = i;
            d.serialNumber = next();
            d.channelCount = nextInt();
            d.startChannel = nextInt();
            d.alarmInCount = nextInt();
            d.alarmOutCount = nextInt();
            d.ipChannelCount = nextInt();
            d.nodeName = next();
            d.deviceType = nextInt();
            d.diskCount = nextInt();
            d.user = next();
            d.password = next();
            d.ip = next();
            d.multicastAddress = next();
            d.port = nextInt();
            // An out-of-range record is still read to its end, so the position stays in step, and
            // is then dropped. Assigning a whole device also resets its channels, so a slot's "$S"
            // must come before its "$C" records, as SaveDeviceFile writes them.
            if (validSlot(i))
                m_slots[size_t(i)] = d;
        } else {
            // Any other line starts a channel record.
            const int i = nextInt();
            const int c = nextInt();
            VideoChannel ch;
            ch.deviceSlot = nextInt();
            ch.chanIndex = nextInt();
            ch.name = next();
            ch.linkMode = nextInt();
            ch.extra1 = nextInt();
            ch.extra2 = nextInt();
            ch.enabled = nextInt() != 0;
            // The record goes wherever its own slot and channel numbers point, whether or not a
            // "$S" record for that slot came first.
            if (validSlot(i) && c >= 0 && c < VideoDevice::kChannels)
                m_slots[size_t(i)].channels[size_t(c)] = ch;
        }
    }
}

ModuleState moduleState(const QString& moduleIp, int* slot)
{
    // Both the check and the lookup use the trimmed text, and *slot gets -1 even for an empty
    // address.
    const int found = moduleIp.trimmed().isEmpty() ? -1 : VideoDeviceRegistry::instance().FindSlotByIp(moduleIp.trimmed());
    if (slot)
        *slot = found;
    if (moduleIp.trimmed().isEmpty())
        return ModuleState::None;
    return found >= 0 ? ModuleState::Registered : ModuleState::Unregistered;
}

QString moduleStateText(ModuleState state)
{
    switch (state) {
    case ModuleState::None: return QStringLiteral("该教室无视频语音对讲模块");
    case ModuleState::Unregistered: return QStringLiteral("请重新注册视频语音模块！");
    case ModuleState::Registered: break;
    }
    return QString();
}

} // namespace torvel::video
