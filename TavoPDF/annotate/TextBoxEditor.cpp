/*
 * Runs the editing of text boxes on the page: a plain text widget is laid over the viewport, sized
 * to its text, and turned into a new or changed annotation when it ends. Both ways of beginning
 * pass through startTextBoxEditor, which first ends any earlier editor, so one is open at a time.
 * Typing and restyling lead to fitTextBoxEditor, which places the widget anew. Esc, lost focus,
 * cancelling and presses elsewhere end in endTextBoxEditing, the one place that writes. Positions
 * and widths are held in page points and scaled to pixels only for display.
 */
#include "annotate/TextBoxEditor.hpp"

#include "annotate/AnnotationEngine.hpp"
#include "annotate/AnnotationInteraction.hpp"
#include "annotate/AnnotationModel.hpp"
#include "annotate/AnnotationOverlay.hpp"
#include "display/TavoPDFView.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "ui/ThemeStore.hpp"

#include <QAbstractTextDocumentLayout>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QTextBlock>
#include <QTextLayout>

#include <cmath>

namespace {

constexpr double kPageEdgeGap = 18;  // a new box stops this far short of the page's right edge
constexpr double kNarrowest = 60;    // page points
// The editing frame stands this far around the text (border and padding, in
// pixels), so the text keeps the place it will have in the finished box.
constexpr int kFramePadding = 3;
constexpr int kFrameOutset = 1 + kFramePadding;

}  // namespace

