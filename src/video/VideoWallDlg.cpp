/*
 * The video wall dialog holds a classroom tree read from KONGZHI, 81 panes of which the first n
 * are laid out in a square grid inside a fixed area, play and record buttons, and a camera-control
 * box that sends PTZ commands through a PtzPanel. A click on a classroom resolves its controller
 * and its module's registry slot. A double-click starts or stops that module's channel 0 in the
 * selected pane through TogglePreview. The registry channel's playHandle holds the index of the
 * pane playing it, or -1; the failure handlers, updatePlayState and stopAll reset it. A
 * double-click on a pane cycles normal, enlarged and full-screen views, and a timer drives
 * scheduled recording.
 */
#include "video/VideoWallDlg.h"

#include "ui/MessageBox.h"
#include "data/Database.h"
#include "video/LocalVideoSettings.h"
#include "video/Recording.h"
#include "video/VideoBoxes.h"
#include "video/VideoDeviceRegistry.h"
#include "video/VideoPane.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>

namespace torvel::video {

namespace {
// The pane area's top-left corner: the tree fills the column to its left and the toolbar row sits
// above it.
constexpr int kAreaLeft = 165;
constexpr int kAreaTop = 85;
// Scheduled recording is checked every 30 s.
constexpr int kScheduleCheckMs = 30000;
const QString kChooseFirst = QStringLiteral("请先选择一个教室！");
const QString kPreviewFailed = QStringLiteral("预览失败！");
} // namespace

CVideoWallDlg::CVideoWallDlg(PtzPanel::Sender sender, QWidget* parent)
    : QDialog(parent), m_ptz(std::move(sender))
{
    setWindowTitle(QStringLiteral("视频多画面"));
    setFixedSize(1100, 640);

    m_tree = new QTreeWidget(this);
    m_tree->setHeaderHidden(true);
    // The tree runs from x = 5 with width 165 - 10 = 155, and its height matches the pane area.
    m_tree->setGeometry(5, kAreaTop, kAreaLeft - 10, kAreaHeight);
    // A single click only selects the classroom; the slot it returns is not used here.
    connect(m_tree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* it) { chooseClassroom(it->text(0)); });
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* it) {
        // Only leaves (classrooms under a group) start a preview.
        if (it->childCount() > 0 || !it->parent())
            return;   // the root or a group
        QString whyNot;
        // whyNot receives the module-state text even when a slot is found, so it is shown only
        // when the slot is negative.
        const int slot = chooseClassroom(it->text(0), &whyNot);
        if (slot >= 0)
            TogglePreview(slot);
        else if (!whyNot.isEmpty())
            tell(this, QMessageBox::Warning, whyNot);   // no module, or one that is not registered
    });

    auto* countLabel = new QLabel(QStringLiteral("画面窗口数："), this);
    countLabel->setGeometry(kAreaLeft, 20, 90, 24);
    m_count = new QComboBox(this);
    // Every entry is a perfect square: index k gives (k+1)^2 panes, so index 2 means 9.
    m_count->addItems({"1", "4", "9", "16", "25", "36"});
    // Index 1 means 4 panes, which matches Layout(4) below and the m_n default.
    m_count->setCurrentIndex(1);
    m_count->setGeometry(kAreaLeft + 90, 20, 60, 24);
    connect(m_count, &QComboBox::activated, this, [this](int k) {
        // The selection returns to pane 0, because the old index may lie beyond the new count.
        m_selected = 0;
        Layout((k + 1) * (k + 1));
    });
    m_play = new QPushButton(QStringLiteral("播 放"), this);
    m_play->setGeometry(kAreaLeft + 170, 20, 70, 24);
    m_play->hide();
    connect(m_play, &QPushButton::clicked, this, [this] {
        if (m_slot >= 0)
            TogglePreview(m_slot);
    });
    m_record = new QPushButton(QStringLiteral("录像"), this);
    m_record->setGeometry(kAreaLeft + 250, 20, 70, 24);
    connect(m_record, &QPushButton::clicked, this, &CVideoWallDlg::toggleRecording);
    m_label = new QLabel(QStringLiteral("选中的教室："), this);
    m_label->setGeometry(kAreaLeft + 330, 20, 360, 24);

    m_area = new QWidget(this);
    m_area->setGeometry(kAreaLeft, kAreaTop, kAreaWidth, kAreaHeight);
    m_area->setAutoFillBackground(true);
    QPalette pal = m_area->palette();
    pal.setColor(QPalette::Window, Qt::darkGray);
    m_area->setPalette(pal);
    // All 81 panes are created up front and hidden; Layout shows only the ones in use.
    for (int i = 0; i < kPanes; ++i) {
        auto* p = new CVideoPane(i, m_area);
        p->hide();
        connect(p, &CVideoPane::clicked, this, &CVideoWallDlg::selectPane);
        connect(p, &CVideoPane::doubleClicked, this, &CVideoWallDlg::cycleZoom);
        // The button text is reset only when the stopped pane is the selected one. Of the stop
        // reasons, only a full disk is reported to the operator.
        connect(p, &CVideoPane::recordingStopped, this, [this](int i, const QString& reason) {
            if (i == m_selected)
                m_record->setText(QStringLiteral("录像"));
            if (reason == diskFullText())
                tell(this, QMessageBox::Warning, reason);
        });
        // Slot and channel are range-checked before the registry entry is touched, because a
        // failed pane may report -1.
        connect(p, &CVideoPane::failed, this, [this](int, int slot, int channel, const QString&) {
            // The channel is free again, so the next double-click starts it afresh.
            if (VideoDeviceRegistry::validSlot(slot) && channel >= 0 && channel < VideoDevice::kChannels)
                VideoDeviceRegistry::instance().slot(slot).channels[size_t(channel)].playHandle = -1;
            updatePlayState();
            tell(this, QMessageBox::Warning, kPreviewFailed);
        });
        connect(p, &CVideoPane::streamDoesNotFit, this, &CVideoWallDlg::refitStream);
        connect(p, &CVideoPane::zoomRequested, this, [this](int i, QRect r) {
            // Zooming to a rectangle: only where the module offers it; otherwise nothing happens.
            CVideoPane* pn = m_panes[i];
            // A pane without a slot falls back to slot 0's login handle.
            const VideoDevice& d = VideoDeviceRegistry::instance().slot(qMax(0, pn->slot));
            // Pane pixels scale to 0..255, with qMax guarding a zero size: x = 100 in a 200-wide
            // pane gives 127.
            auto s = [](int v, int size) { return qBound(0, v * 255 / qMax(1, size), 255); };
            const QRect n = r.normalized();
            // The direction code adds 1 for a right-to-left drag (else 2) and 2 for a
            // top-to-bottom drag (else 0). A left-to-right, top-to-bottom drag gives 2 + 2 = 4.
            const int dir = (r.right() < r.left() ? 1 : 2) + (r.bottom() < r.top() ? 0 : 2);
            videoSdk().ZoomIn(d.loginHandle, pn->channel, s(n.left(), pn->width()), s(n.top(), pn->height()),
                              s(n.right(), pn->width()), s(n.bottom(), pn->height()), dir);
        });
        m_panes << p;
    }

    auto* ptzBox = new QGroupBox(QStringLiteral("云台控制"), this);
    // The PTZ box takes the width left of the area: 1100 - 165 - 699 - 14 = 222.
    ptzBox->setGeometry(kAreaLeft + kAreaWidth + 8, kAreaTop - 10, 1100 - kAreaLeft - kAreaWidth - 14, kAreaHeight + 10);
    buildPtz(ptzBox);

    // setProtocol refills the address and preset lists first, so the saved address index is
    // applied to the protocol's own list.
    Layout(4);
    buildTree();
    // The camera settings of the last wall.
    const PtzSettings saved = loadPtzSettings();
    m_protocol->setCurrentIndex(saved.protocol);
    setProtocol(saved.protocol);
    m_address->setCurrentIndex(saved.address);
    m_tilt->setValue(saved.tilt);
    m_pan->setValue(saved.pan);

    m_schedule = new QTimer(this);
    connect(m_schedule, &QTimer::timeout, this, &CVideoWallDlg::checkRecordSchedule);
    m_schedule->start(kScheduleCheckMs);
}

