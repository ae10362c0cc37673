/*
 * Supplies the application's icon: the one already set on QApplication when it has pictures, else
 * an envelope with an arrow drawn in several sizes.
 */
#include "dialogs/AppIcon.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace fervane::dialogs {

QPixmap DrawnIcon(int size)
{
    QPixmap pixmap(size, size);
    // A new pixmap's contents are undefined, so it has to be cleared before painting.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // All coordinates below are on a 32 by 32 grid; at size 64 each unit covers two pixels, pen
    // widths included.
    painter.scale(size / 32.0, size / 32.0);
    // The envelope.
    const QRectF body(2, 7, 22, 16);
    painter.setPen(QPen(QColor(40, 60, 110), 1.5));
    painter.setBrush(QColor(250, 246, 232));
    painter.drawRoundedRect(body, 1.5, 1.5);
    QPainterPath flap;
    flap.moveTo(body.left() + 1, body.top() + 1);
    flap.lineTo(body.center().x(), body.top() + 9);
    flap.lineTo(body.right() - 1, body.top() + 1);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(flap);
    // The forward arrow.
    QPainterPath arrow;
    arrow.moveTo(14, 21);
    arrow.lineTo(22, 21);
    arrow.lineTo(22, 16.5);
    arrow.lineTo(30.5, 24);
    arrow.lineTo(22, 31.5);
    arrow.lineTo(22, 27);
    arrow.lineTo(14, 27);
    arrow.closeSubpath();
    painter.setPen(QPen(QColor(120, 20, 20), 1.2));
    painter.setBrush(QColor(215, 50, 40));
    // Painted last, so the arrow covers the envelope's lower right corner.
    painter.drawPath(arrow);
    return pixmap;
}

QIcon ApplicationIcon()
{
    const QIcon own = QApplication::windowIcon();
    // An icon can be non-null and still offer no sizes, so both are checked.
    if (!own.isNull() && !own.availableSizes().isEmpty())
        return own;
    QIcon icon;
    for (int size : {16, 22, 32, 48, 64})
        icon.addPixmap(DrawnIcon(size));
    return icon;
}

}  // namespace fervane::dialogs
