#pragma once
// Inside the core bridge only: Qt values to the engine interface's and back.
#include "session/CoreBridge.hpp"

#include "TavoCore.hpp"

namespace CoreBridge::wire {

inline TavoCore::Data toData(const QByteArray& bytes) {
    return TavoCore::Data(reinterpret_cast<const uint8_t*>(bytes.constData()),
                          reinterpret_cast<const uint8_t*>(bytes.constData()) + bytes.size());
}

inline QByteArray toBytes(const TavoCore::Data& data) {
    return QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
}

inline std::string toText(const QString& text) { return text.toStdString(); }

inline TavoCore::RgbColor coreColor(const RgbColor& c) { return TavoCore::RgbColor{c.red, c.green, c.blue}; }

inline TavoCore::StampShape coreShape(AnnotationSpec::StampShape shape) {
    switch (shape) {
    case AnnotationSpec::StampShape::badge: return TavoCore::StampShape::badge;
    case AnnotationSpec::StampShape::tag: return TavoCore::StampShape::tag;
    case AnnotationSpec::StampShape::tagRight: return TavoCore::StampShape::tagRight;
    case AnnotationSpec::StampShape::check: return TavoCore::StampShape::check;
    case AnnotationSpec::StampShape::cross: return TavoCore::StampShape::cross;
    }
    return TavoCore::StampShape::badge;
}

// A crop mode case for case (compose/ComposeBridge.cpp).
TavoCore::CropMode toCore(CropMode mode);

// Puts the real engine's watermark and header-and-footer operations into the table.
void addMarkingOperations(Engine& engine);
// Puts the real engine's compose operations into the table.
void addComposeOperations(Engine& engine);
// Puts the real engine's annotation and ink operations into the engine table.
void addAnnotationOperations(Engine& engine);
// Puts the real engine's form operations into the table.
void addFormOperations(Engine& engine);
// -- Document tools (tools/ToolsBridge.cpp)
void addDocumentToolOperations(Engine& engine);
// Puts the real engine's stamp sizes and previews into the table.
void addStampOperations(Engine& engine);

}  // namespace CoreBridge::wire