// Streams started by the wall are stopped even when the dialog is destroyed without done().
CVideoWallDlg::~CVideoWallDlg() { stopAll(); }

void CVideoWallDlg::run(QWidget* parent, PtzPanel::Sender sender)
{
    CVideoWallDlg dlg(std::move(sender), parent);
    dlg.exec();
}

void CVideoWallDlg::buildPtz(QWidget* box)
{
    auto* grid = new QGridLayout(box);
    // Each button starts its action on press and ends it on release, so a move lasts as long as
    // the button is held.
    auto button = [this](const QString& text, PtzAction a) {
        auto* b = new QPushButton(text);
        connect(b, &QPushButton::pressed, this, [this, a] { ptzPress(a); });
        connect(b, &QPushButton::released, this, [this, a] { ptzRelease(a); });
        return b;
    };
    grid->addWidget(button(QStringLiteral("上"), PtzAction::Up), 0, 1);
    grid->addWidget(button(QStringLiteral("左"), PtzAction::Left), 1, 0);
    grid->addWidget(button(QStringLiteral("右"), PtzAction::Right), 1, 2);
    grid->addWidget(button(QStringLiteral("下"), PtzAction::Down), 2, 1);
    // Lens rows 3 to 5 each hold two buttons. The iris row gets its own pair of captions; zoom and
    // focus share the near/far pair.
    const std::pair<const char*, std::pair<PtzAction, PtzAction>> lens[] = {
        {"变倍", {PtzAction::ZoomNear, PtzAction::ZoomFar}},
        {"聚焦", {PtzAction::FocusNear, PtzAction::FocusFar}},
        {"光圈", {PtzAction::IrisOpen, PtzAction::IrisClose}}};
    int row = 3;
    for (const auto& [name, actions] : lens) {
        const bool iris = actions.first == PtzAction::IrisOpen;
        grid->addWidget(button(iris ? QStringLiteral("大") : QStringLiteral("近"), actions.first), row, 0);
        grid->addWidget(new QLabel(QString::fromUtf8(name)), row, 1, Qt::AlignCenter);
        grid->addWidget(button(iris ? QStringLiteral("小") : QStringLiteral("远"), actions.second), row, 2);
        ++row;
    }
    // After the lens rows, row is 6. The speed labels and sliders take rows 6 to 9, presets row
    // 10, the camera box row 11, and the stretch row 12.
    m_tilt = new QSlider(Qt::Horizontal);
    m_pan = new QSlider(Qt::Horizontal);
    grid->addWidget(new QLabel(QStringLiteral("云台垂直速度")), row, 0, 1, 3);
    grid->addWidget(m_tilt, ++row, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("云台水平速度")), ++row, 0, 1, 3);
    grid->addWidget(m_pan, ++row, 0, 1, 3);

    auto* presetBox = new QGroupBox(QStringLiteral("预置位"));
    auto* pl = new QHBoxLayout(presetBox);
    m_presets = new QComboBox;
    auto* call = new QPushButton(QStringLiteral("调用"));
    auto* set = new QPushButton(QStringLiteral("设置"));
    pl->addWidget(m_presets);
    pl->addWidget(call);
    pl->addWidget(set);
    grid->addWidget(presetBox, ++row, 0, 1, 3);
    connect(call, &QPushButton::clicked, this, [this] {
        syncPtzSettings();   // the protocol and camera address shown now
        // preset returns false when the panel cannot send, for example when no classroom has been
        // chosen.
        if (!m_ptz.preset(PresetOp::Call, m_presets->currentIndex()))
            MessageBox::information(this, kChooseFirst);
    });
    connect(set, &QPushButton::clicked, this, [this] {
        // This is checked here because the preset dialog's buttons ignore the panel's return
        // value.
        if (m_controllerIp.isEmpty()) {
            MessageBox::information(this, kChooseFirst);
            return;
        }
        syncPtzSettings();   // the dialog's list and frames follow the protocol shown now
        CPresetDlg dlg(m_ptz, this);
        dlg.exec();
    });

    auto* camBox = new QGroupBox(QStringLiteral("球机选项"));
    auto* cl = new QGridLayout(camBox);
    m_protocol = new QComboBox;
    for (int i = 0; i < kPtzProtocolCount; ++i)
        m_protocol->addItem(ptzProtocolName(PtzProtocol(i)));
    m_address = new QComboBox;
    cl->addWidget(new QLabel(QStringLiteral("球机类型")), 0, 0);
    cl->addWidget(m_protocol, 0, 1);
    cl->addWidget(new QLabel(QStringLiteral("球机地址")), 1, 0);
    cl->addWidget(m_address, 1, 1);
    grid->addWidget(camBox, ++row, 0, 1, 3);
    grid->setRowStretch(++row, 1);
    // This needs m_presets, m_tilt and m_pan, which are all created above.
    setProtocol(0);
    connect(m_protocol, &QComboBox::activated, this, &CVideoWallDlg::setProtocol);
}

