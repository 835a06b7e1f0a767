#pragma once

#include <QPixmap>

#include <functional>

class QPainter;

// An image the program draws itself: Width by Height pixels at Scale (2 for double-density
// screens), on a transparent ground, smoothed; Draw paints in the unscaled pixels.
QPixmap DrawnPixmap(int Width, int Height, int Scale, const std::function<void(QPainter&)>& Draw);
