#pragma once
// Forms: the engine operations the feature calls, in Qt types, and its
// conversions (forms/FormBridge.cpp). Tests replace entries of the table to put a
// fake in front of the engine.
#include "forms/FormDraft.hpp"
#include "forms/FormFields.hpp"
#include "session/CoreBridge.hpp"

namespace CoreBridge {

// The engine's records.
struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};
// The engine's order of the field settings; the font size narrowed.
struct FieldDesign {
    FormFieldInfo::Kind kind = FormFieldInfo::Kind::text;
    QString name;
    bool required = false;
    bool readOnly = false;
    float fontSize = 0;
    bool multiline = false;
    QStringList options;
    bool dropdown = false;
    bool editable = false;
    bool multiSelect = false;
    QString exportValue;
    bool bordered = false;
    bool operator==(const FieldDesign&) const = default;
};
struct AddedField {
    QByteArray pdf;
    QString name;
    uint32_t widgetIndex = 0;
};
struct FieldWidgetRef {
    QString name;
    uint32_t widgetIndex = 0;
    bool operator==(const FieldWidgetRef&) const = default;
};
struct DetectedField {
    uint32_t pageIndex = 0;
    FormFieldInfo::Kind kind = FormFieldInfo::Kind::text;
    Rect rect;
    QString name;
    bool multiline = false;
    QString option;
};
// The engine's block kinds, in its own order (address after initials).
enum class FormBlockKind {
    title,
    heading,
    text,
    shortAnswer,
    paragraph,
    date,
    number,
    email,
    checkboxes,
    multipleChoice,
    dropdown,
    signature,
    initials,
    address,
    pageBreak,
};
struct FormBlock {
    FormBlockKind kind = FormBlockKind::title;
    QString label;
    QString help;
    bool required = false;
    QStringList options;
    bool half = false;
    uint32_t lines = 0;
    bool operator==(const FormBlock&) const = default;
};
struct FormSpec {
    float width = 0, height = 0;
    std::vector<FormBlock> blocks;
    bool operator==(const FormSpec&) const = default;
};
struct FormBlockPlace {
    uint32_t block = 0;
    uint32_t page = 0;
    Rect rect;
};
struct FormResponses {
    struct Row {
        QStringList values;
        QString error;
    };
    QStringList columns;
    std::vector<Row> rows;
};

struct FormEngine {
    std::function<std::vector<FormFieldInfo>(const QByteArray& pdf)> formFields;
    std::function<QByteArray(const QByteArray& pdf, const QString& name, const FieldEdit& value)> setFieldValue;
    std::function<AddedField(const QByteArray& pdf, uint32_t page, const Rect& rect, const FieldDesign& design)>
        addFormField;
    std::function<QByteArray(const QByteArray& pdf, const QString& name, uint32_t widget, const FieldDesign& design)>
        updateFormField;
    std::function<QByteArray(const QByteArray& pdf, const QString& name, std::optional<uint32_t> widget)>
        deleteFormField;
    std::function<QByteArray(const QByteArray& pdf, const QString& name, uint32_t widget, const Rect& rect)>
        setFormFieldRect;
    std::function<QByteArray(const QByteArray& pdf, uint32_t page, const std::vector<FieldWidgetRef>& order)>
        setTabOrder;
    std::function<std::vector<DetectedField>(const QByteArray& pdf, const std::vector<uint32_t>& pages)>
        detectFormFields;
    std::function<QByteArray(const FormSpec& spec)> buildForm;
    std::function<std::vector<FormBlockPlace>(const FormSpec& spec)> formLayout;
    std::function<std::optional<FormSpec>(const QByteArray& pdf)> formSpec;
    std::function<FormResponses(const QByteArray& form, const QList<QByteArray>& returned, const QStringList& names)>
        collectFormResponses;
    std::function<QString(const FormResponses& responses)> formResponsesCsv;
};
// The table in use (the real one unless a test replaced it). Read it on the main
// thread; work on another thread takes a copy made there first.
FormEngine& formEngine();

// Page and widget indices outside 0 ... 4294967295
// throw invalidPageIndex before the engine is called; rectangles cross with their
// edges in order, narrowed.
Rect rect(const QRectF& rect);
FieldDesign core(const FormFieldDesign& design);
// A questionnaire as the engine's record (kinds by name, choices trimmed of blanks
// and empty ones left out, lines clamped to the engine's range) and back (new
// block ids; A4 when the page is within 2 points of 842 high).
FormSpec core(const FormDraft& draft);
FormDraft draft(const FormSpec& spec);
std::vector<FormFieldInfo> formFields(const QByteArray& pdf);
QByteArray setFieldValue(const QByteArray& pdf, const QString& name, const FieldEdit& value);
struct NewField {
    QByteArray pdf;
    QString name;
    qint64 widget = 0;
};
NewField addFormField(const QByteArray& pdf, qint64 page, const QRectF& rect, const FormFieldDesign& design);
QByteArray updateFormField(const QByteArray& pdf, const QString& name, qint64 widget, const FormFieldDesign& design);
// Without a widget index the whole field goes.
QByteArray deleteFormField(const QByteArray& pdf, const QString& name, std::optional<qint64> widget);
QByteArray setFormFieldRect(const QByteArray& pdf, const QString& name, qint64 widget, const QRectF& rect);
QByteArray setTabOrder(const std::vector<FieldRef>& order, qint64 page, const QByteArray& pdf);
// No pages: every page. A detected push button is proposed as a text field.
std::vector<DetectedFormField> detectFormFields(const QByteArray& pdf, const std::vector<qint64>& pages);
QByteArray buildForm(const FormDraft& draft);
std::vector<FormBlockPlacement> formLayout(const FormDraft& draft);
// The same on another thread, with a copy of the engine table taken on the main
// thread (the one place the table may change).
std::vector<DetectedFormField> detectFormFields(const FormEngine& with, const QByteArray& pdf,
                                                const std::vector<qint64>& pages);
QByteArray buildForm(const FormEngine& with, const FormDraft& draft);
std::vector<FormBlockPlacement> formLayout(const FormEngine& with, const FormDraft& draft);
// The questionnaire a built form carries; none for any other PDF.
std::optional<FormDraft> formSpec(const QByteArray& pdf);
struct CollectedResponses {
    FormResponseTable table;
    QString csv;
};
struct ReturnedCopy {
    QString name;
    QByteArray data;
};
// The answers of the copies in their order, each row with a new id; the CSV
// step does not fail.
CollectedResponses collectResponses(const QByteArray& form, const std::vector<ReturnedCopy>& copies);

}  // namespace CoreBridge
