// The session model's form design: the mode, the fields as read from the bytes,
// adding, changing, deleting and moving fields, the per-page tab order and the
// questionnaire stored in a built form.
#include "forms/FormEngine.hpp"
#include "forms/FormsModel.hpp"
#include "library/LibraryModel.hpp"
#include "session/CoreBridge.hpp"

#include "ui/Workers.hpp"
#include "window/NavigationModel.hpp"

#include <QThread>

#include <algorithm>

using EditKind = DocumentViewModel::EditKind;

namespace {

// The bytes a cache was read from; the same buffer is the usual case and costs
// no comparison.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    // A separate buffer with equal contents also matches, after a full comparison, so swapping in
    // identical bytes keeps the caches valid.
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

// Fields that can't be read: a document without a form, until the bytes change.
std::vector<FormFieldInfo> readFields(const QByteArray& bytes) {
    // The worker runs this too, and an exception left uncaught there would reach whoever asks the
    // future for its result. The empty list is cached like a successful read, so a failing form is
    // not tried again for the same bytes.
    try {
        return CoreBridge::formFields(bytes);
    } catch (...) {
        return {};
    }
}

// Not readable as a built form: none, without a message.
std::optional<FormDraft> readBuiltForm(const QByteArray& bytes) {
    try {
        return CoreBridge::formSpec(bytes);
    } catch (...) {
        return std::nullopt;
    }
}

// The result points into `field` and is good only while that object lives, so callers keep the
// FormFieldInfo in a local. An index outside the widgets gives null, such as 2 in a group of two
// buttons.
const FormFieldInfo::Widget* widgetOf(const FormFieldInfo& field, qint64 index) {
    if (index < 0 || index >= qint64(field.widgets.size())) return nullptr;
    return &field.widgets[size_t(index)];
}

}  // namespace

// With one thread, reads of successive versions run one after another in the order they were
// started.
FormsModel::FormsModel(DocumentViewModel& session) : FeatureModel(session) { readers_.setMaxThreadCount(1); }

// The worker's job holds a plain pointer to this object, so it has to end before the members go.
FormsModel::~FormsModel() { readers_.waitForDone(); }

void FormsModel::setDesigningForm(bool on) {
    DocumentViewModel& s = session();
    // What is open in the view is committed, whichever way the mode goes.
    s.commitPendingInput();
    // Only entering asks for permission; leaving the mode works in any document.
    if (on && !s.mayEdit(EditKind::FormFields)) return;
    NavigationModel& navigation = s.feature<NavigationModel>();
    if (on) {
        // The annotation tools rest while fields are designed.
        s.setSelectedAnnotation(std::nullopt);
        LibraryModel& library = s.feature<LibraryModel>();
        library.setPendingStamp(std::nullopt);
        library.setPendingSignature(std::nullopt);
        s.setTool(AnnotationTool::select);
        if (navigation.showSignatures()) library.setSignaturesShown(false, nullptr);
        if (navigation.showStamps()) library.setStampsShown(false);
    } else {
        setSelectedField(std::nullopt);
        setFormTool(FormTool::select);
    }
    // The mode changes last, when tools and selection are already in order, and not at all when
    // the edit was refused above.
    navigation.setDesigningFormState(on);
}

// This setter and the three after it return early on an equal value, so a listener that sets the
// same value again does not start a loop of signals.
void FormsModel::setFormTool(FormTool tool) {
    if (tool == formTool_) return;
    formTool_ = tool;
    emit formStateChanged();
}

void FormsModel::setSelectedField(const std::optional<FieldRef>& ref) {
    if (ref == selectedField_) return;
    selectedField_ = ref;
    emit formStateChanged();
}

void FormsModel::setDetectingFields(bool on) {
    if (on == detectingFields_) return;
    detectingFields_ = on;
    emit formStateChanged();
}

void FormsModel::setFormNote(const std::optional<QString>& note) {
    if (note == formNote_) return;
    formNote_ = note;
    emit formStateChanged();
}

// Null means no document or a locked one, which the callers treat as having no form. The pointer
// leads into the document, so fetch it anew after an edit rather than keeping it.
const QByteArray* FormsModel::readableBytes() const {
    const PDFFileDocument* document = session().document();
    if (!document || document->isLocked()) return nullptr;
    return &document->data();
}

