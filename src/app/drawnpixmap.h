#pragma once

#include <QIcon>
#include <QList>
#include <QPixmap>

#include <functional>

class QPainter;

// An image the program draws itself: Width by Height pixels at Scale (2 for double-density
// screens), on a transparent ground, smoothed; Draw paints in the unscaled pixels.
QPixmap DrawnPixmap(int Width, int Height, int Scale, const std::function<void(QPainter&)>& Draw);

// Fills an empty Images with Count images, Draw(0) to Draw(Count - 1); leaves a filled one alone.
// The image lists come in a pair, one per appearance: only the one in use is drawn, the other
// once the desktop switches to it.
void DrawImagesOnce(QList<QIcon>& Images, int Count, const std::function<QIcon(int Index)>& Draw);
