// The PDF view's context menu and edit commands: an annotation's commands (colour,
// note or text, opacity, straighten, delete) or the markups of selected text above
// the view's own items, and Copy, Cut and Paste of annotations.
#include "annotate/AnnotationInteraction.hpp"
#include "annotate/AnnotationModel.hpp"
#include "display/TavoPDFView.hpp"
#include "session/DocumentViewModel.hpp"
#include "ui/ColorSwatch.hpp"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QPixmap>
#include <QWidgetAction>

#include <cmath>
#include <memory>

namespace {

// Items carry the name of the command they run, so menus can be filtered by it.
QAction* item(QMenu* menu, const QString& title, const char* command, const QVariant& argument = {}) {
    // The menu owns the action it creates here, so callers never delete an item; they only add an
    // icon, a check mark or a connection to it.
    QAction* action = menu->addAction(title);
    action->setObjectName(QString::fromLatin1(command));
    action->setData(argument);
    return action;
}

// Renders the colour through colorSwatch, so the colour entries and the text markup entries get
// the same kind of icon.
QIcon swatchIcon(const QColor& c) { return QIcon(QPixmap::fromImage(colorSwatch(c, 14, 2))); }

}  // namespace

// Filters the view's own menu in two passes: the first takes out annotation commands and embedded
// widgets, the second tidies the separators left behind. removeAction only detaches an action from
// the menu; it does not delete it.
void AnnotationInteraction::removeAnnotationEditing(QMenu* menu) {
    static const QStringList marks = {"markup", "note", "highlight", "underline", "strike", "annotation", "popup", "comment"};
    for (QAction* action : menu->actions()) {
        // Matching is by substring on the lowercased object name, so a name like "addNote:" is
        // caught by "note". An action with no name matches nothing and stays, unless it is a
        // widget action.
        const QString command = action->objectName().toLower();
        const bool custom = qobject_cast<QWidgetAction*>(action) != nullptr;
        if (custom || std::any_of(marks.begin(), marks.end(), [&](const QString& m) { return command.contains(m); }))
            menu->removeAction(action);
    }
    // Starting as if a separator had just been seen drops leading separators as well as doubled
    // ones. A menu of separator, Copy, separator, separator, Print becomes Copy, separator, Print.
    bool afterSeparator = true;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() && afterSeparator) {
            menu->removeAction(action);
            continue;
        }
        afterSeparator = action->isSeparator();
    }
    // The loop keeps a separator that follows an ordinary item, even when nothing comes after it,
    // so one may still be left at the end. The list is read again because the loop may have
    // changed it.
    const auto left = menu->actions();
    if (!left.isEmpty() && left.last()->isSeparator()) menu->removeAction(left.last());
}

