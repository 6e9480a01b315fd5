/*
 * Stateless conversions, one value per call; only bytes also travel back to Qt, the rest go one
 * way, towards the engine.
 */
#pragma once
// Inside the core bridge only: Qt values to the engine interface's and back.
#include "session/CoreBridge.hpp"

#include "TavoCore.hpp"

#include <QRectF>

namespace CoreBridge::wire {

inline TavoCore::Data toData(const QByteArray& bytes) {
    return TavoCore::Data(reinterpret_cast<const uint8_t*>(bytes.constData()),
                          reinterpret_cast<const uint8_t*>(bytes.constData()) + bytes.size());
}

inline QByteArray toBytes(const TavoCore::Data& data) {
    // The explicit size keeps embedded zero bytes, and QByteArray copies them, so the result
    // outlives data.
    return QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
}

// The std::string holds UTF-8.
inline std::string toText(const QString& text) { return text.toStdString(); }

inline TavoCore::Rect coreRect(const QRectF& r) {
    // Doubles narrow to float; the y axis is not flipped here.
    return TavoCore::Rect{float(r.x()), float(r.y()), float(r.width()), float(r.height())};
}

inline TavoCore::RgbColor coreColor(const RgbColor& c) { return TavoCore::RgbColor{c.red, c.green, c.blue}; }

inline TavoCore::StampShape coreShape(StampShape shape) {
    switch (shape) {
    case StampShape::badge: return TavoCore::StampShape::badge;
    case StampShape::tag: return TavoCore::StampShape::tag;
    case StampShape::tagRight: return TavoCore::StampShape::tagRight;
    case StampShape::check: return TavoCore::StampShape::check;
    case StampShape::cross: return TavoCore::StampShape::cross;
    }
    // Reached only by a value outside the enumerators; without a default label, compilers can warn
    // of a missing case.
    return TavoCore::StampShape::badge;
}

// A crop mode case for case (compose/ComposeBridge.cpp).
TavoCore::CropMode toCore(CropMode mode);

}  // namespace CoreBridge::wire
