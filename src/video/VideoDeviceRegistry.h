#pragma once
// The registry of classrooms' video-voice modules: 50 slots of modules with up to 64
// channels each, kept in memory for the whole run and saved to "DeviceCfg.dat" in
// the data directory. Used on the user-interface thread only.

#include "video/VideoSdk.h"

#include <QHash>
#include <QList>
#include <QString>
#include <array>
#include <functional>


namespace torvel::video {

struct VideoChannel {
    int deviceSlot = -1;       // -1: free entry
    int chanIndex = 0;         // 0..63
    QString name;              // "Camera%d" / "IPCamera%d"
    int linkMode = 0;          // passed to the live-stream call
    int extra1 = 0;            // kept for the file
    int extra2 = 0;
    int playHandle = -1;       // -1: not playing
    bool recording = false;
    bool enabled = false;
    int ipKind = 0;            // IP channels: 6 online, 13 offline

    void clear();
};

struct VideoDevice {
    static constexpr int kChannels = 64;

    int index = 0;
    int loginHandle = -1;      // -1: not logged in
    QString nodeName;
    QString ip;
    int port = 0;
    QString user;
    QString password;
    QString serialNumber;
    QString multicastAddress;
    int deviceType = 0;
    int diskCount = 0;
    int channelCount = -1;     // -1: the slot is free
    int startChannel = 0;
    int alarmInCount = 0;
    int alarmOutCount = 0;
    int ipChannelCount = 0;
    int audioChannelCount = 0;
    std::array<VideoChannel, kChannels> channels;

    bool isFree() const { return channelCount == -1; }
    void clear(int slotIndex);
};

class VideoDeviceRegistry {
public:
    static constexpr int kSlots = 50;

    VideoDeviceRegistry();

    // The process-wide registry.
    static VideoDeviceRegistry& instance();

    VideoDevice& slot(int i) { return m_slots[size_t(i)]; }
    const VideoDevice& slot(int i) const { return m_slots[size_t(i)]; }
    static bool validSlot(int i) { return i >= 0 && i < kSlots; }

    using Done = std::function<void()>;
    using LoginResult = std::function<void(bool ok)>;

    // Logs the slot's module in unless it already is (then reads its multicast address and
    // channels); a failure is shown to the operator. `done` runs later, with the outcome,
    // while `context` (when given) exists. Calls for a slot whose login is under way wait
    // for that one.
    void EnsureLogin(int slot, QObject* context, LoginResult done);
    // Asks the module for its channel configuration and rebuilds the slot's channel list.
    void RefreshChannels(int slot, QObject* context, Done done);
    // Rebuilds the channel list from a channel configuration (nullptr: the module has no
    // IP-channel table).
    void ApplyChannels(int slot, const IpChannelConfig* config);
    // The first slot whose IP is this text, or -1.
    int FindSlotByIp(const QString& ip) const;
    // The first slot with no module, or -1.
    int FirstFreeSlot() const;

    // Fills a slot from a successful login (channels are left to RefreshChannels).
    void StoreLogin(int slot, int handle, const DeviceInfo& info, const QString& ip, int port, const QString& user,
                    const QString& password, const QString& nodeName);
    // Reads the module's network parameters and keeps the multicast address.
    void ReadMulticastAddress(int slot, QObject* context, Done done);
    // After a login: store it, read the multicast address, rebuild the channels, save the
    // file when `save` is set, then `done`.
    void CompleteLogin(int slot, int handle, const DeviceInfo& info, const QString& ip, int port, const QString& user,
                       const QString& password, const QString& nodeName, bool save, QObject* context, Done done);

    // "DeviceCfg.dat": read (created empty when missing) and written.
    void LoadDeviceFile();
    bool SaveDeviceFile() const;
    static QString deviceFilePath();

    void clear();

private:
    std::array<VideoDevice, kSlots> m_slots;
    QHash<int, QList<LoginResult>> m_loginsUnderWay;
};

// A diagnostic line about a module's failed call, on the debug output when the local
// settings ask for it.
void diagnostic(const VideoDevice& d, const QString& message, int error);

// Whether a classroom's module (its address in KONGZHI's computer_ip) is registered: the
// one answer that the registration menu, the module properties, the picture wall and the
// voice talk all give. Registered means a registry slot holds that address.
enum class ModuleState { None, Unregistered, Registered };
ModuleState moduleState(const QString& moduleIp, int* slot = nullptr);
// What the operator is told for a classroom without a registered module ("" when registered).
QString moduleStateText(ModuleState state);

// "dev%02d" of a slot number.
QString defaultNodeName(int slot);

} // namespace torvel::video