void CVideoWallDlg::setProtocol(int index)
{
    // The index is clamped, so an out-of-range saved protocol falls back to the first or last one.
    // Both lists are replaced and reset to their first entry, and the slider ranges follow the
    // protocol's maxima.
    const PtzRanges r = ptzRanges(PtzProtocol(qBound(0, index, kPtzProtocolCount - 1)));
    m_address->clear();
    m_address->addItems(r.addresses);
    m_address->setCurrentIndex(0);
    m_presets->clear();
    m_presets->addItems(r.presets);
    m_presets->setCurrentIndex(0);
    m_tilt->setRange(0, r.tiltMax);
    m_pan->setRange(0, r.panMax);
}

void CVideoWallDlg::syncPtzSettings()
{
    // The field order (protocol, address, tilt, pan) matches savePtzSettings in done().
    m_ptz.setSettings({m_protocol->currentIndex(), m_address->currentIndex(), m_tilt->value(), m_pan->value()});
}

void CVideoWallDlg::ptzPress(PtzAction a)
{
    // Syncing before every press makes each command use the values shown at that moment.
    syncPtzSettings();
    if (!m_ptz.press(a))
        MessageBox::information(this, kChooseFirst);
}

void CVideoWallDlg::ptzRelease(PtzAction a) { m_ptz.release(a); }

