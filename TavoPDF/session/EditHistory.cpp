/*
 * Keeps edit steps in a list and a position in it: steps below index_ are in effect, those from
 * index_ on can be redone. Each change to the list, position or saved mark takes a snapshot first,
 * and announce then signals just the values that differ. States are compared by the step they end
 * with, not by position.
 */
#include "session/EditHistory.hpp"

#include <algorithm>

EditStep::~EditStep() = default;

struct EditHistory::Shown {
    int index;
    bool clean;
    bool canUndo;
    bool canRedo;
    QString undoText;
    QString redoText;
};

EditHistory::EditHistory(QObject* parent) : QObject(parent) {}

EditHistory::~EditHistory() = default;

EditHistory::Shown EditHistory::shown() const { return {index_, isClean(), canUndo(), canRedo(), undoText(), redoText()}; }

void EditHistory::announce(const Shown& before) {
    const Shown now = shown();
    if (now.index != before.index) emit indexChanged(now.index);
    if (now.clean != before.clean) emit cleanChanged(now.clean);
    if (now.canUndo != before.canUndo) emit canUndoChanged(now.canUndo);
    if (now.canRedo != before.canRedo) emit canRedoChanged(now.canRedo);
    if (now.undoText != before.undoText) emit undoTextChanged(now.undoText);
    if (now.redoText != before.redoText) emit redoTextChanged(now.redoText);
}

void EditHistory::push(std::shared_ptr<EditStep> step) {
    if (!step) return;
    const Shown before = shown();
    // A dropped step isn't marked removed, so a saved mark on it matches no state that can be
    // reached, and the history stays unclean until setClean or clear.
    steps_.erase(steps_.begin() + index_, steps_.end());
    steps_.push_back(std::move(step));
    index_ = count();
    announce(before);
}

void EditHistory::undo() {
    if (!canUndo()) return;
    const Shown before = shown();
    // This copy keeps the step alive should its undo() take it out of the history. The index moves
    // first, so such a removal finds the step at index_ and doesn't lower it again.
    const std::shared_ptr<EditStep> step = steps_[size_t(index_ - 1)];
    --index_;
    step->undo();
    announce(before);
}

void EditHistory::redo() {
    if (!canRedo()) return;
    const Shown before = shown();
    const std::shared_ptr<EditStep> step = steps_[size_t(index_)];
    ++index_;
    step->redo();
    announce(before);
}

void EditHistory::remove(const EditStep* step) {
    const auto found = std::find_if(steps_.begin(), steps_.end(), [step](const auto& s) { return s.get() == step; });
    if (found == steps_.end()) return;
    const Shown before = shown();
    const int at = int(found - steps_.begin());
    (*found)->removed_ = true;
    (*found)->standsFor_ = at > 0 ? steps_[size_t(at - 1)] : nullptr;
    steps_.erase(found);
    // With index_ 3, removing step 1 gives 2, while removing step 3, which was undone, leaves 3.
    if (at < index_) --index_;
    announce(before);
}

void EditHistory::clear() {
    const Shown before = shown();
    steps_.clear();
    index_ = 0;
    clean_.reset();
    announce(before);
}

const EditStep* EditHistory::step(int index) const {
    return index >= 0 && index < count() ? steps_[size_t(index)].get() : nullptr;
}

QString EditHistory::text(int index) const {
    const EditStep* s = step(index);
    return s ? s->text() : QString();
}

QString EditHistory::undoText() const { return text(index_ - 1); }

QString EditHistory::redoText() const { return text(index_); }

EditHistory::Mark EditHistory::mark() const { return index_ > 0 ? steps_[size_t(index_ - 1)] : nullptr; }

// Follows a chain of removals: if C was removed, then B below it, C leads to B and B to A. Null is
// the start.
EditHistory::Mark EditHistory::resolved(Mark mark) {
    while (mark && mark->removed_) mark = mark->standsFor_;
    return mark;
}

bool EditHistory::isClean() const { return resolved(clean_) == resolved(mark()); }

void EditHistory::setClean(const Mark& mark) {
    const Shown before = shown();
    clean_ = mark;
    announce(before);
}
