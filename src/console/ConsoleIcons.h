#pragma once
// The console's pictures: the eight 24x16 status icons of the classroom list and the
// on/off pictures of the device panel's buttons, drawn from the glyphs under
// resources/icons.

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace torvel::console {

// Icon of the list's image list by index (StatusIcon); a null pixmap for other values.
const QPixmap& statusIcon(int index);

enum class PictureTone {
    On,       // state "1": lit tile
    Off,      // state "2": grey tile
    Neutral,  // one-picture buttons (transport, curtain open/close)
};

// A device picture: the glyph resources/icons/devices/<glyph>.svg on a tile of the tone.
QPixmap devicePicture(const QString& glyph, PictureTone tone, int size = 40);

// The program icon (window, tray, about box).
QIcon programIcon();

} // namespace torvel::console
