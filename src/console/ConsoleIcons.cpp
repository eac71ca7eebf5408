/*
 * Draws the console's pictures from SVG resources through Qt's icon engine. The eight status icons
 * are rendered once, at 24x16, on the first statusIcon call and then handed out by reference; an
 * index outside 0..7 yields a shared null pixmap. devicePicture paints a rounded gradient tile in
 * the tone's colours and draws the glyph on it, inset and recoloured to match. Each glyph, tone
 * and size combination is drawn once and then served from a cache that only grows.
 */
#include "console/ConsoleIcons.h"

#include "console/ClassroomRender.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <array>

namespace torvel::console {

namespace {

QImage renderSvg(const QString& path, int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    // The new image's pixels are undefined, so it is cleared to transparent before the icon paints
    // over it.
    img.fill(Qt::transparent);
    QIcon icon(path);   // the SVG icon engine renders at any size
    QPainter p(&img);
    icon.paint(&p, QRect(0, 0, w, h));
    return img;
}

// Black glyph parts take fg, white parts take bg; alpha is kept.
QImage recolour(const QImage& glyph, QColor fg, QColor bg)
{
    // Converting to plain ARGB32 unpremultiplies the colours, so qGray reads the true shade of
    // semi-transparent edge pixels and qRgba writes them back under the same alpha.
    QImage out = glyph.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb px = line[x];
            const int a = qAlpha(px);
            if (a == 0)
                continue;
            // The grey level picks a point between fg and bg: black (l = 0) gives fg, white (l =
            // 1) gives bg; with fg red 0 and bg red 255, a mid grey of l = 0.5 gives int(0 + 127.5
            // + 0.5) = 128.
            const double l = qGray(px) / 255.0;
            auto mix = [l](int f, int b) { return int(f + (b - f) * l + 0.5); };
            line[x] = qRgba(mix(fg.red(), bg.red()), mix(fg.green(), bg.green()), mix(fg.blue(), bg.blue()), a);
        }
    }
    return out;
}

} // namespace

const QPixmap& statusIcon(int index)
{
    static const std::array<QPixmap, StatusIconCount> icons = [] {
        // The names follow the StatusIcon order, so IconAlarm (7) loads alarm.svg; reordering
        // either list breaks the mapping.
        static const char* const names[StatusIconCount] = {"linked", "unlinked", "off", "on",
                                                           "none", "screen-up", "screen-down", "alarm"};
        std::array<QPixmap, StatusIconCount> a;
        for (int i = 0; i < StatusIconCount; ++i)
            a[i] = QPixmap::fromImage(renderSvg(QStringLiteral(":/icons/status/%1.svg").arg(names[i]), 24, 16));
        return a;
    }();
    static const QPixmap none;
    return index >= 0 && index < StatusIconCount ? icons[index] : none;
}

QPixmap devicePicture(const QString& glyph, PictureTone tone, int size)
{
    static QHash<QString, QPixmap> cache;
    // The key joins glyph, tone number and size, e.g. "light/0/64", so one glyph in two tones or
    // two sizes is cached separately.
    const QString key = QStringLiteral("%1/%2/%3").arg(glyph).arg(int(tone)).arg(size);
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;

    QColor tileTop, tileBottom, border, fg;
    switch (tone) {
    case PictureTone::On:
        tileTop = QColor(0x3c, 0xc8, 0x6e); tileBottom = QColor(0x16, 0x9a, 0x4a);
        border = QColor(0x0d, 0x6b, 0x2f); fg = Qt::white;
        break;
    case PictureTone::Off:
        tileTop = QColor(0xe4, 0xe7, 0xeb); tileBottom = QColor(0xc9, 0xce, 0xd4);
        border = QColor(0x8a, 0x90, 0x99); fg = QColor(0x4b, 0x52, 0x5c);
        break;
    case PictureTone::Neutral:
        tileTop = QColor(0xe8, 0xf0, 0xfb); tileBottom = QColor(0xc8, 0xda, 0xf2);
        border = QColor(0x5b, 0x7f, 0xb5); fg = QColor(0x1d, 0x3f, 0x75);
        break;
    }

    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, size);
    g.setColorAt(0, tileTop);
    g.setColorAt(1, tileBottom);
    QPainterPath tile;
    // The half-pixel offset puts the 1-pixel border on pixel centres so it stays sharp; the corner
    // radius is 18% of the size, 11.52 at 64.
    tile.addRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), size * 0.18, size * 0.18);
    p.fillPath(tile, g);
    p.setPen(QPen(border, 1));
    p.drawPath(tile);
    // A sixth of the size is left around the glyph: at 40 the inset is 6 and the glyph 28 pixels,
    // at 64 it is 10 and 44.
    const int inset = size / 6;
    const int gs = size - 2 * inset;
    const QImage glyphImg = renderSvg(QStringLiteral(":/icons/devices/%1.svg").arg(glyph), gs, gs);
    // The glyph's white parts take the tile's bottom colour, so they blend into the tile instead
    // of showing as white patches.
    p.drawImage(inset, inset, recolour(glyphImg, fg, tileBottom));
    p.end();
    return cache[key] = QPixmap::fromImage(img);
}

QIcon programIcon()
{
    static const QIcon icon(QStringLiteral(":/icons/app/torvel.svg"));   // also the desktop menu's icon
    return icon;
}

} // namespace torvel::console