// Builds the menu for a point in the view: annotation commands when an annotation is hit, else
// markup commands when text is selected, followed by the view's own items. Just one menu survives
// the call: either the base menu is returned as it is, or its actions move into the new menu and
// it is deleted.
QMenu* AnnotationInteraction::contextMenuAt(const QPoint& viewPoint) {
    view_->finishFieldEditing();
    QMenu* base = view_->ownContextMenu();
    // Filtering comes before the lock check, so a locked document's menu loses the view's
    // annotation commands too.
    removeAnnotationEditing(base);
    if (!model_ || !model_->document() || model_->document()->isLocked()) return base;

    auto* menu = new QMenu(view_);
    DocumentViewModel* model = model_;
    const auto hit = annotationHit(viewPoint);
    // A hit that the model cannot resolve to an annotation leaves this empty, and the code then
    // falls through to the selected text case.
    const auto a = hit ? model->feature<AnnotationModel>().annotation(*hit) : std::nullopt;
    if (hit && a) {
        // The selection must be set before the menu is used: the handlers below act on whatever is
        // selected when they are triggered, not on the annotation found here.
        model->setSelectedAnnotation(*hit);
        const AnnotationRef ref = *hit;
        QMenu* colours = menu->addMenu(QStringLiteral("Color"));
        colours->menuAction()->setObjectName(QStringLiteral("color"));
        // The submenu stays visible but greyed out for annotations that are not the application's
        // own and for pictures.
        colours->menuAction()->setEnabled(a->isOwn() && !annotationKinds::isPicture(*a));
        // An annotation may have a colour outside the offered set, so the check mark goes to the
        // closest offered one.
        const auto nearest = nearestAnnotationColor(annotationKinds::displayColor(*a));
        for (AnnotationColor c : allAnnotationColors()) {
            QAction* entry = item(colours, title(c), "recolorFromMenu:", rawValue(c));
            entry->setIcon(swatchIcon(color(c)));
            entry->setCheckable(true);
            entry->setChecked(nearest == c);
            // With the model as context object, Qt drops the connection if the model is destroyed
            // while the menu is still open. The selection is looked up again on triggering and may
            // be empty by then.
            connect(entry, &QAction::triggered, model, [model, c] {
                if (const auto& selected = model->selectedAnnotation()) model->feature<AnnotationModel>().recolor(*selected, c);
            });
        }
        if (a->subtype == QLatin1String("FreeText")) {
            connect(item(menu, QStringLiteral("Edit Text"), "editTextFromMenu"), &QAction::triggered, this, [this] {
                if (model_ && model_->selectedAnnotation()) beginTextBox(*model_->selectedAnnotation());
            });
        } else {
            // Contents of a stamp do not count as a note, so a stamp is offered "Add Note…"
            // whatever its contents hold.
            const bool hasNote = !a->contents.isEmpty() && a->subtype != QLatin1String("Stamp");
            connect(item(menu, hasNote ? QStringLiteral("Edit Note\u2026") : QStringLiteral("Add Note\u2026"),
                         "editNoteFromMenu"),
                    &QAction::triggered, model, [model] {
                        if (const auto& selected = model->selectedAnnotation()) model->feature<AnnotationModel>().editNote(*selected);
                    });
        }
        // This one test decides on both the opacity and the straighten commands; an annotation
        // that cannot be rotated gets neither.
        if (model->feature<AnnotationModel>().canRotate(ref)) {
            QMenu* opacity = menu->addMenu(QStringLiteral("Opacity"));
            opacity->menuAction()->setObjectName(QStringLiteral("opacity"));
            const double current = model->feature<AnnotationModel>().opacity(ref);
            for (double value : {1.0, 0.75, 0.5, 0.25, 0.1}) {
                QAction* entry = item(opacity, QString::number(int(value * 100)) + QStringLiteral("%"),
                                      "opacityFromMenu:", value);
                entry->setCheckable(true);
                // The tolerance absorbs rounding in the stored opacity: 0.74 still checks 75%,
                // while 0.6 leaves every entry unchecked.
                entry->setChecked(std::abs(value - current) < 0.02);
                connect(entry, &QAction::triggered, model, [model, value] {
                    if (const auto& selected = model->selectedAnnotation()) model->feature<AnnotationModel>().setOpacity(*selected, value);
                });
            }
            QAction* straighten = item(menu, QStringLiteral("Straighten"), "straightenFromMenu");
            // An annotation already at angle 0 has nothing to straighten.
            straighten->setEnabled(model->feature<AnnotationModel>().rotationAngle(ref) != 0);
            straighten->setToolTip(
                QStringLiteral("Drag the circle above it to turn it; Alt+\u2190 and Alt+\u2192 turn it a degree."));
            // Straightening is an ordinary rotation to angle 0, under its own step name.
            connect(straighten, &QAction::triggered, model, [model] {
                if (const auto& selected = model->selectedAnnotation())
                    model->feature<AnnotationModel>().rotate(*selected, 0, QStringLiteral("Straighten"));
            });
            // QMenu does not show its actions' tooltips by default, so without this the hint on
            // Straighten would never appear.
            menu->setToolTipsVisible(true);
        }
        connect(item(menu, annotationKinds::removalTitle(*a), "deleteFromMenu"), &QAction::triggered, model,
                [model] { model->feature<AnnotationModel>().deleteSelectedAnnotation(); });
    } else if (view_->hasSelectedText()) {
        for (AnnotationTool tool : {AnnotationTool::highlight, AnnotationTool::underline, AnnotationTool::strikeOut}) {
            QAction* entry = item(menu, title(tool), "markupFromMenu:", rawValue(tool));
            // A tool with no colour of its own in the map shows a yellow swatch.
            auto found = model->feature<AnnotationModel>().toolColors().find(tool);
            entry->setIcon(swatchIcon(found == model->feature<AnnotationModel>().toolColors().end() ? color(AnnotationColor::yellow)
                                                                           : color(found->second)));
            // The markup kind is worked out now and captured by value, because the loop variable
            // is gone by the time the entry is triggered.
            const auto kind = tool == AnnotationTool::highlight   ? AnnotationSpec::Markup::highlight
                              : tool == AnnotationTool::underline ? AnnotationSpec::Markup::underline
                                                                  : AnnotationSpec::Markup::strikeOut;
            connect(entry, &QAction::triggered, this, [this, kind] { markupSelection(kind); });
        }
    }
    // Neither an annotation nor selected text was found, so the filtered base menu serves alone.
    if (menu->actions().isEmpty()) {
        delete menu;
        return base;
    }
    if (!base->actions().isEmpty()) {
        menu->addSeparator();
        // actions() returns a list of its own, so removing actions from the base menu does not
        // disturb the loop.
        for (QAction* action : base->actions()) {
            base->removeAction(action);
            // Deleting the base menu below also deletes its child actions, so each one needs the
            // new menu as its parent first.
            action->setParent(menu);
            menu->addAction(action);
        }
    }
    delete base;
    return menu;
}

// Cutting needs the same as copying, since cut() deletes only after a successful copy.
bool AnnotationInteraction::canCut() const { return model_ && annotations().canCopyAnnotation(); }

bool AnnotationInteraction::canCopy() const { return model_ && annotations().canCopyAnnotation(); }

bool AnnotationInteraction::canPaste() const {
    return model_ && annotations().canPasteAnnotation(QApplication::clipboard()->mimeData());
}

bool AnnotationInteraction::copy() {
    if (!model_ || !annotations().canCopyAnnotation()) return false;
    auto data = std::make_unique<QMimeData>();
    // The clipboard takes ownership of the data, hence release(). When nothing is copied the
    // unique_ptr frees the data and the clipboard keeps what it had.
    if (annotations().copyAnnotation(data.get())) QApplication::clipboard()->setMimeData(data.release());
    return true;
}

void AnnotationInteraction::cut() {
    if (!model_) return;
    auto data = std::make_unique<QMimeData>();
    // Leaving here when the copy fails keeps the annotation, which would otherwise be deleted with
    // nothing on the clipboard to paste.
    if (!annotations().copyAnnotation(data.get())) return;
    QApplication::clipboard()->setMimeData(data.release());
    annotations().deleteSelectedAnnotation(std::nullopt, QStringLiteral("Cut"));
}

void AnnotationInteraction::paste() {
    if (model_) annotations().pasteAnnotation(QApplication::clipboard()->mimeData());
}

void AnnotationInteraction::deleteSelection() {
    if (!model_) return;
    // A single selected annotation takes precedence; the group is deleted only when there is none.
    if (model_->selectedAnnotation()) annotations().deleteSelectedAnnotation();
    else if (!model_->selectedGroup().empty()) annotations().deleteGroup();
}
