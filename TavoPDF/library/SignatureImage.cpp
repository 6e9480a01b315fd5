/*
 * Turns a signature that was drawn, typed or photographed into a PNG on a transparent ground,
 * cropped close to the ink. Strokes and typed text are measured first, then painted on a canvas of
 * just that size; a photo is scaled down, its paper made transparent by brightness, and cut to the
 * ink found. The three png() overloads end in encode() and give nothing when there is no ink, the
 * bitmap would be too large or encoding fails. Typed text also needs its font installed, which is
 * looked up through fontconfig by exact PostScript name.
 */
#include "library/SignatureImage.hpp"

#include <QBuffer>
#include <QPainter>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

constexpr double kTypedPointSize = 72;
constexpr double kTypedMargin = 3;
// Wider photos are scaled down to this many pixels; narrower ones keep their size.
constexpr int kMaxPhotoWidth = 1600;
constexpr int kCropMargin = 4;

// The family is always set by face(); style and fullName stay empty when fontconfig has none.
struct FontFace {
    QString family;
    QString style;
    QString fullName;
};

// The installed face with this PostScript name, asked of fontconfig afresh (fonts
// may be installed while the application runs).
std::optional<FontFace> face(const QString& postScriptName) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { FcInit(); });
    // Reloads the configuration if it or the font folders changed, but looks no more often than
    // fontconfig's rescan interval, so a new font can take a moment to appear.
    FcInitBringUptoDate();
    const QByteArray name = postScriptName.toUtf8();
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(name.constData()));
    // The listing carries just these properties, so one read in the loop below must be named here.
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_FULLNAME, FC_POSTSCRIPT_NAME, nullptr);
    FcFontSet* found = FcFontList(nullptr, pattern, objects);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    std::optional<FontFace> result;
    for (int i = 0; found && i < found->nfont && !result; ++i) {
        FcChar8* family = nullptr;
        FcChar8* style = nullptr;
        FcChar8* fullName = nullptr;
        FcChar8* psName = nullptr;
        // fontconfig matches names loosely; the name must be exactly this one.
        if (FcPatternGetString(found->fonts[i], FC_POSTSCRIPT_NAME, 0, &psName) != FcResultMatch ||
            QString::fromUtf8(reinterpret_cast<const char*>(psName)) != postScriptName)
            continue;
        // Without a family name QFont could not be pointed at the face, so the search goes on.
        if (FcPatternGetString(found->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch) continue;
        FontFace f;
        f.family = QString::fromUtf8(reinterpret_cast<const char*>(family));
        if (FcPatternGetString(found->fonts[i], FC_STYLE, 0, &style) == FcResultMatch)
            f.style = QString::fromUtf8(reinterpret_cast<const char*>(style));
        if (FcPatternGetString(found->fonts[i], FC_FULLNAME, 0, &fullName) == FcResultMatch)
            f.fullName = QString::fromUtf8(reinterpret_cast<const char*>(fullName));
        result = f;
    }
    // The strings read above belong to this set; they had to be copied into QStrings before it is
    // freed.
    if (found) FcFontSetDestroy(found);
    return result;
}

// A transparent premultiplied RGBA bitmap of an area in points at 4 pixels a
// point; none below one pixel or above the cap.
std::optional<QImage> blankCanvas(double widthPoints, double heightPoints) {
    // Part pixels are dropped: 100.3 points at 4 pixels a point give 401 pixels.
    const double w = std::trunc(widthPoints * SignatureImage::kPixelsPerPoint);
    const double h = std::trunc(heightPoints * SignatureImage::kPixelsPerPoint);
    // Written as negations so that a NaN size fails too. The cap is tested on doubles, before the
    // sizes are narrowed to int.
    if (!(w >= 1) || !(h >= 1) || w * h > double(SignatureImage::kMaxPixels)) return std::nullopt;
    QImage image(int(w), int(h), QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull()) return std::nullopt;
    // A new QImage's pixels are uninitialised, so without this stray data would show around the
    // ink.
    image.fill(Qt::transparent);
    return image;
}