void CVideoWallDlg::buildTree()
{
    m_tree->clear();
    auto* root = new QTreeWidgetItem(m_tree, {QStringLiteral("全部多媒体教室")});
    // The reference into the hash creates a null entry on first sight of a group, so each group
    // item is made once, in ctl_ip order.
    QHash<QString, QTreeWidgetItem*> groups;
    Cursor c = Database::main().OpenQuery(QStringLiteral("select name, Tree from KONGZHI order by ctl_ip"));
    if (c.ok()) {
        for (; !c.IsEnd(); c.MoveNext()) {
            const QString group = c.GetText(1);
            QTreeWidgetItem*& g = groups[group];
            if (!g)
                g = new QTreeWidgetItem(root, {group});
            new QTreeWidgetItem(g, {c.GetText(0)});
        }
        c.Close();
    }
    m_tree->expandAll();
}

int CVideoWallDlg::chooseClassroom(const QString& name, QString* whyNot)
{
    // The registry decides whether the classroom's module is registered, as everywhere else.
    Cursor c = Database::main().OpenQuery(QStringLiteral("select ctl_ip, computer_ip from KONGZHI where name = ?"), {name});
    // An unknown name or a failed query returns -1 and leaves the chosen controller, m_slot and
    // whyNot untouched.
    if (!c.ok() || c.IsEnd())
        return -1;
    m_controllerIp = c.GetText(0);
    const QString moduleIp = c.GetText(1);
    c.Close();
    int slot = -1;
    // moduleState sets slot, which stays -1 when the module is not registered.
    const ModuleState state = moduleState(moduleIp, &slot);
    if (whyNot)
        *whyNot = moduleStateText(state);
    m_slot = slot;
    m_label->setText(QStringLiteral("当前的教室IP：") + m_controllerIp);
    // PTZ commands then go to this classroom's controller.
    m_ptz.setController(m_controllerIp);
    return m_slot;
}

