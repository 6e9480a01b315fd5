// Filling in a document's fields: which widget a click lands on, the text fields
// in Tab order, and the values stored through the edit pipeline.
#include "forms/FormEngine.hpp"
#include "forms/FormsModel.hpp"
#include "session/CoreBridge.hpp"

#include <QPointer>

#include <algorithm>

using EditKind = DocumentViewModel::EditKind;

// Records the value in queuedFills_ before asking for the edit, so asItWillBe can show it until
// the edit reports back. Returns whether the session took the request; the landed callback hears
// later whether the value was applied.
bool FormsModel::setField(const FormFieldInfo& field, const FieldEdit& value, DocumentViewModel::Landed landed) {
    // What is asked for before the value lands (the editor Tab opens, a second click)
    // acts on the field as this leaves it.
    const quint64 id = ++fillsAsked_;
    queuedFills_.push_back({id, field.name, value});
    // The callback may outlive the model, hence the guarded pointer. Erasing by id removes just
    // this fill, even if others for the same field are waiting, and doing it twice is harmless.
    auto settled = [self = QPointer<FormsModel>(this), id] {
        if (self) std::erase_if(self->queuedFills_, [id](const QueuedFill& fill) { return fill.id == id; });
    };
    const bool asked = session().edit(
        QStringLiteral("Fill In Field"), EditKind::FormFilling,
        [name = field.name, value](const QByteArray& pdf) { return CoreBridge::setFieldValue(pdf, name, value); },
        [settled, landed = std::move(landed)](bool applied) {
            settled();
            if (landed) landed(applied);
        });
    if (!asked) settled();
    const EditHistory* history = session().history();
    // Looked up again because the entry may already be gone, after a refused request or an edit
    // that has already settled. The step just below the history's index is kept so asItWillBe can
    // notice an undo.
    const auto fill = std::find_if(queuedFills_.begin(), queuedFills_.end(),
                                   [id](const QueuedFill& queued) { return queued.id == id; });
    if (history && fill != queuedFills_.end()) fill->step = history->step(history->index() - 1);
    return asked;
}

// Lays the waiting fills over a copy of the field, in the order they were asked for, so the latest
// wins: with "A" and then "B" queued, the value is "B".
FormFieldInfo FormsModel::asItWillBe(FormFieldInfo field) const {
    const EditHistory* history = session().history();
    auto undone = [history](const EditStep* step) {
        if (!history || !step) return false;
        // A step counts as standing only among the first index() steps. If the fill's step is
        // number 2 and an undo brings the index from 3 to 2, only steps 0 and 1 are searched and
        // the fill is ignored.
        for (int i = 0; i < history->index(); ++i)
            if (history->step(i) == step) return false;
        return true;
    };
    for (const QueuedFill& fill : queuedFills_) {
        if (fill.name != field.name || undone(fill.step)) continue;
        switch (fill.value.kind) {
        case FieldEdit::Kind::text:
        case FieldEdit::Kind::option: field.value = fill.value.text; break;
        case FieldEdit::Kind::options: field.selected = fill.value.names; break;
        case FieldEdit::Kind::checked: break;
        }
    }
    return field;
}

std::optional<FormsModel::FieldWidget> FormsModel::formWidget(const QPointF& point, qint64 page) const {
    // The first match in field order wins where widgets overlap. The field is returned with its
    // waiting fills, so toggle, given this result, decides by the newest value.
    for (const FormFieldInfo& field : formFields())
        for (const auto& widget : field.widgets)
            if (widget.page == page && holds(widget.rect, point)) return FieldWidget{asItWillBe(field), widget};
    return std::nullopt;
}

std::vector<FormsModel::FieldWidget> FormsModel::textFieldOrder() const {
    std::vector<FieldWidget> order;
    for (const FormFieldInfo& field : formFields())
        if (field.kind == FormFieldInfo::Kind::text && !field.readOnly)
            for (const auto& widget : field.widgets) order.push_back({asItWillBe(field), widget});
    // Sorts by page first, then by tab index: (0,5), (1,0), (0,2) becomes (0,2), (0,5), (1,0).
    // Being stable, it leaves entries with equal keys in field order.
    std::stable_sort(order.begin(), order.end(), [](const FieldWidget& a, const FieldWidget& b) {
        return std::pair(a.widget.page, a.widget.tabIndex) < std::pair(b.widget.page, b.widget.tabIndex);
    });
    return order;
}

// Decides by the value in the field passed in, not by reading the model again. A caller must pass
// one that includes waiting fills, or a quick second click would ask for the same state again.
void FormsModel::toggle(const FormFieldInfo& field, const FormFieldInfo::Widget& widget) {
    if (!widget.onState) return;
    if (field.value != *widget.onState) {
        setField(field, FieldEdit::option(*widget.onState));
    } else if (field.kind == FormFieldInfo::Kind::checkbox) {
        // "Off" is the PDF name for the unchecked state of a checkbox.
        setField(field, FieldEdit::option(QStringLiteral("Off")));
    }
    // A chosen radio button stays chosen.
}