// The answer is complete for the current bytes, even if that means waiting for the worker or
// reading here. Pending reads are taken first because they fill the cache that is then tested. The
// reference leads into that cache, which is replaced once the bytes change, so don't hold it
// across an edit.
const std::vector<FormFieldInfo>& FormsModel::formFields() const {
    static const std::vector<FormFieldInfo> none;
    const QByteArray* bytes = readableBytes();
    if (!bytes) return none;
    takeBackgroundReads(*bytes);
    if (!formFieldCache_ || !sameBytes(formFieldCache_->data, *bytes))
        formFieldCache_ = FormFieldCache{*bytes, readFields(*bytes)};
    return formFieldCache_->fields;
}

// The variant that does not wait: on the main thread an uncached version gives an empty list and
// starts a read. Empty can therefore mean "not read yet"; formRead() tells the two apart, and
// formStateChanged follows when the fields are there.
const std::vector<FormFieldInfo>& FormsModel::formFieldsRead() const {
    static const std::vector<FormFieldInfo> none;
    const QByteArray* bytes = readableBytes();
    if (!bytes) return none;
    if (formFieldCache_ && sameBytes(formFieldCache_->data, *bytes)) return formFieldCache_->fields;
    return readInBackground(*bytes) ? none : formFields();
}

// False may likewise be provisional, until the background read has delivered the questionnaire.
bool FormsModel::hasBuiltFormRead() const {
    const QByteArray* bytes = readableBytes();
    if (!bytes) return false;
    if (formDraftCache_ && sameBytes(formDraftCache_->data, *bytes)) return formDraftCache_->draft.has_value();
    return readInBackground(*bytes) ? false : builtForm().has_value();
}

// Asking is enough to start the read. Without readable bytes there is nothing to wait for, hence
// true. Where no background read is possible the answer is also true, because the caller's next
// request then reads directly.
bool FormsModel::formRead() const {
    const QByteArray* bytes = readableBytes();
    if (!bytes) return true;
    const bool fields = formFieldCache_ && sameBytes(formFieldCache_->data, *bytes);
    const bool draft = formDraftCache_ && sameBytes(formDraftCache_->data, *bytes);
    return (fields && draft) || !readInBackground(*bytes);
}

// True means that a read of exactly these bytes is under way, started now or earlier; false tells
// the caller to read for itself.
bool FormsModel::readInBackground(const QByteArray& bytes) const {
    const QCoreApplication* app = QCoreApplication::instance();
    // The caches and the reading state have no lock, so background reads are started from the main
    // thread only.
    if (!app || QThread::currentThread() != app->thread()) return false;
    if (!readingData_.isNull() && sameBytes(readingData_, bytes)) return true;
    readingData_ = bytes;
    auto* self = const_cast<FormsModel*>(this);
    // The capture is evaluated here, before the job starts, so the engine table is copied on the
    // main thread, as its rule demands. If an older read is still running, its future is dropped,
    // but its result still arrives through the queued call below.
    reading_ = Workers::run(readers_, [self, bytes, copies = CoreBridge::TableCopies::take()] {
        auto reads = std::make_shared<FormReads>();
        reads->data = bytes;
        {
            CoreBridge::TableCopies::Use use(copies);
            reads->fields = readFields(bytes);
            reads->draft = readBuiltForm(bytes);
        }
        // Queued, so the caches are written on this object's thread and not on the worker. The
        // signal goes out even if a waiting caller has already taken the reads, since views that
        // were given a provisional answer still have to ask again.
        QMetaObject::invokeMethod(
            self,
            [self, reads] {
                const QByteArray* current = self->readableBytes();
                self->keep(reads);
                // Drawing and menus asked before the reads were there.
                if (current && sameBytes(*current, reads->data)) emit self->formStateChanged();
            },
            Qt::QueuedConnection);
        return reads;
    });
    return true;
}

// result() blocks until the worker is done, which spares a second read of the same bytes. The
// worker's message back is queued, so it does not wait for this thread in turn.
void FormsModel::takeBackgroundReads(const QByteArray& bytes) const {
    if (readingData_.isNull() || !sameBytes(readingData_, bytes)) return;
    keep(reading_.result());
}