// Maps page-like points (y up) of the area starting at `origin` onto the bitmap.
void mapPoints(QPainter& painter, const QImage& image, const QPointF& origin) {
    // The last transform applies to a point first: subtract the origin, scale and flip, then shift
    // down by the height. With 4 pixels a point, height 200 and origin (10, 20), the point (10,
    // 20) lands at (0, 200), the bottom left, and (12, 30) at (8, 160).
    painter.translate(0, image.height());
    painter.scale(SignatureImage::kPixelsPerPoint, -SignatureImage::kPixelsPerPoint);
    painter.translate(-origin.x(), -origin.y());
}

std::optional<QByteArray> encode(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return std::nullopt;
    return bytes;
}

QColor srgb(const QColor& color) {
    const QColor converted = color.toRgb();
    return converted.isValid() ? converted : color;
}

// The hyphen counts, so each half of a double name gives an initial.
bool isSeparator(char32_t c) { return c == U'-' || QChar::isSpace(c); }

}  // namespace

// face() compares these PostScript names character by character, so case, hyphens and underscores
// matter. signatureFontFrom() maps them back.
QString rawValue(SignatureFont font) {
    switch (font) {
    case SignatureFont::dancingScript: return QStringLiteral("DancingScript");
    case SignatureFont::kaushanScript: return QStringLiteral("KaushanScript-Regular");
    case SignatureFont::kristi: return QStringLiteral("Kristi");
    case SignatureFont::ecolierCourt: return QStringLiteral("Ecolier_court");
    case SignatureFont::dkgHandwriting: return QStringLiteral("DkgHandwriting");
    case SignatureFont::breip: return QStringLiteral("breipfont");
    }
    return {};
}

const std::vector<SignatureFont>& allSignatureFonts() {
    using F = SignatureFont;
    static const std::vector<F> all{F::dancingScript, F::kaushanScript,  F::kristi,
                                    F::ecolierCourt,    F::dkgHandwriting, F::breip};
    return all;
}

std::optional<SignatureFont> signatureFontFrom(const QString& postScriptName) {
    for (SignatureFont font : allSignatureFonts())
        if (rawValue(font) == postScriptName) return font;
    return std::nullopt;
}

// Gives nothing for a font that isn't installed, where a plain QFont would quietly fall back to
// another family.
std::optional<QFont> openFont(SignatureFont font, double pixelSize) {
    const auto found = face(rawValue(font));
    if (!found) return std::nullopt;
    QFont qfont(found->family);
    // The family may hold several faces; the style name picks the one that was matched.
    if (!found->style.isEmpty()) qfont.setStyleName(found->style);
    // QFont refuses sizes of zero or less, so a request such as 0.3, which rounds to 0, becomes 1.
    qfont.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    // Whatever the family's other faces, no synthesised or substituted look.
    qfont.setStyleStrategy(QFont::NoFontMerging);
    return qfont;
}

// Makes a separate fontconfig query for each font, so a caller that needs the list repeatedly
// should keep it.
std::vector<SignatureFont> availableSignatureFonts() {
    std::vector<SignatureFont> installed;
    for (SignatureFont font : allSignatureFonts())
        if (face(rawValue(font))) installed.push_back(font);
    return installed;
}

// Falls back from the full name to the family, and to the PostScript name when the font isn't
// installed.
QString displayName(SignatureFont font) {
    const auto found = face(rawValue(font));
    if (!found) return rawValue(font);
    return found->fullName.isEmpty() ? found->family : found->fullName;
}

