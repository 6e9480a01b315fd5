#pragma once
// The application's values of a document's form fields: a field as the engine reads
// it, the settings of a field to make or change, a value to fill in, a reference to
// one widget, the design tools and a field the detection proposes.
#include <QChar>
#include <QHashFunctions>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// One field as read from the document.
struct FormFieldInfo {
    enum class Kind { text, checkbox, radio, choice, pushButton, signature };
    struct Widget {
        qint64 page = 0;
        QRectF rect;  // page space
        std::optional<QString> onState;
        std::vector<QRectF> highlights;  // the selected rows of a list box, page space
        qint64 tabIndex = 0;
        bool operator==(const Widget&) const = default;
    };

    QString name;  // the full name, partial names joined by "."
    Kind kind = Kind::text;
    QString value;
    QStringList options;
    std::vector<Widget> widgets;
    bool readOnly = false;
    bool multiline = false;
    bool editable = false;
    bool multiSelect = false;
    QStringList selected;
    bool required = false;
    double fontSize = 0;
    bool dropdown = false;
    bool bordered = false;
    bool operator==(const FormFieldInfo&) const = default;
};

// The settings of a field to create or change.
struct FormFieldDesign {
    FormFieldInfo::Kind kind = FormFieldInfo::Kind::text;
    QString name;
    bool required = false;
    bool readOnly = false;
    double fontSize = 0;  // 0: the text is sized to fit the box
    bool multiline = false;
    QStringList options;
    bool dropdown = true;
    bool editable = false;
    bool multiSelect = false;
    QString exportValue;
    bool bordered = false;

    // The current design of a field seen through one of its widgets: the choices
    // only for a choice field, the export value the widget's on state ("" for a
    // widget index out of range or one without an on state).
    static FormFieldDesign of(const FormFieldInfo& field, qint64 widget);
    bool operator==(const FormFieldDesign&) const = default;
};

// A value to store in a field.
struct FieldEdit {
    enum class Kind { text, checked, option, options };
    Kind kind = Kind::text;
    QString text;        // text, or the name of the state or option
    bool on = false;     // checked
    QStringList names;   // options

    static FieldEdit textValue(const QString& text) { return {Kind::text, text, false, {}}; }
    static FieldEdit checked(bool on) { return {Kind::checked, {}, on, {}}; }
    static FieldEdit option(const QString& name) { return {Kind::option, name, false, {}}; }
    static FieldEdit options(const QStringList& names) { return {Kind::options, {}, false, names}; }
    bool operator==(const FieldEdit&) const = default;
};

// One widget of one field: the field's full name and the widget's index in it.
struct FieldRef {
    QString name;
    qint64 widget = 0;
    bool operator==(const FieldRef&) const = default;
};
inline size_t qHash(const FieldRef& ref, size_t seed = 0) { return qHashMulti(seed, ref.name, ref.widget); }

// A field the detection proposes.
struct DetectedFormField {
    qint64 page = 0;
    QRectF rect;  // page space
    FormFieldDesign design;
    bool operator==(const DetectedFormField&) const = default;
};

// The tools of form design mode, in toolbar order.
enum class FormTool { select, text, checkbox, radio, dropdown, list, signature };
const std::vector<FormTool>& allFormTools();
QString rawValue(FormTool tool);
std::optional<FormTool> formTool(const QString& rawValue);
QString title(FormTool tool);
QChar key(FormTool tool);
// "Text Field (T)".
QString titleWithKey(FormTool tool);
// The tool whose key letter is exactly this (lower case) character.
std::optional<FormTool> formToolForKey(QChar key);
// A new field's settings; none for select.
std::optional<FormFieldDesign> design(FormTool tool);
// The size a click places, in page points.
QSizeF defaultSize(FormTool tool);
const char* symbol(FormTool tool);

// How the panel and the inspector show a kind: symbol and label (a choice field
// by its dropdown flag).
const char* kindSymbol(const FormFieldInfo& field);
QString kindLabel(const FormFieldInfo& field);

// The blanks trimmed from names and choices: the tab and the Unicode space
// separators, at both ends (never line breaks).
QString trimmedBlanks(const QString& text);
// The parts of a dotted name, empty parts left out.
QStringList nameParts(const QString& name);
// Whether a rectangle holds a point, its far edges (maximum x and y) outside.
bool holds(const QRectF& rect, const QPointF& point);
