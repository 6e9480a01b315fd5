/*
 * Maps the form design tools and field kinds to their stored names, titles, shortcut letters,
 * symbols, sizes and starting settings, and holds small helpers for names and rectangles. The
 * lookups are switches over the enum that keep no state. The reverse lookups, from stored name or
 * letter back to tool, walk the one list of tools and call the forward switch, so both directions
 * share a single table. A drawn tool becomes field settings through its design, while an existing
 * field becomes settings through the conversion from its info.
 */
#include "forms/FormFields.hpp"

FormFieldDesign FormFieldDesign::of(const FormFieldInfo& field, qint64 widget) {
    FormFieldDesign d;
    d.kind = field.kind;
    d.name = field.name;
    d.required = field.required;
    d.readOnly = field.readOnly;
    d.fontSize = field.fontSize;
    d.multiline = field.multiline;
    // Options read for a field that is not a choice are dropped here, so two designs of such a
    // field don't differ by them.
    d.options = field.kind == FormFieldInfo::Kind::choice ? field.options : QStringList();
    d.dropdown = field.dropdown;
    d.editable = field.editable;
    d.multiSelect = field.multiSelect;
    // The index is checked while still signed: cast first, -1 would become a huge size_t. When the
    // check fails, exportValue keeps its empty default.
    if (widget >= 0 && widget < qint64(field.widgets.size()))
        d.exportValue = field.widgets[size_t(widget)].onState.value_or(QString());
    d.bordered = field.bordered;
    return d;
}

// Built once, on the first call. formTool and formToolForKey search only this list, so a new enum
// value must be added here as well as to the switches, or neither will find it.
const std::vector<FormTool>& allFormTools() {
    static const std::vector<FormTool> tools = {FormTool::select,   FormTool::text, FormTool::checkbox,
                                                FormTool::radio,    FormTool::dropdown, FormTool::list,
                                                FormTool::signature};
    return tools;
}

// These strings must stay distinct, since formTool finds a tool by comparing against them; with a
// duplicate the earlier tool in the list would win.
QString rawValue(FormTool tool) {
    switch (tool) {
    case FormTool::select: return QStringLiteral("select");
    case FormTool::text: return QStringLiteral("text");
    case FormTool::checkbox: return QStringLiteral("checkbox");
    case FormTool::radio: return QStringLiteral("radio");
    case FormTool::dropdown: return QStringLiteral("dropdown");
    case FormTool::list: return QStringLiteral("list");
    case FormTool::signature: return QStringLiteral("signature");
    }
    return {};
}

// The comparison is exact and case-sensitive: "radio" gives the radio tool, "Radio" gives none.
std::optional<FormTool> formTool(const QString& raw) {
    for (FormTool tool : allFormTools())
        if (rawValue(tool) == raw) return tool;
    return std::nullopt;
}

QString title(FormTool tool) {
    switch (tool) {
    case FormTool::select: return QStringLiteral("Select");
    case FormTool::text: return QStringLiteral("Text Field");
    case FormTool::checkbox: return QStringLiteral("Checkbox");
    case FormTool::radio: return QStringLiteral("Radio Button");
    case FormTool::dropdown: return QStringLiteral("Dropdown");
    case FormTool::list: return QStringLiteral("List");
    case FormTool::signature: return QStringLiteral("Signature Field");
    }
    return {};
}

// The letters are lower case and distinct. formToolForKey relies on both, and titleWithKey raises
// the letter for display only.
QChar key(FormTool tool) {
    switch (tool) {
    case FormTool::select: return u'v';
    case FormTool::text: return u't';
    case FormTool::checkbox: return u'c';
    case FormTool::radio: return u'r';
    case FormTool::dropdown: return u'd';
    case FormTool::list: return u'l';
    case FormTool::signature: return u's';
    }
    return {};
}

QString titleWithKey(FormTool tool) { return title(tool) + QStringLiteral(" (") + key(tool).toUpper() + u')'; }

std::optional<FormTool> formToolForKey(QChar c) {
    for (FormTool tool : allFormTools())
        if (key(tool) == c) return tool;
    return std::nullopt;
}