TextBoxEditor::TextBoxEditor(TavoPDFView* owner, int page, const QPointF& topLeft, double maxWidth,
                             std::optional<AnnotationRef> existing, TextStyle style)
    : QTextEdit(owner->viewport()),
      owner_(owner),
      page_(page),
      topLeft_(topLeft),
      maxWidth_(maxWidth),
      existing_(std::move(existing)),
      style_(style) {
    // Pasted text loses its formatting, as a box has one style throughout.
    setAcceptRichText(false);
    setUndoRedoEnabled(true);
    setFrameStyle(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lines break at a width set in startTextBoxEditor and not at the widget's edge, because the
    // widget shrinks and grows with its text and would otherwise change the breaks.
    setLineWrapMode(QTextEdit::FixedPixelWidth);
    document()->setDocumentMargin(0);
}

QFont TextBoxEditor::screenFont(TextBoxFont font, double pixelSize) {
    QFont f;
    switch (font) {
    case TextBoxFont::helvetica: f.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Helvetica")}); break;
    case TextBoxFont::times: f.setFamilies({QStringLiteral("Liberation Serif"), QStringLiteral("Times")}); break;
    case TextBoxFont::courier: f.setFamilies({QStringLiteral("Liberation Mono"), QStringLiteral("Courier")}); break;
    }
    // Qt wants a whole pixel size above zero: 15.6 becomes 16, and 0.36 at a tiny zoom becomes 1
    // instead of 0.
    f.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    return f;
}

void TextBoxEditor::keyPressEvent(QKeyEvent* event) {
    // Esc commits like any other way of ending.
    if (event->key() == Qt::Key_Escape && owner_) {
        owner_->endTextBoxEditing();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void TextBoxEditor::focusOutEvent(QFocusEvent* event) {
    QTextEdit::focusOutEvent(event);
    // Menus opened over it (the toolbar's text style) do not end the editing.
    if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason) return;
    // An editor that was already ended or replaced also loses focus; the comparison keeps it from
    // ending the one that is open now.
    if (AnnotationInteraction* tools = AnnotationInteraction::of(owner_); tools && tools->textBoxEditor() == this)
        tools->endTextBoxEditing();
}

TextBoxEditor* AnnotationInteraction::textBoxEditor() const { return textBoxEditor_; }

void AnnotationInteraction::beginTextBox(const QPointF& topLeft, int page) {
    if (!view_->document() || page < 0 || page >= view_->document()->pageCount()) return;
    const QRectF crop = view_->document()->pageBounds(page, DisplayDocument::Box::Crop);
    // Room from the click to the page edge less the gap, but never under the minimum: with the
    // edge at 612, a click at 500 gives 94, and one at 580 gives 60 instead of 14.
    const double maxWidth = std::max(crop.right() - kPageEdgeGap - topLeft.x(), kNarrowest);
    const TextStyle style = model_ ? TextStyle{annotations().textFont(), annotations().textSize()} : TextStyle{};
    QColor colour = Qt::black;
    if (model_)
        if (auto found = annotations().toolColors().find(AnnotationTool::text); found != annotations().toolColors().end())
            colour = color(found->second);
    startTextBoxEditor(new TextBoxEditor(view_, page, topLeft, maxWidth, std::nullopt, style), QString(), colour);
}

// Reopens a written box with its own style, text and width. The reference may be out of date, so
// page, annotation and subtype are all checked before an editor is made.
void AnnotationInteraction::beginTextBox(const AnnotationRef& editing) {
    if (!model_ || !view_->document() || editing.page < 0 || editing.page >= view_->document()->pageCount()) return;
    const auto a = annotations().annotation(editing);
    if (!a || a->subtype != QLatin1String("FreeText")) return;
    const TextStyle style = TextStyle::of(*a).value_or(TextStyle{annotations().textFont(), annotations().textSize()});
    // Page space has y going up, so the rectangle's bottom(), its larger y, is the upper edge on
    // the page: y 100 with height 40 puts the corner at 140.
    auto* editor = new TextBoxEditor(view_, editing.page, QPointF(a->rect.left(), a->rect.bottom()), a->rect.width(),
                                     editing, style);
    startTextBoxEditor(editor, a->contents, a->fontColor.value_or(Qt::black));
    // Hidden only after the start, because ending the previous editor can show this same
    // annotation again. If the editor is no longer the current one, the box stays visible.
    if (textBoxEditor_ == editor) view_->hideAnnotation(editing.page, editing.id, true);
}

// Takes an editor just made, ends whatever was open, styles it for the present zoom and shows it.
// The order matters: the earlier editor must be finished while textBoxEditor_ still points to it.
void AnnotationInteraction::startTextBoxEditor(TextBoxEditor* editor, const QString& text, const QColor& colour) {
    view_->finishFieldEditing();
    endTextBoxEditing();
    const double s = view_->scaleFactor();
    editor->setFont(TextBoxEditor::screenFont(editor->style().font, s * editor->style().size));
    QPalette palette = editor->palette();
    palette.setColor(QPalette::Text, colour);
    editor->setPalette(palette);
    editor->setTextColor(colour);
    editor->document()->setDocumentMargin(2 * s);
    // The wrap width includes the document margin of 2 points a side. For a box of 200 at scale
    // 1.5 that is 300 pixels, with 3 of margin at each side and 294 left for text.
    editor->setLineWrapColumnOrWidth(int(std::lround((editor->maxWidth() - 4) * s + 4 * s)));
    const QColor accent = ThemeStore::shared().accent();
    editor->setStyleSheet(QStringLiteral("TextBoxEditor { background: rgba(255, 255, 255, 230); border: 1px solid %1; "
                                         "border-radius: 3px; padding: %2px; }")
                              .arg(accent.name())
                              .arg(kFramePadding));
    // Filled in before textChanged is connected, so the first fit is the explicit one below, once
    // the editor is current.
    editor->setPlainText(text);
    connect(editor, &QTextEdit::textChanged, this, [this, editor] { fitTextBoxEditor(editor); });
    textBoxEditor_ = editor;
    if (model_) textBoxOpenedAfter_ = model_->changesAsked();
    if (model_) annotations().setEditorTextStyle(editor->style());
    fitTextBoxEditor(editor);
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
    editor->selectAll();
    refresh();
}

void AnnotationInteraction::fitTextBoxEditor(TextBoxEditor* editor) {
    if (!editor || !view_->document() || editor->page() >= view_->document()->pageCount()) return;
    const double s = view_->scaleFactor();
    const double inset = editor->document()->documentMargin();
    editor->document()->adjustSize();
    double usedWidth = 0;
    for (QTextBlock block = editor->document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        // The natural width is what the characters really take up, so short text gets a narrow
        // widget even though it wraps at the full width.
        for (int i = 0; layout && i < layout->lineCount(); ++i)
            usedWidth = std::max(usedWidth, layout->lineAt(i).naturalTextWidth());
    }
    // The document height includes both margins. They are taken off so the text alone can be
    // compared with one line of the font, and are added again below.
    const double usedHeight = editor->document()->documentLayout()->documentSize().height() - 2 * inset;
    const double fontHeight = QFontMetricsF(editor->font()).height();
    // Six spare pixels, at least 40 points, at most the box's width. At scale 1 with an inset of
    // 2, text 100 wide gives 110, no text gives 40, and text 196 wide in a box of 200 stops at
    // 200.
    const double width = std::min(editor->maxWidth() * s, std::max(usedWidth + 2 * inset + 6, 40 * s));
    const double height = 2 * inset + std::max(usedHeight, fontHeight);
    const QPointF corner = view_->mapping(editor->page()).toView(editor->topLeft()) + view_->pageRect(editor->page()).topLeft();
    const QRectF text(corner, QSizeF(width, height));
    // Grown by the frame so that the text, not the border, sits at the corner; rounding outwards
    // cuts off no part of a pixel.
    editor->setGeometry(text.adjusted(-kFrameOutset, -kFrameOutset, kFrameOutset, kFrameOutset).toAlignedRect());
}

void AnnotationInteraction::restyleTextBoxEditor(const TextStyle& style) {
    TextBoxEditor* editor = textBoxEditor_;
    if (!editor) return;
    // endTextBoxEditing reads the style from the editor, so it has to be stored there as well as
    // shown. Focus returns to the editor at the end so typing can go on.
    editor->setStyle(style);
    editor->setFont(TextBoxEditor::screenFont(style.font, view_->scaleFactor() * style.size));
    if (model_) annotations().setEditorTextStyle(style);
    fitTextBoxEditor(editor);
    editor->setFocus(Qt::OtherFocusReason);
}

void AnnotationInteraction::cancelTextBoxEditing() {
    if (!textBoxEditor_) return;
    // The flag is set first because ending reads it: the cleanup runs in full, but nothing is
    // written.
    textBoxEditor_->setCancelled(true);
    endTextBoxEditing();
}

void AnnotationInteraction::endTextBoxEditing() {
    TextBoxEditor* editor = textBoxEditor_;
    if (!editor) return;
    // Cleared before the focus moves or the widget hides. Both can set off focusOutEvent, which
    // would otherwise call back in here and commit twice.
    textBoxEditor_ = nullptr;
    if (model_) annotations().setEditorTextStyle(std::nullopt);
    disconnect(editor, nullptr, this, nullptr);
    // Handing the focus over before hiding keeps Qt from choosing some other widget for it.
    if (editor->hasFocus()) view_->setFocus(Qt::OtherFocusReason);
    editor->hide();
    // Deletion is put off because this may be running inside the editor's own key or focus
    // handler, and its text and style are still read below.
    editor->deleteLater();
    refresh();
    const auto existing = editor->existing();
    // Shown again before the cancel test, so a cancelled edit brings the old box back too. The
    // lookup skips a box that has left the document.
    if (existing && view_->document() && view_->document()->annotation(existing->page, existing->id))
        view_->hideAnnotation(existing->page, existing->id, false);
    if (editor->cancelled() || !model_) return;
    const QString text = editor->toPlainText();
    const TextStyle style = editor->style();
    if (existing) {
        // Text goes on as typed, even when empty. The annotation is looked up again afterwards,
        // and only one that still exists is selected.
        annotations().editTextBox(*existing, text, style);
        if (annotations().annotation(*existing)) {
            model_->setSelectedAnnotation(*existing);
            model_->setTool(AnnotationTool::select);
        }
        return;
    }
    const QString trimmed = text.trimmed();
    // A new box left blank creates nothing.
    if (trimmed.isEmpty()) return;
    const QSizeF size = CoreBridge::measureTextBox(trimmed, editor->maxWidth(), style);
    const QPointF corner = editor->topLeft();
    // The corner is the top edge, so the rectangle starts one height lower: a corner at y 700 and
    // a height of 30 give 670 to 700.
    const QRectF rect(corner.x(), corner.y() - size.height(), size.width(), size.height());
    // The tool returns to select only once the box has been applied; a failed edit leaves the tool
    // as it was.
    annotations().addAnnotation(QStringLiteral("Add Text"), editor->page(),
                                AnnotationSpec{AnnotationSpec::TextBox{rect, trimmed, style}},
                                CoreBridge::rgb(annotations().currentColor()), 1.0,
                                [model = model_](bool applied) {
                                    if (model && applied) model->setTool(AnnotationTool::select);
                                });
}
