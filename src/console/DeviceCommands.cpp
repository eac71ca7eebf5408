/*
 * Holds the fixed table of device-panel commands, one entry per control number, and the two ways
 * to read it. fixedCommands hands out the whole table as a span; findFixedCommand looks up one
 * control. Each entry carries the channel-1 and channel-2 codes for a 10-version controller, the
 * second code for a 09-version one, the log text with %1 for the classroom name, the log category,
 * and whether the list is re-rendered and the projector indicator started.
 */
#include "console/DeviceCommands.h"

#include "console/ControlIds.h"

namespace torvel::console {

namespace {
// The 09 code 0x12 serves several buttons; these codes are what the controllers expect.
constexpr FixedCommand kCommands[] = {
    {ctl::Desktop, 0x11, 0x21, 0x16, "向%1发送使用台式机命令", false, "taishiji", false},
    {ctl::Notebook, 0x12, 0x22, 0x15, "向%1发送使用笔记本命令", true, "bijiben", false},
    {ctl::DigitalVisualiser, 0x13, 0x23, 0x17, "向%1发送使用数字展台命令", false, "shuzizhantai", false},
    {ctl::VgaMedia, 0x14, 0x24, 0x12, "向%1发送使用VGA媒体命令", false, "meiti", false},
    {ctl::Dvd, 0x15, 0x25, 0x1B, "向%1发送使用影碟机命令", false, "yingdieji", false},
    {ctl::VideoRecorder, 0x16, 0x26, 0x12, "向%1发送使用录像机命令", false, "luxiangji", false},
    {ctl::AudioRecorder, 0x17, 0x27, 0x22, "向%1发送使用录音机命令", false, "luyinji", false},
    {ctl::Media, 0x18, 0x28, 0x19, "向%1发送使用媒体命令", false, "meiti", false},
    {ctl::AnalogueVisualiser, 0x19, 0x29, 0x1A, "向%1发送使用模拟展台命令", false, "monizhantai", false},
    {ctl::Video1, 0x1A, 0x2A, 0x12, "向%1发送使用AV媒体命令", false, "meiti", false},
    {ctl::Video2, 0x1B, 0x2B, 0x12, "向%1发送使用AV1命令", false, "meiti", false},
    {ctl::Video3, 0x1C, 0x2C, 0x12, "向%1发送使用AV2命令", false, "meiti", false},
    {ctl::ProjectorOn, 0x41, 0x45, 0x11, "向%1发送投影机开机命令", true, "touyingyi", true},
    {ctl::ProjectorOff, 0x42, 0x46, 0x14, "向%1发送投影机关机命令", true, "touyingyi", true},
    {ctl::ProjectorVga, 0x43, 0x47, 0x12, "向%1发送投影机切换到VGA命令", true, "touyingyi", true},
    {ctl::ProjectorVideo, 0x44, 0x48, 0x13, "向%1发送投影机切换到VIDEO命令", true, "touyingyi", true},
    {ctl::ScreenUp, 0x82, 0x84, 0x18, "向%1发送银幕升命令", true, "yinmu", false},
    {ctl::ScreenDown, 0x83, 0x85, 0x1C, "向%1发送银幕降命令", true, "yinmu", false},
    {ctl::ScreenPause, 0x8B, 0x8D, 0x12, "向%1发送银幕降命令", true, "yinmu", false},
    {ctl::CurtainOpen, 0x86, 0x86, 0x23, "向%1发送窗帘开命令", true, "chuanglian", false},
    {ctl::CurtainClose, 0x87, 0x87, 0x24, "向%1发送窗帘关命令", true, "chuanglian", false},
    {ctl::CurtainPause, 0x8A, 0x8A, 0x12, "向%1发送银幕降命令", true, "chuanglian", false},
    {ctl::Light1On, 0x71, 0x71, 0x25, "向%1发送灯光1开命令", true, "dengguang1", false},
    {ctl::Light1Off, 0x70, 0x70, 0x26, "向%1发送灯光1关命令", true, "dengguang1", false},
    {ctl::Light2On, 0x73, 0x73, 0x2A, "向%1发送灯光2开命令", true, "dengguang2", false},
    {ctl::Light2Off, 0x72, 0x72, 0x2B, "向%1发送灯光2关命令", true, "dengguang2", false},
    {ctl::Play, 0x52, 0x52, 0x32, "向%1发送PLAY命令", false, "anjian", false},
    {ctl::Pause, 0x53, 0x53, 0x33, "向%1发送暂停命令", false, "anjian", false},
    {ctl::Stop, 0x54, 0x54, 0x34, "向%1发送停止命令", false, "anjian", false},
    {ctl::Previous, 0x55, 0x55, 0x35, "向%1发送前翻命令", false, "anjian", false},
    {ctl::Next, 0x56, 0x56, 0x36, "向%1发送后翻命令", false, "anjian", false},
    {ctl::Rewind, 0x58, 0x58, 0x37, "向%1发送快退命令", false, "anjian", false},
    {ctl::FastForward, 0x57, 0x57, 0x38, "向%1发送快进命令", false, "anjian", false},
};
} // namespace

std::span<const FixedCommand> fixedCommands()
{
    // The span views the static array, so it stays valid for the whole run.
    return kCommands;
}

// Linear scan in table order; the first entry with that control number wins, and nullptr means the
// control has no fixed command, as for ctl::Classroom or ctl::ClassroomOn.
const FixedCommand* findFixedCommand(int control)
{
    // The pointer returned points into the static table and is never freed by the caller.
    for (const FixedCommand& c : kCommands)
        if (c.control == control)
            return &c;
    return nullptr;
}

} // namespace torvel::console
