// The drawn symbols of the annotation tools: a stand-in for each tool's icon in the
// palette's text colour, shared by the toolbar, menus and the signatures panel.
#include "session/AnnotationTool.hpp"

#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

namespace {

// A drawn stand-in for the tool's symbol, in the palette's text colour.
void drawSymbol(QPainter& p, AnnotationTool tool) {
    using T = AnnotationTool;
    // The shapes below use the coordinates of a 20 by 20 box with y growing downwards, the logical
    // size symbolIcon gives its pixmaps. A drawing that leaves this box is cut off at the edge.
    p.setRenderHint(QPainter::Antialiasing);
    // The colour is read at the moment of drawing, so an icon made before a palette change keeps
    // the old colour until symbolIcon is called again.
    QPen pen(QGuiApplication::palette().color(QPalette::WindowText), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    QFont font = p.font();
    // A size in pixels rather than points keeps the letters in proportion to the box whatever the
    // screen's resolution.
    font.setPixelSize(13);
    font.setBold(true);
    p.setFont(font);
    switch (tool) {
    case T::select: {
        QPainterPath arrow;
        arrow.moveTo(6, 3);
        arrow.lineTo(6, 16);
        arrow.lineTo(9, 13);
        arrow.lineTo(12, 18);
        arrow.lineTo(14, 17);
        arrow.lineTo(11, 12);
        arrow.lineTo(15, 12);
        arrow.closeSubpath();
        p.drawPath(arrow);
        break;
    }
    case T::highlight: {
        // A marker held at a slant over a line.
        QPainterPath marker;
        marker.moveTo(6, 13);
        marker.lineTo(13, 3);
        marker.lineTo(17, 6);
        marker.lineTo(10, 16);
        marker.closeSubpath();
        p.drawPath(marker);
        p.drawLine(QPointF(6, 13), QPointF(5, 17));
        p.drawLine(QPointF(5, 17), QPointF(10, 16));
        p.drawLine(QPointF(3, 19), QPointF(17, 19));
        break;
    }
    case T::underline:
        // The letter's box ends at y 16, which leaves the line at y 18 clear below it.
        p.drawText(QRectF(2, 0, 16, 16), Qt::AlignCenter, QStringLiteral("U"));
        p.drawLine(QPointF(5, 18), QPointF(15, 18));
        break;
    case T::strikeOut:
        // The box runs from y 1 to y 19, so the letter is centred on y 10, where the line crosses
        // it.
        p.drawText(QRectF(2, 1, 16, 18), Qt::AlignCenter, QStringLiteral("S"));
        p.drawLine(QPointF(4, 10), QPointF(16, 10));
        break;
    case T::note:
        p.drawRoundedRect(QRectF(4, 3, 12, 14), 2, 2);
        for (double y : {7.0, 10.0, 13.0}) p.drawLine(QPointF(7, y), QPointF(13, y));
        break;
    case T::rectangle: p.drawRect(QRectF(3, 5, 14, 10)); break;
    case T::ellipse: p.drawEllipse(QRectF(3, 3, 14, 14)); break;
    case T::line: p.drawLine(QPointF(4, 16), QPointF(16, 4)); break;
    case T::arrow:
        // The shaft is the line tool's stroke; two strokes of 6 units run back from its tip at
        // (16, 4), one level and one upright, to form the head.
        p.drawLine(QPointF(4, 16), QPointF(16, 4));
        p.drawLine(QPointF(16, 4), QPointF(10, 4));
        p.drawLine(QPointF(16, 4), QPointF(16, 10));
        break;
    case T::pen: {
        QPainterPath tip;
        tip.moveTo(4, 16);
        tip.lineTo(6, 11);
        tip.lineTo(14, 3);
        tip.lineTo(17, 6);
        tip.lineTo(9, 14);
        tip.closeSubpath();
        p.drawPath(tip);
        break;
    }
    case T::stamp:
        p.drawEllipse(QRectF(6, 2, 8, 8));
        p.drawLine(QPointF(10, 10), QPointF(10, 13));
        p.drawRect(QRectF(3, 13, 14, 4));
        break;
    case T::text:
        p.drawRect(QRectF(3, 3, 14, 14));
        p.drawText(QRectF(3, 3, 14, 14), Qt::AlignCenter, QStringLiteral("A"));
        break;
    case T::signature: {
        QPainterPath squiggle;
        squiggle.moveTo(3, 14);
        squiggle.cubicTo(6, 2, 9, 20, 11, 10);
        squiggle.cubicTo(12, 6, 14, 16, 17, 12);
        p.drawPath(squiggle);
        p.drawLine(QPointF(3, 18), QPointF(17, 18));
        break;
    }
    case T::eraser: {
        QPainterPath block;
        block.moveTo(4, 13);
        block.lineTo(11, 6);
        block.lineTo(16, 11);
        block.lineTo(10, 17);
        block.lineTo(7, 17);
        block.closeSubpath();
        p.drawPath(block);
        p.drawLine(QPointF(8, 9), QPointF(13, 14));
        break;
    }
    case T::selectArea:
        // The painter holds its own copy of the pen, so the dashed style takes effect only once
        // the pen is set again.
        pen.setStyle(Qt::DashLine);
        p.setPen(pen);
        p.drawRect(QRectF(3, 5, 14, 10));
        break;
    }
}

}  // namespace

QIcon symbolIcon(AnnotationTool tool) {
    QIcon icon;
    // One pixmap for ordinary screens and one for screens of double density; QIcon picks between
    // them when it paints.
    for (double ratio : {1.0, 2.0}) {
        // At ratio 2 the pixmap has 40 by 40 pixels, but its device pixel ratio still lets
        // drawSymbol work in 20 by 20 units.
        QPixmap pixmap(QSize(20, 20) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        // A new pixmap's contents are undefined, so it is cleared before anything is drawn.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        drawSymbol(painter, tool);
        // Painting must be finished before the icon takes its copy of the pixmap.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
