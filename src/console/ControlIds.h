/*
 * Gives each widget of the device panel and of the system area a fixed number. The panel files its
 * widgets under these numbers and reports clicks with them, and the command table matches its
 * entries against them, so both sides must use the same values.
 */
#pragma once

namespace torvel::console {

// Control numbers of the panel and of the system area.
namespace ctl {
// The values must stay distinct: DevicePanel keeps its widgets in a hash keyed by them, and a
// repeated number would replace the widget filed first.
enum : int {
    Desktop = 1005, Notebook = 1006, DigitalVisualiser = 1007, Dvd = 1008, VideoRecorder = 1009,
    AudioRecorder = 1010, Media = 1011, AnalogueVisualiser = 1012, Classroom = 1013, Projector = 1015,
    Screen = 1020, Curtain = 1021, Light1 = 1022, Light2 = 1023, AllOn = 1026, AllOff = 1027,
    ProjectorIndicator = 1029, Video1 = 1030, Play = 1031, Stop = 1032, Previous = 1033, Next = 1034,
    Rewind = 1035, FastForward = 1036, Pause = 1037, ClassroomOn = 1038, CurtainClose = 1039,
    Light1On = 1040, Light2On = 1041, ScreenUp = 1042, CurtainOpen = 1043, VgaMedia = 1045,
    ProjectorOn = 1046, ProjectorOff = 1047, ProjectorVga = 1048, ProjectorVideo = 1049, ClassroomOff = 1050,
    ScreenDown = 1051, Light1Off = 1052, Light2Off = 1053, Video2 = 1054, Video3 = 1055, ScreenPause = 1056,
    CurtainPause = 1057, ProjectorLabel = 1125, ControlGroup = 1126, ClassroomLabel = 1127, DvdLabel = 1128,
    MediaLabel = 1129, VideoGroup = 1130, VgaGroup = 1131, DesktopLabel = 1132, ScreenLabel = 1135,
    CurtainLabel = 1136, Light1Label = 1137, Light2Label = 1138, VideoRecorderLabel = 1139,
    AudioRecorderLabel = 1140, AnalogueLabel = 1141, NotebookLabel = 1142, DigitalLabel = 1143,
    VgaMediaLabel = 1145, Video1Label = 1146, Video2Label = 1147, Video3Label = 1148, Channel = 1180,
    Unlock = 1218,
};
}

} // namespace torvel::console