// The same reads can arrive twice, once through a caller that waited and once through the queued
// call; the second time changes nothing.
void FormsModel::keep(const std::shared_ptr<FormReads>& reads) const {
    // Late reads of an older version must not end the wait for a newer one, so the marker is
    // cleared only for matching bytes.
    if (!readingData_.isNull() && sameBytes(readingData_, reads->data)) {
        readingData_ = QByteArray();
        reading_ = QFuture<std::shared_ptr<FormReads>>();
    }
    // Reads of a version already replaced are of no use.
    const QByteArray* current = readableBytes();
    if (!current || !sameBytes(*current, reads->data)) return;
    // A cache that already holds these bytes is left alone, which keeps references handed out by
    // formFields() valid.
    if (!formFieldCache_ || !sameBytes(formFieldCache_->data, reads->data))
        formFieldCache_ = FormFieldCache{reads->data, reads->fields};
    if (!formDraftCache_ || !sameBytes(formDraftCache_->data, reads->data))
        formDraftCache_ = FormDraftCache{reads->data, reads->draft};
}

// A copy is returned, so the result can outlive the cache, for instance across an edit. It comes
// from formFields() and may wait for a read.
std::optional<FormFieldInfo> FormsModel::fieldInfo(const FieldRef& ref) const {
    for (const FormFieldInfo& field : formFields())
        if (field.name == ref.name) return field;
    return std::nullopt;
}

std::optional<FormFieldInfo> FormsModel::selectedFieldInfo() const {
    return selectedField_ ? fieldInfo(*selectedField_) : std::nullopt;
}

// Both loops run backwards, so where widgets overlap the last one in the list is hit. The
// rectangle is normalized before it grows by 2 on each side, since a negative width would shrink
// instead: x from 100 to 110 takes hits from 98 to 112.
std::optional<FieldRef> FormsModel::designHit(const QPointF& point, qint64 page) const {
    const auto& fields = formFields();
    for (auto field = fields.rbegin(); field != fields.rend(); ++field) {
        for (qint64 i = qint64(field->widgets.size()) - 1; i >= 0; --i) {
            const auto& widget = field->widgets[size_t(i)];
            if (widget.page == page && holds(widget.rect.normalized().adjusted(-2, -2, 2, 2), point))
                return FieldRef{field->name, i};
        }
    }
    return std::nullopt;
}

void FormsModel::addField(FormTool tool, const QRectF& rect, qint64 page) {
    std::optional<FormFieldDesign> made = design(tool);
    // A tool without a design places nothing.
    if (!made) return;
    // A radio button placed while a button is selected joins that group.
    if (tool == FormTool::radio) {
        if (auto selected = selectedFieldInfo(); selected && selected->kind == FormFieldInfo::Kind::radio)
            made->name = selected->name;
    }
    // The edit step fills this and the completion reads it, so both share one object. The
    // selection uses the name and widget index that the engine returned, which need not be the
    // ones proposed.
    auto added = std::make_shared<CoreBridge::NewField>();
    session().edit(
        QStringLiteral("Add ") + title(tool), EditKind::FormFields,
        [added, page, rect, design = *made](const QByteArray& pdf, PageMap& pages) {
            *added = CoreBridge::addFormField(pdf, pages(page), rect, design);
            return added->pdf;
        },
        whenApplied([this, added] { setSelectedField(FieldRef{added->name, added->widget}); }));
}

