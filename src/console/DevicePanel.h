#pragma once
// The device panel of the main window: a picture button per device, its command
// buttons and labels, each addressed by its control number. The panel shows exactly
// the controls that fit the selected classroom's stored state, and its toggle buttons
// remember the picture they show (on or off), which decides what a click sends.

#include "console/ClassroomRender.h"
#include "console/ControlIds.h"

#include <QHash>
#include <QToolButton>
#include <QWidget>

class QLabel;
class QGroupBox;

namespace torvel::console {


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

    // The panel for a selected classroom, from its record and its rendered power state. It
    // only draws: no command goes out from here (the classroom PC is told to close by the
    // power-off commands and by a report of a classroom switched off at its lectern).
    // fromReport: the panel-only update after a report, which leaves an off classroom alone.
    void applyRecord(const KongzhiRecord& r, const QString& kaiji, bool fromReport = false);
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