void CVideoWallDlg::Layout(int n)
{
    // m_n records the count even when it is 1 for the enlarged or full-screen view; cycleZoom
    // keeps the grid count in m_previousN.
    m_n = n;
    for (CVideoPane* p : m_panes)
        p->hide();
    const QSize area = m_area->size();
    if (m_enlarged || m_fullScreen) {
        // In enlarged or full-screen view only the selected pane is shown, filling the whole area.
        CVideoPane* p = m_panes[m_selected];
        p->setGeometry(0, 0, area.width(), area.height());
        p->show();
    } else {
        for (int i = 0; i < n; ++i) {
            const PaneRect r = paneRect(i, n, area.width(), area.height());
            m_panes[i]->setGeometry(r.x, r.y, r.w, r.h);
            m_panes[i]->show();
        }
    }
    // Reselecting refreshes the highlight and the record button for the new layout.
    selectPane(m_selected);
}

void CVideoWallDlg::selectPane(int i)
{
    // The index is clamped to 0..80.
    m_selected = qBound(0, i, kPanes - 1);
    for (CVideoPane* p : m_panes)
        p->setSelected(p->index() == m_selected);
    m_record->setText(m_panes[m_selected]->isRecording() ? QStringLiteral("停止") : QStringLiteral("录像"));
}

// From full screen, any double-click returns to the grid. From the grid, a pane that is not
// playing does nothing, and a playing one is enlarged (or goes to full screen when only one pane
// is shown). From enlarged, it goes to full screen. For example, 9 panes go to enlarged with
// m_previousN 9, then full screen, then back to 9 panes.
void CVideoWallDlg::cycleZoom(int i)
{
    selectPane(i);
    if (m_fullScreen) {
        m_fullScreen = false;
        m_enlarged = false;
        // Every direct child is shown again, including the play button, whose visibility the next
        // line restores.
        for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            w->show();
        m_play->setVisible(m_play->property("wanted").toBool());
        setWindowState(windowState() & ~Qt::WindowFullScreen);
        setFixedSize(1100, 640);
        m_area->setGeometry(kAreaLeft, kAreaTop, kAreaWidth, kAreaHeight);
        m_count->setEnabled(true);
        Layout(m_previousN);
        updatePlayState();
        return;
    }
    if (!m_panes[i]->isPlaying() && !m_enlarged)
        return;
    if (!m_enlarged && m_n != 1) {
        m_enlarged = true;
        m_previousN = m_n;
        m_count->setEnabled(false);
        Layout(1);
        return;
    }
    // Full screen: only the picture.
    if (!m_enlarged)
        m_previousN = m_n;
    m_fullScreen = true;
    m_play->setProperty("wanted", m_play->isVisible());
    for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (w != m_area)
            w->hide();
    // Without a screen, a 1280x800 area is assumed.
    const QRect screen = this->screen() ? this->screen()->geometry() : QRect(0, 0, 1280, 800);
    // setFixedSize pinned the minimum and maximum sizes, so they are lifted before resizing to the
    // screen.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setWindowState(windowState() | Qt::WindowFullScreen);
    resize(screen.size());
    m_area->setGeometry(0, 0, screen.width(), screen.height());
    Layout(1);
}

