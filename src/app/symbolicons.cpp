/*
 * Draws the symbol font's pictures with pen strokes instead of text. One fixed table maps each
 * code point to a function that paints on a 20 by 20 grid. SymbolIcon looks up the painter, scales
 * the grid to the asked size and paints it at one and at two device pixels per pixel into one
 * icon. HasSymbolIcon only checks the table.
 */
#include "symbolicons.h"

#include "drawnpixmap.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <array>

namespace {

// Glyphs are drawn on a 20 by 20 grid and scaled to the size asked for.
using TGlyphPainter = void (*)(QPainter& Painter, const QColor& Colour);

// Width is in grid units and scales with the painter: 2.0 is 2 pixels at size 20 and 1 pixel at
// size 10.
QPen Stroke(const QColor& Colour, qreal Width = 2.0) {
    return QPen(Colour, Width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void DrawAdd(QPainter& P, const QColor& C) {
    P.setPen(Stroke(C));
    // A circle of diameter 16 centred on (10,10) leaves 2 units plus half the pen free on each
    // side.
    P.drawEllipse(QRectF(2, 2, 16, 16));
    P.drawLine(QPointF(10, 6), QPointF(10, 14));
    P.drawLine(QPointF(6, 10), QPointF(14, 10));
}

void DrawRemove(QPainter& P, const QColor& C) {
    P.setPen(Stroke(C));
    P.drawEllipse(QRectF(2, 2, 16, 16));
    P.drawLine(QPointF(6, 10), QPointF(14, 10));
}

void DrawAddSeparator(QPainter& P, const QColor& C) {
    P.setPen(Stroke(C));
    P.drawLine(QPointF(2, 10), QPointF(18, 10));
    // Thinner than the middle rule, so the two outer lines read as lighter than it.
    P.setPen(Stroke(C, 1.2));
    P.drawLine(QPointF(5, 4), QPointF(15, 4));
    P.drawLine(QPointF(5, 16), QPointF(15, 16));
}

void DrawCopy(QPainter& P, const QColor& C) {
    P.setPen(Stroke(C, 1.6));
    P.drawRoundedRect(QRectF(2, 2, 11, 11), 2, 2);
    // The brush is set after the first square, so only the second is filled and covers the first
    // where they overlap.
    P.setBrush(C);
    P.drawRoundedRect(QRectF(7, 7, 11, 11), 2, 2);
}

void DrawArrow(QPainter& P, const QColor& C, bool Up) {
    P.setPen(Stroke(C));
    // Up puts the tip at y 3 with wings at 9, down at 17 with wings at 11; both arrowheads are 6
    // units deep.
    const qreal Tip = Up ? 3 : 17;
    const qreal Wing = Up ? 9 : 11;
    P.drawLine(QPointF(10, 3), QPointF(10, 17));
    P.drawLine(QPointF(10, Tip), QPointF(4, Wing));
    P.drawLine(QPointF(10, Tip), QPointF(16, Wing));
}

void DrawUp(QPainter& P, const QColor& C) {
    DrawArrow(P, C, true);
}

void DrawDown(QPainter& P, const QColor& C) {
    DrawArrow(P, C, false);
}

void DrawSort(QPainter& P, const QColor& C) {
    P.setPen(Stroke(C));
    // Three bars shortening from 9 to 6 to 3 units, beside a downward arrow at x 15.
    P.drawLine(QPointF(2, 4), QPointF(11, 4));
    P.drawLine(QPointF(2, 10), QPointF(8, 10));
    P.drawLine(QPointF(2, 16), QPointF(5, 16));
    P.drawLine(QPointF(15, 3), QPointF(15, 17));
    P.drawLine(QPointF(15, 17), QPointF(12, 13));
    P.drawLine(QPointF(15, 17), QPointF(18, 13));
}

void DrawClear(QPainter& P, const QColor& C) {
    // A waste bin.
    P.setPen(Stroke(C, 1.6));
    P.drawLine(QPointF(3, 5), QPointF(17, 5));
    P.drawLine(QPointF(8, 5), QPointF(8, 2.5));
    P.drawLine(QPointF(8, 2.5), QPointF(12, 2.5));
    P.drawLine(QPointF(12, 2.5), QPointF(12, 5));
    // An open path for the sides and bottom; the lid line at y 5 closes the top.
    QPainterPath Bin;
    Bin.moveTo(5, 5);
    Bin.lineTo(6, 18);
    Bin.lineTo(14, 18);
    Bin.lineTo(15, 5);
    P.drawPath(Bin);
    P.drawLine(QPointF(8.5, 8), QPointF(8.7, 15));
    P.drawLine(QPointF(11.5, 8), QPointF(11.3, 15));
}

void DrawMount(QPainter& P, const QColor& C) {
    // A play mark: start the share.
    P.setPen(Stroke(C, 1.6));
    // Filled in the pen's colour so the triangle reads solid.
    P.setBrush(C);
    P.drawPolygon(QPolygonF({QPointF(6, 3), QPointF(17, 10), QPointF(6, 17)}));
}

void DrawUnmount(QPainter& P, const QColor& C) {
    // The eject mark.
    P.setPen(Stroke(C, 1.4));
    P.setBrush(C);
    P.drawPolygon(QPolygonF({QPointF(10, 3), QPointF(17, 11), QPointF(3, 11)}));
    // The bar is filled too and sits 3 units below the triangle's base at y 11.
    P.drawRect(QRectF(3, 14, 14, 3));
}

void DrawFolder(QPainter& P, const QColor& C) {
    P.setPen(Stroke(C, 1.6));
    QPainterPath Folder;
    Folder.moveTo(2, 5);
    Folder.lineTo(2, 16);
    Folder.lineTo(18, 16);
    Folder.lineTo(18, 7);
    Folder.lineTo(9.5, 7);
    Folder.lineTo(7.5, 4);
    Folder.lineTo(3, 4);
    // Joins (3,4) back to (2,5), cutting the tab's top-left corner.
    Folder.closeSubpath();
    P.drawPath(Folder);
    P.drawLine(QPointF(2, 9), QPointF(18, 9));
}

// FindGlyph compares code points only, so Paint is reached only through a match.
struct TGlyph {
    char32_t CodePoint;
    TGlyphPainter Paint;
};

// The one table of the symbol font's glyphs.
constexpr std::array<TGlyph, 11> Glyphs{{
    {SymbolFont::MountShare, DrawMount},
    {SymbolFont::RemoveShare, DrawRemove},
    {SymbolFont::AddShare, DrawAdd},
    {SymbolFont::ShareDown, DrawDown},
    {SymbolFont::ShareUp, DrawUp},
    {SymbolFont::ClearShares, DrawClear},
    {SymbolFont::CopyShare, DrawCopy},
    {SymbolFont::UnmountShare, DrawUnmount},
    {SymbolFont::SortShares, DrawSort},
    {SymbolFont::AddSeparator, DrawAddSeparator},
    {SymbolFont::SelectFolder, DrawFolder},
}};

// A linear scan of the eleven entries; the first match wins, and an unknown code point gives null.
const TGlyph* FindGlyph(char32_t CodePoint) {
    for (const TGlyph& Glyph : Glyphs)
        if (Glyph.CodePoint == CodePoint)
            return &Glyph;
    return nullptr;
}

} // namespace

// True only for code points the table lists.
bool HasSymbolIcon(char32_t CodePoint) {
    return FindGlyph(CodePoint) != nullptr;
}

QIcon SymbolIcon(char32_t CodePoint, const QColor& Colour, int PixelSize) {
    const TGlyph* Glyph = FindGlyph(CodePoint);
    // An unknown code point or a size of zero or less gives a null icon.
    if (!Glyph || PixelSize <= 0)
        return QIcon();
    QIcon Icon;
    // Drawn once for ordinary and once for double-density screens.
    for (const int Scale : {1, 2}) {
        const QPixmap Pixmap = DrawnPixmap(PixelSize, PixelSize, Scale, [&](QPainter& Painter) {
            // At PixelSize 16 one grid unit is 0.8 pixels, so the circle of DrawAdd spans 12.8
            // pixels.
            Painter.scale(PixelSize / 20.0, PixelSize / 20.0);
            Glyph->Paint(Painter, Colour);
        });
        // Both densities go in under the same mode, so the icon holds one picture per density.
        Icon.addPixmap(Pixmap, QIcon::Normal);
        // The button shows its state by its colour, so a disabled one keeps the same picture.
        Icon.addPixmap(Pixmap, QIcon::Disabled);
    }
    return Icon;
}
