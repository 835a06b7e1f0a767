#include "drawnpixmap.h"

#include <QPainter>

QPixmap DrawnPixmap(int Width, int Height, int Scale, const std::function<void(QPainter&)>& Draw) {
    QPixmap Canvas(Width * Scale, Height * Scale);
    Canvas.fill(Qt::transparent);
    QPainter Painter(&Canvas);
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.scale(Scale, Scale);
    Draw(Painter);
    Painter.end();
    // A pixmap that was painted on keeps its paint engine, with that engine's buffers, for as
    // long as it lives (about 10 KB for each of the program's small images): what is kept is a
    // copy, which has none.
    QPixmap Drawn = Canvas.copy();
    Drawn.setDevicePixelRatio(Scale);
    return Drawn;
}

void DrawImagesOnce(QList<QIcon>& Images, int Count, const std::function<QIcon(int Index)>& Draw) {
    if (!Images.isEmpty())
        return;
    Images.reserve(Count);
    for (int Index = 0; Index < Count; ++Index)
        Images.append(Draw(Index));
}
