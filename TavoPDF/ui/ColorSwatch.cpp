/*
 * Paints a filled circle with a faint outline on a transparent square image sized for the screen's
 * pixel ratio.
 */
#include "ui/ColorSwatch.hpp"

#include <QPainter>

#include <algorithm>
#include <cmath>

QImage colorSwatch(const QColor& c, double diameter, double ratio) {
    // Rounded up to whole device pixels: 15 points at 1.5 give 23.
    const int side = std::max(1, int(std::ceil(diameter * ratio)));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF oval(1, 1, diameter - 2, diameter - 2);
    p.setBrush(c);
    p.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.25f), 1));
    p.drawEllipse(oval);
    return image;
}
