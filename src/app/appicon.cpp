#include "appicon.h"

#include "drawnpixmap.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// A network drive: a rounded box with a status light, standing on a line to the network.
QPixmap DrawIcon(int Size) {
    return DrawnPixmap(Size, Size, 1, [Size](QPainter& Painter) {
        const qreal S = Size / 16.0;
        const QColor Ink(0x2b, 0x2f, 0x36);

        QPainterPath Drive;
        Drive.addRoundedRect(QRectF(1.5 * S, 2.5 * S, 13 * S, 6.5 * S), 1.5 * S, 1.5 * S);
        Painter.setPen(QPen(Ink, qMax(1.0, 1.2 * S)));
        Painter.setBrush(QColor(0xe8, 0xec, 0xf2));
        Painter.drawPath(Drive);
        Painter.setPen(Qt::NoPen);
        Painter.setBrush(QColor(0x2e, 0x9b, 0x4f));
        Painter.drawEllipse(QPointF(12 * S, 5.75 * S), 1.1 * S, 1.1 * S);

        Painter.setPen(QPen(Ink, qMax(1.0, 1.2 * S), Qt::SolidLine, Qt::RoundCap));
        Painter.drawLine(QPointF(8 * S, 9 * S), QPointF(8 * S, 12.5 * S));
        Painter.drawLine(QPointF(2.5 * S, 12.5 * S), QPointF(13.5 * S, 12.5 * S));
    });
}

} // namespace

QIcon DrovanaAppIcon() {
    static const QIcon Icon = [] {
        QIcon Result;
        // Status areas take up to 64 pixels; the About box shows it at 96, made from 128.
        for (const int Size : {16, 22, 24, 32, 48, 64, 128})
            Result.addPixmap(DrawIcon(Size));
        return Result;
    }();
    return Icon;
}
