// The core bridge's form operations: fields, tab order, detection, the
// questionnaire builder and collected answers.
#include "forms/FormEngine.hpp"
#include "session/CoreBridgeWire.hpp"

#include <algorithm>
#include <limits>

namespace CoreBridge {

// Normalizes before narrowing to float, so a rectangle dragged up or to the left reaches the
// engine with a positive size: x 100, y 50, width -40, height -20 becomes x 60, y 30, width 40,
// height 20.
Rect rect(const QRectF& r) {
    const QRectF n = r.normalized();
    return {float(n.x()), float(n.y()), float(n.width()), float(n.height())};
}

// The values are given by position, so their order has to follow the members of FieldDesign.
// Swapping two neighbours of one type, such as required and readOnly, would still compile and
// silently exchange the settings.
FieldDesign core(const FormFieldDesign& d) {
    return {d.kind,     d.name,        d.required,    d.readOnly, float(d.fontSize), d.multiline, d.options,
            d.dropdown, d.editable,    d.multiSelect, d.exportValue, d.bordered};
}

namespace {

// Matches the kinds by name, so the two enumerations need not share an order here. There is no
// default case, which lets a compiler that checks enum switches point at a kind added without a
// case. draftKind is the inverse and needs the same addition.
FormBlockKind engineKind(FormDraftBlock::Kind kind) {
    using K = FormDraftBlock::Kind;
    switch (kind) {
    case K::title: return FormBlockKind::title;
    case K::heading: return FormBlockKind::heading;
    case K::text: return FormBlockKind::text;
    case K::shortAnswer: return FormBlockKind::shortAnswer;
    case K::paragraph: return FormBlockKind::paragraph;
    case K::date: return FormBlockKind::date;
    case K::number: return FormBlockKind::number;
    case K::email: return FormBlockKind::email;
    case K::address: return FormBlockKind::address;
    case K::checkboxes: return FormBlockKind::checkboxes;
    case K::multipleChoice: return FormBlockKind::multipleChoice;
    case K::dropdown: return FormBlockKind::dropdown;
    case K::signature: return FormBlockKind::signature;
    case K::initials: return FormBlockKind::initials;
    case K::pageBreak: return FormBlockKind::pageBreak;
    }
    // Reached only by a value that matches no case above; such a block turns into a title instead
    // of leaving the function without a result.
    return FormBlockKind::title;
}

// The way back from engineKind, used when a built form is read into a draft again. A kind missing
// here but present there would be written correctly and come back as a title.
FormDraftBlock::Kind draftKind(FormBlockKind kind) {
    using K = FormDraftBlock::Kind;
    switch (kind) {
    case FormBlockKind::title: return K::title;
    case FormBlockKind::heading: return K::heading;
    case FormBlockKind::text: return K::text;
    case FormBlockKind::shortAnswer: return K::shortAnswer;
    case FormBlockKind::paragraph: return K::paragraph;
    case FormBlockKind::date: return K::date;
    case FormBlockKind::number: return K::number;
    case FormBlockKind::email: return K::email;
    case FormBlockKind::checkboxes: return K::checkboxes;
    case FormBlockKind::multipleChoice: return K::multipleChoice;
    case FormBlockKind::dropdown: return K::dropdown;
    case FormBlockKind::signature: return K::signature;
    case FormBlockKind::initials: return K::initials;
    case FormBlockKind::address: return K::address;
    case FormBlockKind::pageBreak: return K::pageBreak;
    }
    return K::title;
}

// Engine floats to the doubles of QRectF, with a negative width or height turned positive as in
// rect().
QRectF widened(const Rect& r) { return QRectF(r.x, r.y, r.width, r.height).normalized(); }

}  // namespace

// Both buildForm and formLayout send their draft through here, so the layout shown and the form
// built start from the same page size, trimmed options and clamped line counts.
FormSpec core(const FormDraft& draft) {
    FormSpec spec;
    const QSizeF size = pointSize(draft.pageSize);
    spec.width = float(size.width());
    spec.height = float(size.height());
    // One spec block is pushed for each draft block, in order and with none skipped, so position n
    // means the same block on both sides. Leaving out blocks here would shift the block numbers
    // that formLayout passes back.
    for (const FormDraftBlock& b : draft.blocks) {
        FormBlock block;
        block.kind = engineKind(b.kind);
        block.label = b.label;
        block.help = b.help;
        block.required = b.required;
        // Options are trimmed and the blank ones dropped: " Yes ", "  " and "No" become "Yes" and
        // "No". The spec's list can therefore be shorter than the draft's, and an option's
        // position is not the same in both.
        for (const QString& option : b.options) {
            const QString trimmed = trimmedBlanks(option);
            if (!trimmed.isEmpty()) block.options << trimmed;
        }
        block.half = b.half;
        // Clamps before the unsigned cast, because a plain cast would wrap: -1 becomes 0 lines
        // here, not 4294967295.
        block.lines = uint32_t(std::clamp<qint64>(b.lines, 0, std::numeric_limits<uint32_t>::max()));
        spec.blocks.push_back(block);
    }
    return spec;
}

// Turns a spec read from a built form into a draft the builder can edit. It is not an exact
// inverse of core(): the page size is reduced to one of two choices, and options trimmed or
// dropped on the way out do not return.
FormDraft draft(const FormSpec& spec) {
    FormDraft draft;
    // Only the height decides. A4 is 841.89 points high, 0.11 away from 842, so it passes;
    // Letter's 792 is 50 away and does not. The tolerance absorbs rounding in the stored size, and
    // any other height, custom ones included, comes back as Letter.
    draft.pageSize = std::abs(double(spec.height) - 842) < 2 ? FormDraft::PageSize::a4 : FormDraft::PageSize::letter;
    for (const FormBlock& b : spec.blocks) {
        FormDraftBlock block;
        block.kind = draftKind(b.kind);
        block.label = b.label;
        block.help = b.help;
        block.required = b.required;
        // Copied as they stand; trimming happens only in the other direction.
        block.options = b.options;
        block.half = b.half;
        block.lines = b.lines;
        draft.blocks.push_back(block);
    }
    return draft;
}

std::vector<FormFieldInfo> formFields(const QByteArray& pdf) { return formEngine().formFields(pdf); }

// Like the other edits below, this takes pdf by const reference and returns the changed document
// as separate bytes. The caller has to put the result in place of the old bytes, or the edit is
// lost.
QByteArray setFieldValue(const QByteArray& pdf, const QString& name, const FieldEdit& value) {
    return formEngine().setFieldValue(pdf, name, value);
}

// The result carries the name the engine reports, which need not equal design.name. Later calls
// for this field should use the returned name and widget index, not the ones asked for.
NewField addFormField(const QByteArray& pdf, qint64 page, const QRectF& r, const FormFieldDesign& design) {
    const uint32_t index = coreIndex(page);
    const AddedField added = formEngine().addFormField(pdf, index, rect(r), core(design));
    return {added.pdf, added.name, qint64(added.widgetIndex)};
}

// The field is looked up by name, while the design carries a name of its own. The two are passed
// separately so that a rename can give the old name here and the new one in design.name.
QByteArray updateFormField(const QByteArray& pdf, const QString& name, qint64 widget, const FormFieldDesign& design) {
    const uint32_t index = coreIndex(widget);
    return formEngine().updateFormField(pdf, name, index, core(design));
}

QByteArray deleteFormField(const QByteArray& pdf, const QString& name, std::optional<qint64> widget) {
    // No widget stays no widget and is not turned into index 0, since the engine has to tell a
    // request without a widget from one for the first widget.
    const std::optional<uint32_t> index = widget ? std::optional(coreIndex(*widget)) : std::nullopt;
    return formEngine().deleteFormField(pdf, name, index);
}

QByteArray setFormFieldRect(const QByteArray& pdf, const QString& name, qint64 widget, const QRectF& r) {
    const uint32_t index = coreIndex(widget);
    return formEngine().setFormFieldRect(pdf, name, index, rect(r));
}

// The document comes last here but first in the engine's call. The references keep the order of
// the list, which is the information being sent; duplicates and an empty list are passed on
// unchanged.
QByteArray setTabOrder(const std::vector<FieldRef>& order, qint64 page, const QByteArray& pdf) {
    const uint32_t index = coreIndex(page);
    std::vector<FieldWidgetRef> refs;
    refs.reserve(order.size());
    for (const FieldRef& ref : order) refs.push_back({ref.name, coreIndex(ref.widget)});
    return formEngine().setTabOrder(pdf, index, refs);
}

std::vector<DetectedFormField> detectFormFields(const QByteArray& pdf, const std::vector<qint64>& pages) {
    return detectFormFields(formEngine(), pdf, pages);
}

// Takes the engine as an argument, so a caller can run detection against another table than the
// one formEngine() returns. Proposals only describe fields; pdf itself is left as it was.
std::vector<DetectedFormField> detectFormFields(const FormEngine& with, const QByteArray& pdf,
                                                const std::vector<qint64>& pages) {
    const std::vector<uint32_t> indices = coreIndices(pages);
    std::vector<DetectedFormField> proposals;
    for (const DetectedField& found : with.detectFormFields(pdf, indices)) {
        DetectedFormField proposal;
        proposal.page = found.pageIndex;
        proposal.rect = widened(found.rect);
        FormFieldDesign& d = proposal.design;
        // A detected push button is proposed as a text field; the other kinds pass through.
        d.kind = found.kind == FormFieldInfo::Kind::pushButton ? FormFieldInfo::Kind::text : found.kind;
        d.name = found.name;
        d.multiline = found.multiline;
        d.exportValue = found.option;
        // Set for each proposal whatever its kind, as detection copies no such flag. Settings not
        // assigned in this loop, such as required and fontSize, keep the defaults of
        // FormFieldDesign.
        d.dropdown = true;
        proposals.push_back(proposal);
    }
    return proposals;
}

QByteArray buildForm(const FormDraft& draft) { return buildForm(formEngine(), draft); }
QByteArray buildForm(const FormEngine& with, const FormDraft& draft) { return with.buildForm(core(draft)); }

std::vector<FormBlockPlacement> formLayout(const FormDraft& draft) { return formLayout(formEngine(), draft); }

// Placements keep the engine's order and its block and page numbers, only widened to 64 bits.
// Match a placement to its block by the block number, not by its position in this list.
std::vector<FormBlockPlacement> formLayout(const FormEngine& with, const FormDraft& draft) {
    std::vector<FormBlockPlacement> placements;
    for (const FormBlockPlace& place : with.formLayout(core(draft)))
        placements.push_back({qint64(place.block), qint64(place.page), widened(place.rect)});
    return placements;
}

// Gives no draft when the engine finds no spec in the document, which is how a caller tells a form
// that can be edited in the builder from other PDFs.
std::optional<FormDraft> formSpec(const QByteArray& pdf) {
    const std::optional<FormSpec> spec = formEngine().formSpec(pdf);
    if (!spec) return std::nullopt;
    return draft(*spec);
}

CollectedResponses collectResponses(const QByteArray& form, const std::vector<ReturnedCopy>& copies) {
    // Two parallel lists: names[i] belongs to returned[i]. Both grow in the same pass, and
    // skipping a copy in only one of them would attach answers to the wrong name.
    QList<QByteArray> returned;
    QStringList names;
    for (const ReturnedCopy& copy : copies) {
        returned << copy.data;
        names << copy.name;
    }
    const FormResponses responses = formEngine().collectFormResponses(form, returned, names);
    CollectedResponses collected;
    collected.table.columns = responses.columns;
    for (const FormResponses::Row& row : responses.rows) {
        FormResponseTable::Row shown;
        shown.values = row.values;
        // A row with an error is kept in the table next to the others, so the caller has to look
        // at error before relying on its values.
        shown.error = row.error;
        collected.table.rows.push_back(shown);
    }
    // The CSV is made from the engine's own responses, not from the table above, so later changes
    // to the table do not show up in it.
    collected.csv = formEngine().formResponsesCsv(responses);
    return collected;
}

namespace wire {

namespace {

QStringList texts(const std::vector<std::string>& list) {
    QStringList out;
    for (const std::string& text : list) out << QString::fromStdString(text);
    return out;
}

// The same name serves both directions and the argument type picks the overload. Order, duplicates
// and empty strings are kept.
std::vector<std::string> texts(const QStringList& list) {
    std::vector<std::string> out;
    for (const QString& text : list) out.push_back(toText(text));
    return out;
}

TavoCore::Rect toCore(const Rect& r) { return {r.x, r.y, r.width, r.height}; }
QRectF widened(const TavoCore::Rect& r) { return QRectF(r.x, r.y, r.width, r.height).normalized(); }

// Translated case by case, so the two field kind lists may differ in order, unlike the block kinds
// below, which are cast. fromCore is the inverse and has to gain the same case when a kind is
// added.
TavoCore::FieldKind toCore(FormFieldInfo::Kind kind) {
    using K = FormFieldInfo::Kind;
    switch (kind) {
    case K::text: return TavoCore::FieldKind::text;
    case K::checkbox: return TavoCore::FieldKind::checkbox;
    case K::radio: return TavoCore::FieldKind::radio;
    case K::choice: return TavoCore::FieldKind::choice;
    case K::pushButton: return TavoCore::FieldKind::pushButton;
    case K::signature: return TavoCore::FieldKind::signature;
    }
    return TavoCore::FieldKind::text;
}

FormFieldInfo::Kind fromCore(TavoCore::FieldKind kind) {
    using K = FormFieldInfo::Kind;
    switch (kind) {
    case TavoCore::FieldKind::text: return K::text;
    case TavoCore::FieldKind::checkbox: return K::checkbox;
    case TavoCore::FieldKind::radio: return K::radio;
    case TavoCore::FieldKind::choice: return K::choice;
    case TavoCore::FieldKind::pushButton: return K::pushButton;
    case TavoCore::FieldKind::signature: return K::signature;
    }
    return K::text;
}

FormFieldInfo fromCore(const TavoCore::FormField& f) {
    FormFieldInfo info;
    info.name = QString::fromStdString(f.name);
    info.kind = fromCore(f.kind);
    info.value = QString::fromStdString(f.value);
    info.options = texts(f.options);
    for (const TavoCore::FieldWidget& w : f.widgets) {
        FormFieldInfo::Widget widget;
        widget.page = w.pageIndex;
        widget.rect = widened(w.rect);
        // Left unset when the core reports no on state, so that absence stays distinct from an
        // empty name.
        if (w.onState) widget.onState = QString::fromStdString(*w.onState);
        for (const TavoCore::Rect& r : w.highlights) widget.highlights.push_back(widened(r));
        widget.tabIndex = w.tabIndex;
        info.widgets.push_back(widget);
    }
    info.readOnly = f.readOnly;
    info.multiline = f.multiline;
    info.editable = f.editable;
    info.multiSelect = f.multiSelect;
    info.selected = texts(f.selected);
    info.required = f.required;
    info.fontSize = f.fontSize;
    info.dropdown = f.dropdown;
    info.bordered = f.bordered;
    return info;
}

// The kind decides which member is read: text and option use value.text, checked uses value.on,
// options uses value.names. Whatever the other members hold is ignored.
TavoCore::FieldValue toCore(const FieldEdit& value) {
    switch (value.kind) {
    case FieldEdit::Kind::text: return TavoCore::FieldValue::text(toText(value.text));
    case FieldEdit::Kind::checked: return TavoCore::FieldValue::checked(value.on);
    case FieldEdit::Kind::option: return TavoCore::FieldValue::option(toText(value.text));
    case FieldEdit::Kind::options: return TavoCore::FieldValue::options(texts(value.names));
    }
    // Only for a kind outside the enumeration; the core then gets a default-made value.
    return {};
}

TavoCore::FieldDesign toCore(const FieldDesign& d) {
    TavoCore::FieldDesign c;
    c.kind = toCore(d.kind);
    c.name = toText(d.name);
    c.required = d.required;
    c.readOnly = d.readOnly;
    c.fontSize = d.fontSize;
    c.multiline = d.multiline;
    c.options = texts(d.options);
    c.dropdown = d.dropdown;
    c.editable = d.editable;
    c.multiSelect = d.multiSelect;
    c.exportValue = toText(d.exportValue);
    c.bordered = d.bordered;
    return c;
}

// Both block kind lists are in the engine's order, so the cases match by name.
TavoCore::FormSpec toCore(const FormSpec& spec) {
    TavoCore::FormSpec c;
    c.page = {spec.width, spec.height};
    // The cast carries the number, not the name. A kind inserted in one list only, say before
    // date, would make date and each kind after it arrive as its neighbour without a compile
    // error, so both lists must change at the same position.
    for (const FormBlock& b : spec.blocks)
        c.blocks.push_back({static_cast<TavoCore::FormBlockKind>(b.kind), toText(b.label), toText(b.help), b.required,
                            texts(b.options), b.half, b.lines});
    return c;
}

FormSpec fromCore(const TavoCore::FormSpec& c) {
    FormSpec spec;
    spec.width = c.page.width;
    spec.height = c.page.height;
    // Relies on the same matching numbers as toCore, since the kind is cast back.
    for (const TavoCore::FormBlock& b : c.blocks)
        spec.blocks.push_back({static_cast<FormBlockKind>(b.kind), QString::fromStdString(b.label),
                               QString::fromStdString(b.help), b.required, texts(b.options), b.half, b.lines});
    return spec;
}

// Needed for the CSV alone: the responses were already converted to Qt types when collected, and
// the core writes CSV only from its own type.
TavoCore::FormResponses toCore(const FormResponses& r) {
    TavoCore::FormResponses c;
    c.columns = texts(r.columns);
    for (const FormResponses::Row& row : r.rows) c.rows.push_back({texts(row.values), toText(row.error)});
    return c;
}

}  // namespace

// Fills the form entries of the engine table. Each one converts its Qt arguments to core types,
// calls the TavoCore function of the same name and converts the result back. Nothing is caught
// here, so an exception thrown by the core passes through to whoever called the entry.
void addFormOperations(FormEngine& e) {
    // -- The form builder and collected answers
    e.buildForm = [](const FormSpec& spec) { return toBytes(TavoCore::buildForm(toCore(spec))); };
    e.formLayout = [](const FormSpec& spec) {
        std::vector<FormBlockPlace> places;
        for (const TavoCore::FormBlockPlace& p : TavoCore::formLayout(toCore(spec)))
            places.push_back({p.block, p.page, Rect{p.rect.x, p.rect.y, p.rect.width, p.rect.height}});
        return places;
    };
    // The return type is spelled out because the two returns, nullopt and a FormSpec, have
    // different types and could not be deduced as one.
    e.formSpec = [](const QByteArray& pdf) -> std::optional<FormSpec> {
        const auto spec = TavoCore::formSpec(toData(pdf));
        if (!spec) return std::nullopt;
        return fromCore(*spec);
    };
    e.collectFormResponses = [](const QByteArray& form, const QList<QByteArray>& returned, const QStringList& names) {
        std::vector<TavoCore::Data> copies;
        // Keeps the order of returned, because the core receives the copies and their names as two
        // separate lists.
        for (const QByteArray& copy : returned) copies.push_back(toData(copy));
        const TavoCore::FormResponses c = TavoCore::collectFormResponses(toData(form), copies, texts(names));
        FormResponses r;
        r.columns = texts(c.columns);
        for (const TavoCore::FormResponseRow& row : c.rows)
            r.rows.push_back({texts(row.values), QString::fromStdString(row.error)});
        return r;
    };
    e.formResponsesCsv = [](const FormResponses& r) {
        return QString::fromStdString(TavoCore::formResponsesCsv(toCore(r)));
    };
    e.detectFormFields = [](const QByteArray& pdf, const std::vector<uint32_t>& pages) {
        std::vector<DetectedField> found;
        for (const TavoCore::DetectedField& f : TavoCore::detectFormFields(toData(pdf), pages))
            found.push_back({f.pageIndex, fromCore(f.kind), Rect{f.rect.x, f.rect.y, f.rect.width, f.rect.height},
                             QString::fromStdString(f.name), f.multiline, QString::fromStdString(f.option)});
        return found;
    };

    e.formFields = [](const QByteArray& pdf) {
        std::vector<FormFieldInfo> fields;
        for (const TavoCore::FormField& field : TavoCore::formFields(toData(pdf))) fields.push_back(fromCore(field));
        return fields;
    };
    e.setFieldValue = [](const QByteArray& pdf, const QString& name, const FieldEdit& value) {
        return toBytes(TavoCore::setFieldValue(toData(pdf), toText(name), toCore(value)));
    };
    e.addFormField = [](const QByteArray& pdf, uint32_t page, const Rect& r, const FieldDesign& design) {
        const TavoCore::AddedField added = TavoCore::addFormField(toData(pdf), page, toCore(r), toCore(design));
        return AddedField{toBytes(added.pdf), QString::fromStdString(added.name), added.widgetIndex};
    };
    e.updateFormField = [](const QByteArray& pdf, const QString& name, uint32_t widget, const FieldDesign& design) {
        return toBytes(TavoCore::updateFormField(toData(pdf), toText(name), widget, toCore(design)));
    };
    // The optional is handed on as it is, keeping the distinction deleteFormField makes between no
    // widget and widget 0.
    e.deleteFormField = [](const QByteArray& pdf, const QString& name, std::optional<uint32_t> widget) {
        return toBytes(TavoCore::deleteFormField(toData(pdf), toText(name), widget));
    };
    e.setFormFieldRect = [](const QByteArray& pdf, const QString& name, uint32_t widget, const Rect& r) {
        return toBytes(TavoCore::setFormFieldRect(toData(pdf), toText(name), widget, toCore(r)));
    };
    e.setTabOrder = [](const QByteArray& pdf, uint32_t page, const std::vector<FieldWidgetRef>& order) {
        std::vector<TavoCore::FieldWidgetRef> refs;
        for (const FieldWidgetRef& ref : order) refs.push_back({toText(ref.name), ref.widgetIndex});
        return toBytes(TavoCore::setTabOrder(toData(pdf), page, refs));
    };
}

}  // namespace wire

// The functions above ask for the table on each call and do not store it. The reference is not
// const, so an entry replaced through it is used by the calls that follow on that table.
FormEngine& formEngine() { return tableInUse<FormEngine, wire::addFormOperations>(); }

}  // namespace CoreBridge
