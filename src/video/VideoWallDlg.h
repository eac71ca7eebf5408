#pragma once
// CVideoWallDlg ("视频多画面"): the classroom tree, 81 panes of which 1 to 36 are shown,
// live view through the module's media service, recording and camera control.

#include "video/PtzPanel.h"

#include <QDialog>
#include <QList>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace torvel::video {

class CVideoPane;

class CVideoWallDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPanes = 81;
    static constexpr int kAreaWidth = 699;
    static constexpr int kAreaHeight = 528;

    // sender: ControllerLink::SendRaw of the console's shared socket.
    explicit CVideoWallDlg(PtzPanel::Sender sender, QWidget* parent = nullptr);
    ~CVideoWallDlg() override;

    static void run(QWidget* parent, PtzPanel::Sender sender);

    void Layout(int n);
    void TogglePreview(int slot);
    void selectPane(int i);
    void cycleZoom(int i);   // double-click: normal -> enlarged -> full screen -> normal
    void toggleRecording();  // "录像"
    void checkRecordSchedule();
    // The camera protocol, address and speeds shown, into the panel (before every command
    // and before the preset dialog opens).
    void syncPtzSettings();

    int paneCount() const { return m_n; }
    int selectedPane() const { return m_selected; }
    bool isEnlarged() const { return m_enlarged; }
    bool isFullScreenView() const { return m_fullScreen; }
    CVideoPane* pane(int i) const { return m_panes.value(i); }
    QTreeWidget* tree() const { return m_tree; }
    QComboBox* countList() const { return m_count; }
    QComboBox* protocolList() const { return m_protocol; }
    QComboBox* addressList() const { return m_address; }
    QComboBox* presetList() const { return m_presets; }
    QLabel* selectionLabel() const { return m_label; }
    PtzPanel& ptz() { return m_ptz; }
    QString currentController() const { return m_controllerIp; }

    // A classroom chosen by name (a click in the tree); its module's registry slot, or -1
    // with *whyNot telling the operator why there is none.
    int chooseClassroom(const QString& name, QString* whyNot = nullptr);

protected:
    void done(int r) override;

private:
    void buildTree();
    void buildPtz(QWidget* box);
    void setProtocol(int index);
    void ptzPress(PtzAction a);
    void ptzRelease(PtzAction a);
    void stopAll();
    void updatePlayState();
    void refitStream(int pane);

    PtzPanel m_ptz;
    QList<CVideoPane*> m_panes;
    QWidget* m_area = nullptr;
    QTreeWidget* m_tree = nullptr;
    QComboBox* m_count = nullptr;
    QLabel* m_label = nullptr;
    QPushButton* m_play = nullptr;
    QPushButton* m_record = nullptr;
    QComboBox* m_protocol = nullptr;
    QComboBox* m_address = nullptr;
    QComboBox* m_presets = nullptr;
    QSlider* m_tilt = nullptr;
    QSlider* m_pan = nullptr;
    QTimer* m_schedule = nullptr;
    int m_n = 4;
    int m_previousN = 4;
    int m_selected = 0;
    bool m_enlarged = false;
    bool m_fullScreen = false;
    QString m_controllerIp;
    int m_slot = -1;
};

// CPresetDlg ("预置点设置"): stores or deletes a camera preset.
class CPresetDlg : public QDialog {
    Q_OBJECT
public:
    CPresetDlg(PtzPanel& panel, QWidget* parent = nullptr);
    QComboBox* presets() const { return m_list; }

private:
    PtzPanel& m_panel;
    QComboBox* m_list;
};

} // namespace torvel::video
