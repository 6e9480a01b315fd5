#pragma once
// Signature pictures: strokes drawn with the pointer, a name typed in a handwriting
// font, or the ink of a photographed signature on paper, each made a PNG with a
// transparent background. Also the initials of a name and the handwriting fonts
// that are installed. Keeps no state and touches no files.
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRect>
#include <QString>

class QPainter;

#include <optional>
#include <vector>

// The handwriting fonts offered for typed signatures, by PostScript name, in the
// order they are offered. They come from the desktop's font packages.
enum class SignatureFont { dancingScript, kaushanScript, kristi, ecolierCourt, dkgHandwriting, breip };

QString rawValue(SignatureFont font);  // the PostScript name
const std::vector<SignatureFont>& allSignatureFonts();
std::optional<SignatureFont> signatureFontFrom(const QString& postScriptName);
// The font by its PostScript name at a size in pixels; none when it isn't installed.
std::optional<QFont> openFont(SignatureFont font, double pixelSize);
// The installed ones, in order; empty when none is.
std::vector<SignatureFont> availableSignatureFonts();
// The name the user sees: the font's full name, else its PostScript name.
QString displayName(SignatureFont font);

namespace SignatureImage {

// Points in points, y up: a stroke is one drag of the pointer.
using Stroke = std::vector<QPointF>;

// Drawn and typed pictures are made at this many pixels per point.
constexpr int kPixelsPerPoint = 4;
// No picture holds more pixels than this.
constexpr qint64 kMaxPixels = 25'000'000;

// The strokes with round caps and joins, a margin of one line width around the
// points; none without points or above the pixel cap.
std::optional<QByteArray> png(const std::vector<Stroke>& strokes, double lineWidth, const QColor& color);
// A stroke's smoothed centre line (y up): quadratic curves through the midpoints;
// one point is a zero-length line, which round caps draw as a dot.
QPainterPath smoothPath(const Stroke& stroke);
// Strokes the smoothed line in the painter's space, round caps and joins.
void drawStroke(QPainter& painter, const Stroke& stroke, const QColor& color, double lineWidth);
// The name, trimmed, in the font at 72 points on the glyph outlines' bounds grown by
// 3 points; none for a blank name, a font that isn't installed or above the cap.
std::optional<QByteArray> png(const QString& typing, SignatureFont font, const QColor& color);
// The first letter of each word (words split at white space and "-"), upper-cased.
QString initials(const QString& name);

// The ink of a photo: at most 1600 pixels wide, on white, each pixel's darkness
// made its opacity (premultiplied RGBA), and the box of the pixels that count as
// ink (empty when none does).
struct PhotoInk {
    QImage bitmap;
    QRect ink;
};
std::optional<PhotoInk> photoInk(const QImage& photo);
// The photo's ink cropped to its box with a 4-pixel margin; none without ink.
std::optional<QByteArray> png(const QImage& photo);

}  // namespace SignatureImage