namespace SignatureImage {

QPainterPath smoothPath(const Stroke& stroke) {
    QPainterPath path;
    if (stroke.empty()) return path;
    path.moveTo(stroke.front());
    if (stroke.size() == 1) {
        path.lineTo(stroke.front());
        return path;
    }
    // Each recorded point becomes a control point and the curve passes through the midpoints,
    // which rounds the corners. For (0,0), (10,0), (10,10) it runs straight to (5,0), then bends
    // around (10,0) to (10,5); the closing line covers the last half segment to (10,10).
    for (size_t i = 1; i < stroke.size(); ++i) {
        const QPointF mid = (stroke[i - 1] + stroke[i]) / 2;
        path.quadTo(stroke[i - 1], mid);
    }
    path.lineTo(stroke.back());
    return path;
}

void drawStroke(QPainter& painter, const Stroke& stroke, const QColor& color, double lineWidth) {
    if (stroke.empty()) return;
    painter.save();
    if (stroke.size() == 1) {
        // The zero-length line's round caps: a dot as wide as the line.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(stroke.front(), lineWidth / 2, lineWidth / 2);
    } else {
        painter.setPen(QPen(color, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(smoothPath(stroke));
    }
    painter.restore();
}

std::optional<QByteArray> png(const std::vector<Stroke>& strokes, double lineWidth, const QColor& color) {
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool any = false;
    for (const Stroke& stroke : strokes)
        for (const QPointF& p : stroke) {
            // The first point seeds the bounds. Starting from the zeros would stretch the box to
            // the origin.
            if (!any) {
                minX = maxX = p.x();
                minY = maxY = p.y();
                any = true;
            }
            minX = std::min(minX, p.x());
            maxX = std::max(maxX, p.x());
            minY = std::min(minY, p.y());
            maxY = std::max(maxY, p.y());
        }
    if (!any) return std::nullopt;
    const double w = lineWidth;
    // Adds one line width on each side: round caps need half of it, the rest stays clear. Points
    // spanning 100 by 40 with a width of 2 give 104 by 44 points, or 416 by 176 pixels. The
    // smoothed curve stays within its points' bounds, so measuring the points is enough.
    auto image = blankCanvas(maxX - minX + 2 * w, maxY - minY + 2 * w);
    if (!image) return std::nullopt;
    {
        // Scoped so that painting has ended before encode() reads the image.
        QPainter painter(&*image);
        painter.setRenderHint(QPainter::Antialiasing);
        mapPoints(painter, *image, QPointF(minX - w, minY - w));
        for (const Stroke& stroke : strokes) drawStroke(painter, stroke, srgb(color), w);
    }
    return encode(*image);
}

std::optional<QByteArray> png(const QString& typing, SignatureFont font, const QColor& color) {
    const QString text = typing.trimmed();
    if (text.isEmpty()) return std::nullopt;
    const auto qfont = openFont(font, kTypedPointSize);
    if (!qfont) return std::nullopt;
    // The glyph outlines with the baseline on y = 0 (y down here).
    QPainterPath outlines;
    outlines.addText(QPointF(0, 0), *qfont, text);
    const QRectF bounds = outlines.boundingRect();
    // Characters without an outline leave nothing to draw.
    if (!(bounds.width() > 0) || !(bounds.height() > 0)) return std::nullopt;
    // Rounds outward to whole points, so blankCanvas() has no fraction to cut off. Bounds from
    // -1.4 to 200.2 become -5 to 204, 209 points or 836 pixels wide.
    const double left = std::floor(bounds.left() - kTypedMargin);
    const double top = std::floor(bounds.top() - kTypedMargin);
    const double right = std::ceil(bounds.right() + kTypedMargin);
    const double bottom = std::ceil(bounds.bottom() + kTypedMargin);
    auto image = blankCanvas(right - left, bottom - top);
    if (!image) return std::nullopt;
    {
        QPainter painter(&*image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(kPixelsPerPoint, kPixelsPerPoint);
        // Brings the box's top left corner to the bitmap's. Text outlines already run y down, so
        // no flip as in mapPoints() is needed.
        painter.translate(-left, -top);
        painter.fillPath(outlines, srgb(color));
    }
    return encode(*image);
}

// Takes the first letter of each word, skipping other characters without ending the word:
// "Jean-Luc o'Hara 3rd" gives "JLOR".
QString initials(const QString& name) {
    QString out;
    bool inWord = false;
    bool taken = false;
    // Goes by whole code points, so a letter stored as a surrogate pair isn't split.
    for (char32_t c : name.toUcs4()) {
        if (isSeparator(c)) {
            inWord = false;
            continue;
        }
        if (!inWord) {
            inWord = true;
            taken = false;
        }
        if (taken || !QChar::isLetter(c)) continue;
        taken = true;
        // Full case mapping: "ß" gives "SS".
        out += QString::fromUcs4(&c, 1).toUpper();
    }
    return out;
}

std::optional<PhotoInk> photoInk(const QImage& photo) {
    if (photo.isNull()) return std::nullopt;
    // Capped at 1, so small photos aren't enlarged. One of 3200 by 2400 is halved to 1600 by 1200;
    // the minimum of 1 below keeps a very flat photo from losing its height.
    const double scale = std::min(1.0, double(kMaxPhotoWidth) / std::max(photo.width(), 1));
    const qint64 width = std::max<qint64>(1, qint64(std::trunc(photo.width() * scale)));
    const qint64 height = std::max<qint64>(1, qint64(std::trunc(scale * photo.height())));
    // Only the width was limited above, so a very tall photo can still exceed the cap. The 64-bit
    // product is compared before narrowing to int.
    if (width * height > kMaxPixels) return std::nullopt;
    QImage bitmap(int(width), int(height), QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.isNull()) return std::nullopt;
    // Transparent parts of the photo count as white paper.
    bitmap.fill(Qt::white);
    {
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(0, 0, width, height), photo);
    }
    // The bounds start inverted, so the first ink pixel sets all four, and a maxColumn still at -1
    // means none was found.
    int minColumn = int(width), maxColumn = -1, minRow = int(height), maxRow = -1;
    for (int row = 0; row < bitmap.height(); ++row) {
        uchar* pixel = bitmap.scanLine(row);
        for (int column = 0; column < bitmap.width(); ++column, pixel += 4) {
            // Copied out first, because the same four bytes are overwritten below.
            const double r = pixel[0], g = pixel[1], b = pixel[2];
            const double luminance = (0.299 * r + 0.587 * g) + 0.114 * b;
            // Brightness becomes opacity: from 216.75 up (85 %) it is clear paper, from 140.25
            // down (55 %) full ink, with a straight ramp between. A luminance of 178.5 is 0.7 of
            // full, so alpha is 0.5.
            const double alpha = std::clamp((0.85 - luminance / 255) / 0.3, 0.0, 1.0);
            // Premultiplied: the ink keeps its hue at 85 % brightness, its opacity follows alpha.
            pixel[0] = uchar(r * 0.85 * alpha);
            pixel[1] = uchar(g * 0.85 * alpha);
            pixel[2] = uchar(b * 0.85 * alpha);
            // No colour byte exceeds this one, as premultiplied pixels require. Blue ink of (40,
            // 50, 120) has luminance 55 and alpha 1, and is stored as (34, 42, 102, 255).
            pixel[3] = uchar(alpha * 255);
            // Fainter pixels stay in the bitmap but don't widen the crop, so light shadows on the
            // paper don't hold it open.
            if (alpha > 0.1) {
                minColumn = std::min(minColumn, column);
                maxColumn = std::max(maxColumn, column);
                minRow = std::min(minRow, row);
                maxRow = std::max(maxRow, row);
            }
        }
    }
    PhotoInk result{bitmap, QRect()};
    // Both corners are inclusive: columns 10 to 19 give a width of 10. Without ink the rectangle
    // stays empty, which the photo's png() tests.
    if (maxColumn >= 0) result.ink = QRect(QPoint(minColumn, minRow), QPoint(maxColumn, maxRow));
    return result;
}

std::optional<QByteArray> png(const QImage& photo) {
    const auto ink = photoInk(photo);
    if (!ink || ink->ink.isEmpty()) return std::nullopt;
    // Ink reaching the edge gets less margin: columns 2 to 50 widen to -2 to 54 and are cut back
    // to 0 to 54.
    const QRect crop = ink->ink.adjusted(-kCropMargin, -kCropMargin, kCropMargin, kCropMargin)
                           .intersected(ink->bitmap.rect());
    return encode(ink->bitmap.copy(crop));
}

}  // namespace SignatureImage