// Starts from the struct's defaults, so the name is empty and the font size is 0. The border is
// switched on for every tool that makes a field.
std::optional<FormFieldDesign> design(FormTool tool) {
    using Kind = FormFieldInfo::Kind;
    FormFieldDesign d;
    d.bordered = true;
    switch (tool) {
    case FormTool::select: return std::nullopt;
    case FormTool::text: d.kind = Kind::text; break;
    case FormTool::checkbox: d.kind = Kind::checkbox; break;
    case FormTool::radio: d.kind = Kind::radio; break;
    case FormTool::dropdown:
    case FormTool::list:
        d.kind = Kind::choice;
        d.options = {QStringLiteral("Option 1"), QStringLiteral("Option 2"), QStringLiteral("Option 3")};
        // Dropdown and list share one kind, so this flag alone tells them apart later, in
        // kindSymbol and kindLabel. It has to be set explicitly because its default is true.
        d.dropdown = tool == FormTool::dropdown;
        break;
    case FormTool::signature: d.kind = Kind::signature; break;
    }
    return d;
}

QSizeF defaultSize(FormTool tool) {
    switch (tool) {
    // A default QSizeF is invalid, with width and height of -1, rather than a zero size.
    case FormTool::select: return {};
    case FormTool::text: return {160, 22};
    case FormTool::checkbox:
    case FormTool::radio: return {14, 14};
    case FormTool::dropdown: return {140, 22};
    case FormTool::list: return {140, 66};
    case FormTool::signature: return {180, 44};
    }
    return {};
}

const char* symbol(FormTool tool) {
    switch (tool) {
    case FormTool::select: return "cursorarrow";
    case FormTool::text: return "character.textbox";
    case FormTool::checkbox: return "checkmark.square";
    case FormTool::radio: return "smallcircle.filled.circle";
    case FormTool::dropdown: return "chevron.down.square";
    case FormTool::list: return "list.bullet.rectangle";
    case FormTool::signature: return "signature";
    }
    return "";
}

// Uses the same symbol names as symbol(FormTool), so a field looks like the tool that makes it;
// change both together. Push buttons have a symbol here but no tool.
const char* kindSymbol(const FormFieldInfo& field) {
    using Kind = FormFieldInfo::Kind;
    switch (field.kind) {
    case Kind::text: return "character.textbox";
    case Kind::checkbox: return "checkmark.square";
    case Kind::radio: return "smallcircle.filled.circle";
    case Kind::choice: return field.dropdown ? "chevron.down.square" : "list.bullet.rectangle";
    case Kind::pushButton: return "button.horizontal";
    case Kind::signature: return "signature";
    }
    return "";
}

QString kindLabel(const FormFieldInfo& field) {
    using Kind = FormFieldInfo::Kind;
    switch (field.kind) {
    case Kind::text: return QStringLiteral("Text field");
    case Kind::checkbox: return QStringLiteral("Checkbox");
    case Kind::radio: return QStringLiteral("Radio buttons");
    case Kind::choice: return field.dropdown ? QStringLiteral("Dropdown") : QStringLiteral("List");
    case Kind::pushButton: return QStringLiteral("Button");
    case Kind::signature: return QStringLiteral("Signature field");
    }
    return {};
}

namespace {

// The tab is a control character outside the space separator category, so it needs its own test.
// Line breaks match neither test and are kept.
bool isBlank(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

}  // namespace

QString trimmedBlanks(const QString& text) {
    qsizetype start = 0;
    // The second loop stops at start, so text made only of blanks leaves start equal to end and
    // gives an empty string.
    qsizetype end = text.size();
    while (start < end && isBlank(text[start])) ++start;
    while (end > start && isBlank(text[end - 1])) --end;
    return text.mid(start, end - start);
}

// Empty parts vanish, so "a..b" and ".a.b" both give "a" and "b".
QStringList nameParts(const QString& name) { return name.split(u'.', Qt::SkipEmptyParts); }

bool holds(const QRectF& rect, const QPointF& point) {
    // Normalizing first lets a rectangle with negative width or height work. With one spanning x 0
    // to 10 and a neighbour starting at 10, the point x = 10 belongs only to the neighbour.
    const QRectF r = rect.normalized();
    return point.x() >= r.left() && point.x() < r.right() && point.y() >= r.top() && point.y() < r.bottom();
}
