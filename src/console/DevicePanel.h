#pragma once
// The device panel of the main window: a picture button per device, its command
// buttons and labels, each addressed by its control number. The panel shows exactly
// the controls that fit the selected classroom's stored state, and its toggle buttons
// remember the picture they show (on or off), which decides what a click sends.

#include "console/ClassroomRender.h"

#include <QHash>
#include <QToolButton>
#include <QWidget>

class QLabel;
class QGroupBox;

namespace torvel::console {

// Control numbers of the panel and of the system area.
namespace ctl {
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

enum class Picture { None, State1, State2 };

// A picture button with the pictures of state "1" and state "2" of its device.
class PictureButton : public QToolButton {
    Q_OBJECT
public:
    PictureButton(const QString& glyph1, const QString& glyph2, bool toned, const QString& tip, QWidget* parent);
    void setPicture(Picture p);
    Picture picture() const { return m_picture; }

private:
    QString m_glyph1, m_glyph2;
    bool m_toned;
    Picture m_picture = Picture::None;
};

class DevicePanel : public QWidget {
    Q_OBJECT
public:
    explicit DevicePanel(QWidget* parent = nullptr);

    // A control of the system area that the panel shows and hides too (the channel selector).
    void adoptControl(int id, QWidget* w);

    QWidget* control(int id) const { return m_controls.value(id); }
    PictureButton* pictureButton(int id) const;
    bool isShown(int id) const;   // shown within the panel (and its parent chain)

    // What the caller must do after an update.
    enum class Effect { None, CloseComputer };

    // The panel for a selected classroom, from its record and its rendered power state.
    // fromReport: the panel-only update after a report, which leaves an off classroom alone.
    Effect applyRecord(const KongzhiRecord& r, const QString& kaiji, bool fromReport = false);
    void hideAll();
    // The state every button shows when the window opens.
    void resetPictures();
    // The picture of a source button after a report names the source in use.
    void showSource(int buttonId);

signals:
    void controlClicked(int id);

private:
    void setShown(std::initializer_list<int> ids, bool shown);
    QToolButton* textButton(int id, const QString& text);
    PictureButton* picButton(int id, const QString& g1, const QString& g2, bool toned, const QString& tip);
    QLabel* label(int id, const QString& text);

    QHash<int, QWidget*> m_controls;
};

} // namespace torvel::console