// False means that no edit was started because the field is gone or nothing differs; `landed` is
// not called then.
bool FormsModel::updateField(const FieldRef& ref, FormFieldDesign design, const QString& actionName, bool select,
                             DocumentViewModel::Landed landed) {
    const std::optional<FormFieldInfo> field = fieldInfo(ref);
    if (!field) return false;
    // Trimmed before the comparison, so blanks around an unchanged name don't make an edit.
    design.name = trimmedBlanks(design.name);
    if (design == FormFieldDesign::of(*field, ref.widget)) return false;
    // The design names only the last part of a dotted name.
    const QStringList given = nameParts(design.name);
    // The new full name is worked out for the selection: "person.address.city" renamed to "town"
    // keeps the parent "person.address" and becomes "person.address.town". An empty name leaves
    // the old one in place.
    QStringList parent = nameParts(ref.name);
    if (!parent.isEmpty()) parent.removeLast();
    QString name = ref.name;
    if (!given.isEmpty() && !given.last().isEmpty())
        name = parent.isEmpty() ? given.last() : parent.join(u'.') + u'.' + given.last();
    return session().edit(
        actionName, EditKind::FormFields,
        [ref, design](const QByteArray& pdf) { return CoreBridge::updateFormField(pdf, ref.name, ref.widget, design); },
        [self = QPointer<FormsModel>(this), ref, name, select, landed = std::move(landed)](bool applied) {
            // Without `select`, the selection follows the rename only if this field is still the
            // selected one. `landed` is told the outcome even when the model is gone.
            if (self && applied && (select || (self->selectedField_ && self->selectedField_->name == ref.name)))
                self->setSelectedField(FieldRef{name, ref.widget});
            if (landed) landed(applied);
        });
}

void FormsModel::deleteField(const FieldRef& ref, bool wholeGroup) {
    const std::optional<FormFieldInfo> field = fieldInfo(ref);
    if (!field) return;
    // In a radio group of three only the button at ref.widget goes, unless the whole group is
    // asked for. A group with a single button is deleted as a field, by passing no widget index.
    const bool oneButton = field->kind == FormFieldInfo::Kind::radio && !wholeGroup && field->widgets.size() >= 2;
    const QString name = oneButton ? QStringLiteral("Delete Radio Button") : QStringLiteral("Delete Field");
    session().edit(
        name, EditKind::FormFields,
        [ref, oneButton](const QByteArray& pdf) {
            return CoreBridge::deleteFormField(pdf, ref.name, oneButton ? std::optional(ref.widget) : std::nullopt);
        },
        whenApplied([this] { setSelectedField(std::nullopt); }));
}

// Moving and resizing are the same operation on the engine's side and differ only in the action's
// name. Name and widget index stay as they are, so the same ref is selected again afterwards.
void FormsModel::moveField(const FieldRef& ref, const QRectF& rect, bool resized) {
    const QString name = resized ? QStringLiteral("Resize Field") : QStringLiteral("Move Field");
    session().edit(
        name, EditKind::FormFields,
        [ref, rect](const QByteArray& pdf) { return CoreBridge::setFormFieldRect(pdf, ref.name, ref.widget, rect); },
        whenApplied([this, ref] { setSelectedField(ref); }));
}

std::vector<qint64> FormsModel::pagesWithFields() const {
    std::vector<qint64> pages;
    for (const FormFieldInfo& field : formFields())
        for (const auto& widget : field.widgets) pages.push_back(widget.page);
    // unique() removes only neighbouring duplicates, so the sort has to come first: 2, 0, 2
    // becomes 0, 2.
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    return pages;
}

std::vector<FormsModel::TabEntry> FormsModel::tabOrder(qint64 page) const {
    std::vector<TabEntry> entries;
    for (const FormFieldInfo& field : formFields())
        for (size_t i = 0; i < field.widgets.size(); ++i)
            if (field.widgets[i].page == page) entries.push_back({FieldRef{field.name, qint64(i)}, field, field.widgets[i]});
    // Stable, so widgets with equal tab indices keep the order of the field list.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TabEntry& a, const TabEntry& b) { return a.widget.tabIndex < b.widget.tabIndex; });
    return entries;
}

void FormsModel::moveInTabOrder(const FieldRef& ref, int step) {
    const std::optional<FormFieldInfo> field = fieldInfo(ref);
    if (!field) return;
    const FormFieldInfo::Widget* widget = widgetOf(*field, ref.widget);
    if (!widget) return;
    const qint64 page = widget->page;
    std::vector<FieldRef> order;
    for (const TabEntry& entry : tabOrder(page)) order.push_back(entry.ref);
    const auto found = std::find(order.begin(), order.end(), ref);
    if (found == order.end()) return;
    const qint64 i = found - order.begin();
    // Two neighbours change places and the page's whole order is sent: with A, B, C, a step of 1
    // on B swaps positions 1 and 2 to give A, C, B. A step past either end does nothing.
    const qint64 j = i + step;
    if (j < 0 || j >= qint64(order.size())) return;
    std::swap(order[size_t(i)], order[size_t(j)]);
    setTabOrder(order, page);
}