// After the login is ensured, a channel 0 that is already playing is stopped in whichever pane
// shows it. Otherwise the selected pane drops its old stream, asks for a source sized to the pane,
// and plays it. The registry then records that pane's index as the channel's playHandle.
void CVideoWallDlg::TogglePreview(int slot)
{
    QPointer<CVideoWallDlg> self(this);
    VideoDeviceRegistry::instance().EnsureLogin(slot, this, [this, slot](bool ok) {
        if (!ok)
            return;
        VideoDeviceRegistry& reg = VideoDeviceRegistry::instance();
        VideoDevice& d = reg.slot(slot);
        VideoChannel& ch = d.channels[0];
        if (ch.playHandle >= 0) {
            for (CVideoPane* p : m_panes)
                if (p->slot == slot && p->channel == 0) {
                    p->stop();
                    break;
                }
            ch.playHandle = -1;
            updatePlayState();
            return;
        }
        CVideoPane* pane = m_panes[m_selected];
        // The pane's earlier stream ends first.
        if (pane->slot >= 0)
            reg.slot(pane->slot).channels[size_t(qMax(0, pane->channel))].playHandle = -1;
        pane->stop();
        // The stream that fits the pane: a small pane does not take the full picture.
        videoSdk().GetStreamSourceFor(d.loginHandle, 0, pane->pictureSize(), this,
                                      [this, slot, pane](int error, const StreamSource& src) {
            VideoDevice& d = VideoDeviceRegistry::instance().slot(slot);
            if (error || !pane->play(src)) {
                // A channel error asks the registry to refresh the slot's channel list.
                if (error == kErrChannel)
                    VideoDeviceRegistry::instance().RefreshChannels(slot, this, {});
                tell(this, QMessageBox::Warning, kPreviewFailed);
                return;
            }
            pane->slot = slot;
            pane->channel = 0;
            pane->moduleIp = d.ip;
            d.channels[0].playHandle = pane->index();
            updatePlayState();
        });
    });
}

// A pane that grew (enlarged, full screen) or shrank back asks its module again for the
// stream that fits it; until the answer comes it goes on showing the one it has.
void CVideoWallDlg::refitStream(int i)
{
    // value() returns nullptr for an index outside the list.
    CVideoPane* pane = m_panes.value(i);
    if (!pane || !pane->isPlaying() || !VideoDeviceRegistry::validSlot(pane->slot) || pane->channel < 0)
        return;
    const int slot = pane->slot;
    const int channel = pane->channel;
    // The URI shown now is captured to detect a pane that has switched streams before the answer
    // comes.
    const QString shown = pane->shownUri();
    const int handle = VideoDeviceRegistry::instance().slot(slot).loginHandle;
    videoSdk().GetStreamSourceFor(handle, channel, pane->pictureSize(), this,
                                  [pane, slot, channel, shown](int error, const StreamSource& src) {
        // Nothing when the pane has meanwhile stopped or shows something else.
        if (error || !pane->isPlaying() || pane->slot != slot || pane->channel != channel || pane->shownUri() != shown
            || src.uri == shown)
            return;
        pane->switchStream(src);
    });
}

// Reconciles the panes with the registry: a pane that stopped but still holds a slot releases its
// channel. The play button and count list then follow whether any pane plays.
void CVideoWallDlg::updatePlayState()
{
    bool any = false;
    for (CVideoPane* p : m_panes) {
        if (!p->isPlaying() && p->slot >= 0) {
            // A pane whose player failed: its channel is no longer playing.
            VideoDeviceRegistry::instance().slot(p->slot).channels[size_t(qMax(0, p->channel))].playHandle = -1;
            p->slot = -1;
            p->channel = -1;
        }
        any = any || p->isPlaying();
    }
    m_play->setText(any ? QStringLiteral("停 止") : QStringLiteral("播 放"));
    // The pane count can change only in the grid view with nothing playing.
    m_count->setEnabled(!any && !m_enlarged && !m_fullScreen);
}

