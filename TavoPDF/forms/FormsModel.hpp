#pragma once
// The document's form: design mode and its tool, the selected field, the fields as
// read from the bytes, adding, changing, deleting and moving fields and their tab
// order (forms/FormEditing.cpp), Detect Fields (forms/DetectFields.cpp), filling in
// (forms/FormFilling.cpp) and the questionnaire a built form carries.
#include "forms/FormDraft.hpp"
#include "forms/FormFields.hpp"
#include "session/DocumentViewModel.hpp"
#include "ui/Workers.hpp"

#include <QByteArray>
#include <QFuture>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class FormsModel : public FeatureModel {
    Q_OBJECT
public:
    explicit FormsModel(DocumentViewModel& session);
    ~FormsModel() override;

    // Enters form design mode (when the owner allows changing form fields) or leaves it.
    void setDesigningForm(bool on);
    FormTool formTool() const { return formTool_; }
    void setFormTool(FormTool tool);
    const std::optional<FieldRef>& selectedField() const { return selectedField_; }
    void setSelectedField(const std::optional<FieldRef>& ref);
    bool detectingFields() const { return detectingFields_; }
    const std::optional<QString>& formNote() const { return formNote_; }
    // The document's fields, read once per version of the bytes; empty without a
    // document, while locked or when they can't be read.
    const std::vector<FormFieldInfo>& formFields() const;
    // The same without waiting, for drawing and menu state: none until the current
    // version's fields and built form, read on a worker, have arrived; then
    // formStateChanged.
    const std::vector<FormFieldInfo>& formFieldsRead() const;
    bool hasBuiltFormRead() const;
    // Whether the current version's fields and built form are at hand, so that the
    // readers that wait (formFields(), builtForm() and those using them) do not; when
    // not, the worker reads them and formStateChanged follows. True where there is no
    // worker: those readers then read them themselves.
    bool formRead() const;
    // The first field of that name, whatever the widget index.
    std::optional<FormFieldInfo> fieldInfo(const FieldRef& ref) const;
    std::optional<FormFieldInfo> selectedFieldInfo() const;
    // The topmost widget at a page point (grown by 2 points), later fields first.
    std::optional<FieldRef> designHit(const QPointF& pagePoint, qint64 page) const;
    // A new field of the tool's design, selected; a radio button joins the selected group.
    void addField(FormTool tool, const QRectF& rect, qint64 page);
    // Writes a changed design; the selection follows the field's new name when it
    // was selected or `select` is set. Returns whether the change was asked for (not
    // when nothing differs or editing is refused); `landed` learns whether it was made.
    bool updateField(const FieldRef& ref, FormFieldDesign design, const QString& actionName, bool select,
                     DocumentViewModel::Landed landed = {});
    // One button of a radio group of several, or else the whole field.
    void deleteField(const FieldRef& ref, bool wholeGroup);
    // Moves or resizes one widget ("Move Field" or "Resize Field").
    void moveField(const FieldRef& ref, const QRectF& rect, bool resized);
    std::vector<qint64> pagesWithFields() const;
    struct TabEntry {
        FieldRef ref;
        FormFieldInfo field;
        FormFieldInfo::Widget widget;
    };
    // The page's widgets by tab index, document order among equals.
    std::vector<TabEntry> tabOrder(qint64 page) const;
    void moveInTabOrder(const FieldRef& ref, int step);
    // Rows from the top (a row ends 3 points below its first widget's top), each left to right.
    void orderTabsByRows(qint64 page);
    // Selects the widget with the select tool and turns to its page.
    void showField(const FieldRef& ref);
    // Proposals of the engine's detection added as one edit, off the main thread.
    void detectFields();
    // The note after fields were added: the count, a word on dropdowns' choices, a
    // hint to recognise text first.
    static QString detectFieldsNote(qsizetype added, bool anyChoice, bool suggestRecognition);
    // "Fill In Field"; `landed` learns whether the value was stored. Until it has
    // landed, the fields found for filling in (formWidget, textFieldOrder) carry it.
    bool setField(const FormFieldInfo& field, const FieldEdit& value, DocumentViewModel::Landed landed = {});
    struct FieldWidget {
        FormFieldInfo field;
        FormFieldInfo::Widget widget;
    };
    // The first widget whose rectangle holds the page point, fields in order.
    std::optional<FieldWidget> formWidget(const QPointF& pagePoint, qint64 page) const;
    // The fillable text fields' widgets by page, then tab index.
    std::vector<FieldWidget> textFieldOrder() const;
    // A click on a checkbox or radio widget.
    void toggle(const FormFieldInfo& field, const FormFieldInfo::Widget& widget);
    // The questionnaire a form made by the builder carries, read once per version
    // of the bytes; none for other PDFs, while locked or when it can't be read.
    std::optional<FormDraft> builtForm() const;
    // Replaces the document by a rebuilt form ("Update Form"); once it is in place no
    // field is selected and `then` runs.
    void updateBuiltForm(const QByteArray& bytes, std::function<void()> then = {});

signals:
    // The design tool, the selected field, detection and its note.
    void formStateChanged();

private:
    void setTabOrder(const std::vector<FieldRef>& order, qint64 page);
    void setDetectingFields(bool on);
    void setFormNote(const std::optional<QString>& note);
    bool looksScanned() const;
    // The field with the values of the fills asked for it that have not landed yet.
    FormFieldInfo asItWillBe(FormFieldInfo field) const;

    FormTool formTool_ = FormTool::select;
    std::optional<FieldRef> selectedField_;
    bool detectingFields_ = false;
    std::optional<QString> formNote_;
    struct FormFieldCache {
        QByteArray data;
        std::vector<FormFieldInfo> fields;
    };
    mutable std::optional<FormFieldCache> formFieldCache_;
    struct FormDraftCache {
        QByteArray data;
        std::optional<FormDraft> draft;
    };
    mutable std::optional<FormDraftCache> formDraftCache_;
    // Fills on their way, in the order asked; one whose step Undo took back does not
    // count until it is redone.
    struct QueuedFill {
        quint64 id;
        QString name;
        FieldEdit value;
        const EditStep* step = nullptr;  // compared, never followed
    };
    std::vector<QueuedFill> queuedFills_;
    quint64 fillsAsked_ = 0;
    // Fields and built form of one version, read together on a worker.
    struct FormReads {
        QByteArray data;
        std::vector<FormFieldInfo> fields;
        std::optional<FormDraft> draft;
    };
    // The current bytes when the document is open and unlocked, else null.
    const QByteArray* readableBytes() const;
    // Starts the worker's reads of the current bytes unless under way; false where
    // there is no worker (no application, or off the main thread).
    bool readInBackground(const QByteArray& bytes) const;
    // Waits for the worker's reads of these bytes, when under way, and keeps them.
    void takeBackgroundReads(const QByteArray& bytes) const;
    void keep(const std::shared_ptr<FormReads>& reads) const;
    mutable QByteArray readingData_;
    mutable QFuture<std::shared_ptr<FormReads>> reading_;
    // Last, so it is finished with before anything else goes.
    mutable Workers::OwnPool readers_;
};
