#pragma once
// Form fields for the application's tests: a stand-in engine whose fields the test
// gives and whose field edits it records, and real forms made through the engine.
#include "forms/FormEngine.hpp"
#include "forms/FormFields.hpp"
#include "support/app_fixtures.hpp"

#include <QByteArray>
#include <QRectF>
#include <QString>

#include <ostream>
#include <vector>

// Failures show texts as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace fixtures {

// A field of the given kind and widgets (page, rectangle, tab index).
FormFieldInfo field(const QString& name, FormFieldInfo::Kind kind,
                    const std::vector<std::tuple<qint64, QRectF, qint64>>& widgets);

// What the stand-in engine was asked to do with fields, by operation name.
struct FieldCalls {
    QStringList operations;  // "update person.name", "tabs 0: B/0 C/0 A/0", …
    std::vector<CoreBridge::FieldDesign> designs;
    std::vector<CoreBridge::Rect> rects;
    std::vector<FieldEdit> values;
};

// The session's engine reports these fields for every version of the bytes, and
// records every field edit as a marked copy of the bytes (still a readable PDF).
void fakeFields(Session& session, const std::vector<FormFieldInfo>* fields, FieldCalls& calls);

// A real document with real fields, made through the engine: one Letter page per
// entry of `pages`, then each field added with its tool's design at its rectangle.
struct PlacedField {
    FormTool tool;
    qint64 page;
    QRectF rect;
    QString name;  // empty: the engine names it
};
QByteArray formDocument(int pages, const std::vector<PlacedField>& fields);

}  // namespace fixtures