void FormsModel::orderTabsByRows(qint64 page) {
    std::vector<TabEntry> entries = tabOrder(page);
    // Page coordinates run upwards, so the larger y, which QRectF calls bottom(), is the upper
    // edge. Sorting it in descending order goes down the page.
    auto top = [](const TabEntry& e) { return e.widget.rect.normalized().bottom(); };
    std::stable_sort(entries.begin(), entries.end(), [&](const TabEntry& a, const TabEntry& b) { return top(a) > top(b); });
    // A row is measured from its first widget's top, however its later members lie.
    std::vector<std::vector<FieldRef>> rows;
    double rowTop = 0;
    for (const TabEntry& entry : entries) {
        // Tops of 700, 698 and 696 make two rows: 698 is 2 below the first, but 696 is 4 below and
        // starts a new row. Measuring from the previous widget instead would let a slanting line
        // of fields run into one row.
        if (rows.empty() || rowTop - top(entry) > 3.0) {
            rows.emplace_back();
            rowTop = top(entry);
        }
        rows.back().push_back(entry.ref);
    }
    auto left = [this](const FieldRef& ref) {
        const std::optional<FormFieldInfo> field = fieldInfo(ref);
        const FormFieldInfo::Widget* widget = field ? widgetOf(*field, ref.widget) : nullptr;
        return widget ? widget->rect.normalized().left() : 0.0;
    };
    std::vector<FieldRef> order;
    for (auto& row : rows) {
        std::stable_sort(row.begin(), row.end(), [&](const FieldRef& a, const FieldRef& b) { return left(a) < left(b); });
        order.insert(order.end(), row.begin(), row.end());
    }
    setTabOrder(order, page);
}

void FormsModel::setTabOrder(const std::vector<FieldRef>& order, qint64 page) {
    // The selection stays as it was, whatever the outcome (a new version clears it).
    const std::optional<FieldRef> remembered = selectedField_;
    session().edit(QStringLiteral("Change Tab Order"), EditKind::FormFields,
                   [order, page](const QByteArray& pdf, PageMap& pages) {
                       return CoreBridge::setTabOrder(order, pages(page), pdf);
                   },
                   [self = QPointer<FormsModel>(this), remembered](bool) {
                       // The guard is needed because the outcome may arrive after the model is
                       // gone.
                       if (self) self->setSelectedField(remembered);
                   });
}

// The selection is set even if the field can't be found; the page then stays where it is.
void FormsModel::showField(const FieldRef& ref) {
    setFormTool(FormTool::select);
    setSelectedField(ref);
    const std::optional<FormFieldInfo> field = fieldInfo(ref);
    const FormFieldInfo::Widget* widget = field ? widgetOf(*field, ref.widget) : nullptr;
    if (widget && widget->page != session().currentPageIndex()) session().goToPage(int(widget->page));
}

std::optional<FormDraft> FormsModel::builtForm() const {
    const QByteArray* bytes = readableBytes();
    if (!bytes) return std::nullopt;
    takeBackgroundReads(*bytes);
    // A missing questionnaire is cached as well, so a PDF without one is not read again at each
    // call.
    if (!formDraftCache_ || !sameBytes(formDraftCache_->data, *bytes))
        formDraftCache_ = FormDraftCache{*bytes, readBuiltForm(*bytes)};
    return formDraftCache_->draft;
}

// `bytes` is the finished new document, so the edit ignores the PDF it is given. The old selection
// is cleared before `then` runs, as it refers to fields of the replaced form.
void FormsModel::updateBuiltForm(const QByteArray& bytes, std::function<void()> then) {
    // The rebuilt form's pages are other pages.
    session().edit(QStringLiteral("Update Form"), EditKind::FormFields,
                   [bytes](const QByteArray&, PageMap& pages) {
                       pages.replacedAll();
                       return bytes;
                   },
                   whenApplied([this, then = std::move(then)] {
                       setSelectedField(std::nullopt);
                       if (then) then();
                   }));
}
