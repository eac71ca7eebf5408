/*
 * Builds the device panel once, in its constructor, as a fixed tree of widgets: the classroom
 * power group, a grid with one row per device, the VGA and video source groups and a row of
 * transport keys. Each widget is filed in m_controls under its control number, each button reports
 * clicks as controlClicked(id), and each widget keeps its layout slot when hidden. The panel
 * starts with its pictures off and its controls hidden; applyRecord then reveals what a
 * classroom's record calls for, and showSource repaints the source buttons.
 */
#include "console/DevicePanel.h"

#include "console/ConsoleIcons.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <vector>

namespace torvel::console {

namespace {
// The icon size set on every picture button; the pictures themselves are drawn at 64 pixels and
// scaled down to it.
constexpr int kPicture = 36;   // device picture size in pixels
constexpr int kSource = 32;    // source button picture size

// With the size kept while hidden, the layout holds a hidden control's slot, so showing or hiding
// one device's buttons never shifts the others.
void keepPlace(QWidget* w)
{
    QSizePolicy sp = w->sizePolicy();
    sp.setRetainSizeWhenHidden(true);
    w->setSizePolicy(sp);
}

// Controls of the classroom area.
constexpr int kClassroomControls[] = {ctl::Classroom, ctl::ClassroomOn, ctl::ClassroomOff, ctl::Unlock,
                                      ctl::ControlGroup, ctl::ClassroomLabel};
// Labels and group boxes of the device area.
constexpr int kDeviceLabels[] = {ctl::ProjectorLabel, ctl::ScreenLabel, ctl::CurtainLabel, ctl::Light1Label,
                                 ctl::Light2Label, ctl::VgaGroup, ctl::VideoGroup, ctl::DesktopLabel,
                                 ctl::NotebookLabel, ctl::DigitalLabel, ctl::VgaMediaLabel, ctl::DvdLabel,
                                 ctl::VideoRecorderLabel, ctl::AudioRecorderLabel, ctl::MediaLabel,
                                 ctl::AnalogueLabel, ctl::Video1Label, ctl::Video2Label, ctl::Video3Label};
// Shown only when a recorder source is fitted; in this file only hideAll hides them again.
constexpr int kTransport[] = {ctl::Play, ctl::Pause, ctl::Stop, ctl::Previous, ctl::Next, ctl::Rewind,
                              ctl::FastForward};
// The buttons showSource switches among, one lit and the rest off.
constexpr int kSourceButtons[] = {ctl::Desktop, ctl::Notebook, ctl::DigitalVisualiser, ctl::VgaMedia,
                                  ctl::Dvd, ctl::VideoRecorder, ctl::AudioRecorder, ctl::Media,
                                  ctl::AnalogueVisualiser, ctl::Video1, ctl::Video2, ctl::Video3};
} // namespace

// Untoned buttons get their neutral picture of glyph1 here and keep it; toned buttons stay blank
// until setPicture gives them a state.
PictureButton::PictureButton(const QString& glyph1, const QString& glyph2, bool toned, const QString& tip,
                             QWidget* parent)
    : QToolButton(parent), m_glyph1(glyph1), m_glyph2(glyph2), m_toned(toned)
{
    setToolTip(tip);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    if (!toned)
        setIcon(devicePicture(glyph1, PictureTone::Neutral, 64));
}

// The state is recorded even on untoned buttons, so picture() reports the last state asked for;
// only toned buttons change icon: State1 shows glyph1 lit, State2 shows glyph2 grey, None clears
// it.
void PictureButton::setPicture(Picture p)
{
    m_picture = p;
    if (!m_toned)
        return;
    if (p == Picture::State1)
        setIcon(devicePicture(m_glyph1, PictureTone::On, 64));
    else if (p == Picture::State2)
        setIcon(devicePicture(m_glyph2, PictureTone::Off, 64));
    else
        setIcon(QIcon());
}

DevicePanel::DevicePanel(QWidget* parent) : QWidget(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(6);

    // Classroom power.
    auto* room = new QGroupBox(QStringLiteral("控制面板"), this);
    keepPlace(room);
    // The group box is filed too, so the classroom area can be shown and hidden as one number.
    m_controls.insert(ctl::ControlGroup, room);
    auto* roomRow = new QHBoxLayout(room);
    roomRow->addWidget(label(ctl::ClassroomLabel, QStringLiteral("教  室")));
    auto* roomPic = picButton(ctl::Classroom, QStringLiteral("classroom"), QStringLiteral("classroom"), true,
                              QStringLiteral("教室电源"));
    // The classroom picture is drawn 6 pixels larger than the other device pictures, 42 instead of
    // 36.
    roomPic->setIconSize(QSize(kPicture + 6, kPicture + 6));
    roomRow->addWidget(roomPic);
    roomRow->addWidget(textButton(ctl::ClassroomOn, QStringLiteral("开")));
    roomRow->addWidget(textButton(ctl::ClassroomOff, QStringLiteral("关")));
    auto* unlock = textButton(ctl::Unlock, QStringLiteral("开锁"));
    unlock->setIcon(devicePicture(QStringLiteral("lock"), PictureTone::Neutral, 32));
    unlock->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    roomRow->addWidget(unlock);
    roomRow->addStretch();
    outer->addWidget(room);

    // One row per device: label, picture, commands.
    auto* devices = new QGridLayout;
    devices->setHorizontalSpacing(4);
    devices->setVerticalSpacing(2);
    // Grid row counter shared by deviceRow and the indicator, which takes its own row between the
    // projector and the screen.
    int line = 0;
    // Puts the label in column 0, the picture in column 1 and the command widgets from column 2
    // on, then moves to the next row.
    auto deviceRow = [&](int labelId, const QString& text, PictureButton* pic, std::initializer_list<QWidget*> cmds) {
        devices->addWidget(label(labelId, text), line, 0);
        devices->addWidget(pic, line, 1);
        int col = 2;
        for (QWidget* w : cmds)
            devices->addWidget(w, line, col++);
        ++line;
    };
    deviceRow(ctl::ProjectorLabel, QStringLiteral("投影机"),
              picButton(ctl::Projector, QStringLiteral("projector"), QStringLiteral("projector"), true,
                        QStringLiteral("投影机")),
              {textButton(ctl::ProjectorOn, QStringLiteral("开")), textButton(ctl::ProjectorOff, QStringLiteral("关")),
               textButton(ctl::ProjectorVga, QStringLiteral("VGA")),
               textButton(ctl::ProjectorVideo, QStringLiteral("VIDEO"))});
    auto* indicator = new QLabel(QStringLiteral("正在向投影机发码"), this);
    indicator->setStyleSheet(QStringLiteral("color:#b45f06; font-weight:bold;"));
    // It is not clickable and hideAll skips it, so it hides only when the code that shows it hides
    // it again; keepPlace stops its row collapsing meanwhile.
    indicator->hide();
    keepPlace(indicator);
    m_controls.insert(ctl::ProjectorIndicator, indicator);
    // It spans columns 1 to 5, the width of the projector's picture and its four commands.
    devices->addWidget(indicator, line++, 1, 1, 5);
    deviceRow(ctl::ScreenLabel, QStringLiteral("银  幕"),
              picButton(ctl::Screen, QStringLiteral("screen-down"), QStringLiteral("screen-up"), true,
                        QStringLiteral("银幕")),
              {textButton(ctl::ScreenUp, QStringLiteral("升")), textButton(ctl::ScreenDown, QStringLiteral("降")),
               textButton(ctl::ScreenPause, QStringLiteral("暂停"))});
    // The curtain's open and close buttons are untoned picture buttons, so they always show their
    // neutral picture.
    deviceRow(ctl::CurtainLabel, QStringLiteral("窗  帘"),
              picButton(ctl::Curtain, QStringLiteral("curtain-open"), QStringLiteral("curtain-closed"), true,
                        QStringLiteral("窗帘")),
              {picButton(ctl::CurtainOpen, QStringLiteral("curtain-open"), {}, false, QStringLiteral("窗帘开")),
               picButton(ctl::CurtainClose, QStringLiteral("curtain-closed"), {}, false, QStringLiteral("窗帘关")),
               textButton(ctl::CurtainPause, QStringLiteral("暂停"))});
    deviceRow(ctl::Light1Label, QStringLiteral("灯 光1"),
              picButton(ctl::Light1, QStringLiteral("light"), QStringLiteral("light"), true, QStringLiteral("灯光1")),
              {textButton(ctl::Light1On, QStringLiteral("开")), textButton(ctl::Light1Off, QStringLiteral("关"))});
    deviceRow(ctl::Light2Label, QStringLiteral("灯 光2"),
              picButton(ctl::Light2, QStringLiteral("light"), QStringLiteral("light"), true, QStringLiteral("灯光2")),
              {textButton(ctl::Light2On, QStringLiteral("开")), textButton(ctl::Light2Off, QStringLiteral("关"))});
    // Column 6 is the first one no row uses, so extra width goes there and the device columns stay
    // packed on the left.
    devices->setColumnStretch(6, 1);
    outer->addLayout(devices);

    // Signal sources: a picture over its label, four to a row.
    auto sourceGroup = [&](int groupId, const QString& title,
                           std::initializer_list<std::tuple<int, int, const char*, const char*>> items) {
        auto* box = new QGroupBox(title, this);
        keepPlace(box);
        m_controls.insert(groupId, box);
        auto* grid = new QGridLayout(box);
        grid->setSpacing(2);
        // Items fill a four-column grid two rows at a time, picture above label: the sixth item (i
        // = 5) goes to row 2, column 1, and its label to row 3.
        int i = 0;
        for (auto [buttonId, labelId, glyph, text] : items) {
            // One glyph serves both states, so a source's on and off pictures differ only in tone;
            // the tooltip is trimmed while the label keeps the text as given.
            auto* b = picButton(buttonId, QString::fromLatin1(glyph), QString::fromLatin1(glyph), true,
                                QString::fromUtf8(text).trimmed());
            b->setIconSize(QSize(kSource, kSource));
            auto* l = label(labelId, QString::fromUtf8(text));
            l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            grid->addWidget(b, (i / 4) * 2, i % 4, Qt::AlignHCenter);
            grid->addWidget(l, (i / 4) * 2 + 1, i % 4);
            ++i;
        }
        outer->addWidget(box);
    };
    sourceGroup(ctl::VgaGroup, QStringLiteral("VGA"),
                {{ctl::Desktop, ctl::DesktopLabel, "desktop", "台式机"},
                 {ctl::Notebook, ctl::NotebookLabel, "notebook", "笔记本"},
                 {ctl::DigitalVisualiser, ctl::DigitalLabel, "visualiser", "数字展台"},
                 {ctl::VgaMedia, ctl::VgaMediaLabel, "vga", "VGA媒体"}});
    sourceGroup(ctl::VideoGroup, QStringLiteral("视频"),
                {{ctl::Dvd, ctl::DvdLabel, "dvd", " 影碟机"},
                 {ctl::VideoRecorder, ctl::VideoRecorderLabel, "recorder", "录像机"},
                 {ctl::AudioRecorder, ctl::AudioRecorderLabel, "audio", "录音机"},
                 {ctl::Media, ctl::MediaLabel, "media", "媒体"},
                 {ctl::AnalogueVisualiser, ctl::AnalogueLabel, "visualiser", "模拟展台"},
                 {ctl::Video1, ctl::Video1Label, "av", "视频1"},
                 {ctl::Video2, ctl::Video2Label, "av", "视频2"},
                 {ctl::Video3, ctl::Video3Label, "av", "视频3"}});

    // Tape transport.
    auto* transport = new QHBoxLayout;
    transport->setSpacing(2);
    // Listed in the row's left-to-right order, which differs from kTransport's order; applyRecord
    // uses kTransport only as a set.
    const std::tuple<int, const char*, const char*> keys[] = {
        {ctl::Previous, "previous", "前翻"}, {ctl::Rewind, "rewind", "快退"}, {ctl::Play, "play", "PLAY"},
        {ctl::Pause, "pause", "暂停"},       {ctl::Stop, "stop", "停止"},     {ctl::FastForward, "forward", "快进"},
        {ctl::Next, "next", "后翻"}};
    for (auto [id, glyph, tip] : keys) {
        auto* b = picButton(id, QString::fromLatin1(glyph), {}, false, QString::fromUtf8(tip));
        b->setIconSize(QSize(26, 26));
        transport->addWidget(b);
    }
    transport->addStretch();
    outer->addLayout(transport);
    outer->addStretch();

    // Runs after every button exists, since it walks m_controls; it gives each toned button its
    // grey state-2 picture.
    resetPictures();
    hideAll();
}

QToolButton* DevicePanel::textButton(int id, const QString& text)
{
    auto* b = new QToolButton(this);
    b->setText(text);
    b->setMinimumSize(40, 30);
    b->setCursor(Qt::PointingHandCursor);
    keepPlace(b);
    m_controls.insert(id, b);
    // The panel is the connection's context, so the connection ends with the panel; each button's
    // id is captured by value.
    connect(b, &QToolButton::clicked, this, [this, id] { emit controlClicked(id); });
    return b;
}

PictureButton* DevicePanel::picButton(int id, const QString& g1, const QString& g2, bool toned, const QString& tip)
{
    auto* b = new PictureButton(g1, g2, toned, tip, this);
    b->setIconSize(QSize(kPicture, kPicture));
    keepPlace(b);
    m_controls.insert(id, b);
    connect(b, &QToolButton::clicked, this, [this, id] { emit controlClicked(id); });
    return b;
}

// Labels are filed like buttons, so applyRecord can show and hide them by number, but they emit
// nothing.
QLabel* DevicePanel::label(int id, const QString& text)
{
    auto* l = new QLabel(text, this);
    keepPlace(l);
    m_controls.insert(id, l);
    return l;
}

void DevicePanel::adoptControl(int id, QWidget* w)
{
    // Shown and hidden with the panel, it keeps its place wherever it stands.
    keepPlace(w);
    m_controls.insert(id, w);
}

PictureButton* DevicePanel::pictureButton(int id) const
{
    // nullptr when the number is not filed or its widget is not a PictureButton, e.g. a text
    // button such as ctl::ProjectorOn.
    return qobject_cast<PictureButton*>(m_controls.value(id));
}

bool DevicePanel::isShown(int id) const
{
    QWidget* w = m_controls.value(id);
    if (!w)
        return false;
    // A control of the panel counts when it and its group are not hidden; adopted controls
    // of the system area are judged on their own.
    return isAncestorOf(w) ? w->isVisibleTo(this) : !w->isHidden();
}

void DevicePanel::setShown(std::initializer_list<int> ids, bool shown)
{
    for (int id : ids)
        if (QWidget* w = m_controls.value(id))
            w->setVisible(shown);
}

void DevicePanel::hideAll()
{
    // This also hides adopted controls such as the channel selector, which sit outside the panel's
    // own widgets.
    for (auto it = m_controls.cbegin(); it != m_controls.cend(); ++it)
        if (it.key() != ctl::ProjectorIndicator)
            it.value()->setVisible(false);
}

void DevicePanel::resetPictures()
{
    // Widgets that are not PictureButtons are skipped; untoned ones only record State2 and keep
    // their neutral icon.
    for (auto it = m_controls.cbegin(); it != m_controls.cend(); ++it)
        if (auto* b = qobject_cast<PictureButton*>(it.value()))
            b->setPicture(Picture::State2);
}

void DevicePanel::showSource(int buttonId)
{
    // A number outside the list turns every source off; showSource(ctl::Dvd) lights the DVD
    // picture and greys the other eleven.
    for (int id : kSourceButtons)
        if (PictureButton* b = pictureButton(id))
            b->setPicture(id == buttonId ? Picture::State1 : Picture::State2);
}

// The rendered kaiji picks the case: "2" hides all, "0" shows the classroom area off, "1" shows
// the area on plus the devices and sources the record lists, and any other text changes nothing.
void DevicePanel::applyRecord(const KongzhiRecord& r, const QString& kaiji, bool fromReport)
{
    auto showClassroom = [this](bool shown) {
        for (int id : kClassroomControls)
            setShown({id}, shown);
    };
    // The classroom power controls go too, so an unlinked controller leaves nothing to click.
    if (kaiji == QLatin1String("2")) {
        hideAll();
        return;
    }
    if (kaiji == QLatin1String("0")) {
        // An off classroom named by a report keeps the panel as it was; only a call with
        // fromReport false redraws it.
        if (fromReport)
            return;
        hideAll();
        showClassroom(true);
        pictureButton(ctl::Classroom)->setPicture(Picture::State2);
        return;
    }
    if (kaiji != QLatin1String("1"))
        return;

    // No hideAll first: controls shown for an earlier record stay shown unless this record's
    // states hide them.
    showClassroom(true);
    pictureButton(ctl::Classroom)->setPicture(Picture::State1);
    for (int id : kDeviceLabels)
        setShown({id}, true);
    // These sources are not in the sources table below, so they are shown for every record with
    // kaiji "1".
    setShown({ctl::Channel, ctl::VgaMedia, ctl::Video1, ctl::Video2, ctl::Video3}, true);

    // Only the exact texts "0", "1" and "2" count; anything else, an empty field included, is -1
    // and leaves that control's visibility and picture as they were.
    auto state = [&](int field) -> int {
        const QString& s = r[field];
        return s == QLatin1String("0") ? 0 : s == QLatin1String("1") ? 1 : s == QLatin1String("2") ? 2 : -1;
    };
    auto picture = [this](int id, int st) {
        pictureButton(id)->setPicture(st == 1 ? Picture::State1 : Picture::State2);
    };
    // Devices with their own command buttons.
    struct Device {
        int field, button;
        std::vector<int> with;
        // Whether the picture and buttons stay shown when the field is "0"; only the curtain sets
        // it.
        bool keepWhenUnfitted;
    };
    const Device devices[] = {
        {kz::yinmu, ctl::Screen, {ctl::ScreenUp, ctl::ScreenDown, ctl::ScreenPause}, false},
        {kz::tou, ctl::Projector, {ctl::ProjectorOn, ctl::ProjectorOff, ctl::ProjectorVga, ctl::ProjectorVideo}, false},
        {kz::chuanglian, ctl::Curtain, {ctl::CurtainOpen, ctl::CurtainClose, ctl::CurtainPause}, true},
        {kz::dengguang1, ctl::Light1, {ctl::Light1On, ctl::Light1Off}, false},
        {kz::dengguang2, ctl::Light2, {ctl::Light2On, ctl::Light2Off}, false},
    };
    // For instance, chuanglian "0" keeps the curtain picture, showing whatever state it last had,
    // and its three buttons, while yinmu "0" hides the screen picture and its buttons.
    for (const Device& d : devices) {
        const int st = state(d.field);
        if (st == 1 || st == 2) {
            picture(d.button, st);
            setShown({d.button}, true);
            for (int id : d.with)
                setShown({id}, true);
        } else if (st == 0) {
            // A curtain that reports nothing keeps its buttons and its picture.
            setShown({d.button}, d.keepWhenUnfitted);
            for (int id : d.with)
                setShown({id}, d.keepWhenUnfitted);
        }
    }
    // Sources: a fitted source shows its group; recorders bring the transport keys.
    struct Source {
        int field, button;
        bool video, transport;
    };
    const Source sources[] = {
        {kz::video, ctl::Dvd, true, false},          {kz::luxiang, ctl::VideoRecorder, true, true},
        {kz::luyin, ctl::AudioRecorder, true, true}, {kz::meiti, ctl::Media, true, false},
        {kz::moni, ctl::AnalogueVisualiser, true, false}, {kz::note, ctl::Notebook, false, false},
        {kz::tai, ctl::Desktop, false, false},       {kz::shuzi, ctl::DigitalVisualiser, false, false},
    };
    // Unlike devices, state 0 hides only the source button; its label, its group box and any
    // transport keys already shown stay visible.
    for (const Source& s : sources) {
        const int st = state(s.field);
        if (st == 1 || st == 2) {
            picture(s.button, st);
            setShown({s.button}, true);
            if (s.video)
                setShown({ctl::VideoGroup, ctl::DvdLabel, ctl::MediaLabel}, true);
            else
                setShown({ctl::VgaGroup, ctl::DesktopLabel}, true);
            // Either recorder at state 1 or 2 shows the whole transport row.
            if (s.transport)
                for (int id : kTransport)
                    setShown({id}, true);
        } else if (st == 0) {
            setShown({s.button}, false);
        }
    }
}

} // namespace torvel::console