void CVideoWallDlg::toggleRecording()
{
    // With automatic recording on, the schedule alone starts and stops recording, so the button
    // does nothing.
    if (localVideoSettings().autoRecord)
        return;
    CVideoPane* p = m_panes[m_selected];
    if (p->isRecording()) {
        p->stopRecording();
        m_record->setText(QStringLiteral("录像"));
        return;
    }
    if (!p->isPlaying())
        return;
    // Recording needs today's dated folder; it is prepared before starting.
    if (PrepareRecordFolder(recordNow().date()).isEmpty()) {
        tell(this, QMessageBox::Warning, QStringLiteral("创建年月日目录失败"));
        return;
    }
    QString error;
    if (!p->startRecording(recordRoot(), localVideoSettings().recordFileMinutes, &error)) {
        // Only a full disk is reported; other start failures leave the button unchanged.
        if (error == diskFullText())
            tell(this, QMessageBox::Warning, error);
        return;
    }
    m_record->setText(QStringLiteral("停止"));
}

// The automatic recording follows the schedule by itself, not only when a button is pressed.
void CVideoWallDlg::checkRecordSchedule()
{
    const LocalVideoSettings& s = localVideoSettings();
    if (!s.autoRecord)
        return;
    // On each tick, playing panes that are not recording start inside the schedule, and all
    // recording stops outside it. Start errors are ignored, so the next tick, 30 s later, tries
    // again.
    const bool on = inRecordSchedule(s, QDateTime::currentDateTime());
    for (CVideoPane* p : m_panes) {
        if (on && p->isPlaying() && !p->isRecording()) {
            QString error;
            p->startRecording(recordRoot(), s.recordFileMinutes, &error);
        } else if (!on && p->isRecording()) {
            p->stopRecording();
        }
    }
}

void CVideoWallDlg::stopAll()
{
    VideoDeviceRegistry& reg = VideoDeviceRegistry::instance();
    for (CVideoPane* p : m_panes) {
        // The slot is range-checked before the registry entry is touched.
        if (p->slot >= 0 && VideoDeviceRegistry::validSlot(p->slot))
            reg.slot(p->slot).channels[size_t(qMax(0, p->channel))].playHandle = -1;
        p->stop();
    }
}

void CVideoWallDlg::done(int r)
{
    // Closing the wall stops every stream it started and keeps the camera settings.
    stopAll();
    // The same field order as syncPtzSettings, read from the widgets as they stand.
    savePtzSettings({m_protocol->currentIndex(), m_address->currentIndex(), m_tilt->value(), m_pan->value()});
    QDialog::done(r);
}

CPresetDlg::CPresetDlg(PtzPanel& panel, QWidget* parent) : QDialog(parent), m_panel(panel)
{
    setWindowTitle(QStringLiteral("预置点设置"));
    m_list = new QComboBox(this);
    // The preset list comes from the panel's current protocol, which is why the wall syncs before
    // opening this dialog.
    m_list->addItems(ptzRanges(panel.protocol()).presets);
    auto* set = new QPushButton(QStringLiteral("设置"), this);
    auto* del = new QPushButton(QStringLiteral("删除"), this);
    auto* l = new QHBoxLayout(this);
    l->addWidget(new QLabel(QStringLiteral("预置点")));
    l->addWidget(m_list);
    l->addWidget(set);
    l->addWidget(del);
    // Set and Delete act on the chosen preset index; their results are not checked.
    connect(set, &QPushButton::clicked, this, [this] { m_panel.preset(PresetOp::Set, m_list->currentIndex()); });
    connect(del, &QPushButton::clicked, this, [this] { m_panel.preset(PresetOp::Delete, m_list->currentIndex()); });
}

} // namespace torvel::video
