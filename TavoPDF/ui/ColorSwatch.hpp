#pragma once
#include <QColor>
#include <QImage>

// A circular colour sample for menus, diameter points across.
QImage colorSwatch(const QColor& c, double diameter, double devicePixelRatio = 1);
