/*
 * Paints the envelope icons at run time. Draw makes one square pixmap, Sized collects several of
 * them in a QIcon, and the public functions choose the arrow's position, the size set and the busy
 * dot. The icons, unlike the single application pixmap, are kept in function statics and painted
 * at the first request; as they hold pixmaps, a QGuiApplication must exist by then.
 */
#include "support/ui/IconArt.h"

#include <QPainter>
#include <QPainterPath>

namespace fervane::support {
namespace {

// `arrowShift` in 0..1 moves the arrow from the left edge to the right.
QPixmap Draw(int size, double arrowShift, bool withArrow, bool busyMark = false)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Coordinates are in sixteenths of the icon: at size 32, s is 2 and the body, 14 units wide,
    // takes 28 pixels.
    const double s = size / 16.0;

    // The envelope.
    const QRectF body(1 * s, 3.5 * s, 14 * s, 9.5 * s);
    // The lower bound keeps the outline a full pixel wide at size 16, where 0.9 * s would be 0.9.
    p.setPen(QPen(QColor(0x2b, 0x4a, 0x6f), std::max(1.0, 0.9 * s)));
    p.setBrush(QColor(0xf4, 0xf1, 0xe8));
    p.drawRoundedRect(body, 1.2 * s, 1.2 * s);
    QPainterPath flap;
    flap.moveTo(body.topLeft() + QPointF(0.4 * s, 0.4 * s));
    flap.lineTo(body.center().x(), body.top() + 5.2 * s);
    flap.lineTo(body.topRight() + QPointF(-0.4 * s, 0.4 * s));
    p.setBrush(Qt::NoBrush);
    p.drawPath(flap);

    if (withArrow) {
        // The forward arrow, in the program's orange.
        const double x = (1.0 + arrowShift * 6.0) * s;
        const double y = 11.0 * s;
        QPainterPath arrow;
        arrow.moveTo(x, y - 1.2 * s);
        arrow.lineTo(x + 5.0 * s, y - 1.2 * s);
        arrow.lineTo(x + 5.0 * s, y - 3.2 * s);
        arrow.lineTo(x + 9.0 * s, y);
        arrow.lineTo(x + 5.0 * s, y + 3.2 * s);
        arrow.lineTo(x + 5.0 * s, y + 1.2 * s);
        arrow.lineTo(x, y + 1.2 * s);
        arrow.closeSubpath();
        p.setPen(QPen(QColor(0x8a, 0x3b, 0x00), std::max(0.6, 0.5 * s)));
        p.setBrush(QColor(0xf2, 0x8c, 0x28));
        p.drawPath(arrow);
    }
    if (busyMark) {
        // A green dot at the top right: work in progress.
        p.setPen(QPen(QColor(0x1d, 0x5c, 0x2a), std::max(0.6, 0.5 * s)));
        p.setBrush(QColor(0x4c, 0xc0, 0x5a));
        p.drawEllipse(QPointF(12.8 * s, 3.4 * s), 2.6 * s, 2.6 * s);
    }
    return pixmap;
}

enum class TSizes { Window, Tray };

QIcon Sized(double shift, bool withArrow, TSizes sizes, bool busyMark = false)
{
    static constexpr int kWindowSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
    QIcon icon;
    for (int size : kWindowSizes) {
        // Leaves at the first size above 64, so the list must stay in ascending order.
        if (sizes == TSizes::Tray && size > 64)
            break;
        icon.addPixmap(Draw(size, shift, withArrow, busyMark));
    }
    return icon;
}

}  // namespace

QPixmap ApplicationPixmap(int size)
{
    return Draw(size, 0.5, true);
}

QIcon ApplicationIcon()
{
    static const QIcon icon = Sized(0.5, true, TSizes::Window);
    return icon;
}

QIcon TrayIdleIcon()
{
    static const QIcon icon = Sized(0.5, true, TSizes::Tray);
    return icon;
}

QIcon TrayBusyIcon()
{
    static const QIcon icon = Sized(1.0, true, TSizes::Tray, true);
    return icon;
}

QIcon AnimationFrame(int frame)
{
    // Frame 5, like a number out of range, shows the idle icon. Frames 1 to 4 use entries 0 to 3
    // below, so a higher kAnimationFrames needs more entries.
    if (frame < 1 || frame >= kAnimationFrames)
        return TrayIdleIcon();
    static const QIcon frames[4] = {Sized(0.0, true, TSizes::Tray), Sized(0.33, true, TSizes::Tray),
                                    Sized(0.66, true, TSizes::Tray), Sized(1.0, true, TSizes::Tray)};
    return frames[frame - 1];
}

}  // namespace fervane::support
