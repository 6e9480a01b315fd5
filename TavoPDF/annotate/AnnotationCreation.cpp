// The window model's annotation tools and what creates annotations: the current
// tool and its settings, markups over selected text, new annotations in the
// current colour, the note prompt, and signatures and stamps waiting to be placed.
#include "annotate/AnnotationEngine.hpp"
#include "annotate/AnnotationInteraction.hpp"
#include "annotate/TextBoxEditor.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "window/NavigationModel.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kInkPauseMilliseconds = 1500;

AnnotationTool markupTool(AnnotationSpec::Markup kind) {
    switch (kind) {
    case AnnotationSpec::Markup::highlight: return AnnotationTool::highlight;
    case AnnotationSpec::Markup::underline: return AnnotationTool::underline;
    case AnnotationSpec::Markup::strikeOut: return AnnotationTool::strikeOut;
    }
    return AnnotationTool::highlight;
}

}  // namespace

void DocumentViewModel::setUpAnnotationEditing() {
    toolColors_ = defaultToolColors();
    toolLineWidths_ = {{AnnotationTool::rectangle, 2.0}, {AnnotationTool::ellipse, 2.0}, {AnnotationTool::line, 2.0},
                       {AnnotationTool::arrow, 2.0},     {AnnotationTool::pen, 2.5}};
    eraser_ = EraserSettings::saved();
    askForNoteText = [](const QString& title, const QString& initial) { return noteAlert(title, initial); };
    inkTimer_.setSingleShot(true);
    inkTimer_.setInterval(kInkPauseMilliseconds);
    connect(&inkTimer_, &QTimer::timeout, this, &DocumentViewModel::finishInk);
}

void DocumentViewModel::setTool(AnnotationTool tool) {
    const AnnotationTool old = tool_;
    tool_ = tool;
    if (old == tool) return;
    toolChanged(old);
    emit annotationToolChanged();
}

void DocumentViewModel::toolChanged(AnnotationTool from) {
    if (from == AnnotationTool::eraser && erasing_) cancelErasing();
    if (from == AnnotationTool::pen) {
        finishInk();
        if (tool_ == AnnotationTool::select && lastInk_ && annotation(lastInk_->ref))
            setSelectedAnnotation(lastInk_->ref);
        // The next stroke starts a new drawing.
        lastInk_.reset();
    }
}

void DocumentViewModel::chooseTool(AnnotationTool tool) {
    if (pdfView_) pdfView_->endTextBoxEditing();
    if (tool == AnnotationTool::select) {
        setTool(tool);
        return;
    }
    setSelectedAnnotation(std::nullopt);
    setSelectedGroup({});
    switch (tool) {
    case AnnotationTool::highlight:
    case AnnotationTool::underline:
    case AnnotationTool::strikeOut: {
        // With text selected the markup is made at once and the tool stays.
        const auto kind = tool == AnnotationTool::highlight   ? AnnotationSpec::Markup::highlight
                          : tool == AnnotationTool::underline ? AnnotationSpec::Markup::underline
                                                              : AnnotationSpec::Markup::strikeOut;
        if (auto* tools = AnnotationInteraction::of(pdfView_); tools && tools->markupSelection(kind)) return;
        setTool(tool);
        return;
    }
    case AnnotationTool::stamp:
        setStampsShown(true);
        if (pendingStamp_) setTool(tool);
        return;
    default: setTool(tool); return;
    }
}

void DocumentViewModel::setToolColor(AnnotationTool tool, AnnotationColor color) {
    auto found = toolColors_.find(tool);
    if (found != toolColors_.end() && found->second == color) return;
    toolColors_[tool] = color;
    emit annotationSettingsChanged();
}

AnnotationColor DocumentViewModel::currentColor() const {
    auto found = toolColors_.find(tool_);
    return found == toolColors_.end() ? AnnotationColor::red : found->second;
}

void DocumentViewModel::setCurrentColor(AnnotationColor color) { setToolColor(tool_, color); }

void DocumentViewModel::setToolLineWidth(AnnotationTool tool, double width) {
    toolLineWidths_[tool] = width;
    emit annotationSettingsChanged();
}

void DocumentViewModel::setTextStyle(TextBoxFont font, double size) {
    textFont_ = font;
    textSize_ = size;
    emit annotationSettingsChanged();
}

void DocumentViewModel::setEditorTextStyle(const std::optional<TextStyle>& style) {
    if (style == editorTextStyle_) return;
    editorTextStyle_ = style;
    emit annotationSettingsChanged();
}

bool DocumentViewModel::addMarkup(AnnotationSpec::Markup kind, const MarkupPages& pages) {
    MarkupPages kept;
    const int count = pageCount_;
    for (const auto& [page, lines] : pages) {
        if (page < 0 || (document_ && page >= count)) continue;
        std::vector<QRectF> rects;
        for (const QRectF& r : lines)
            if (r.width() > 0 && r.height() > 0) rects.push_back(r);
        if (!rects.empty()) kept.emplace_back(page, std::move(rects));
    }
    if (kept.empty()) return false;
    const AnnotationTool tool = markupTool(kind);
    // The markup tools' own colours, not the current tool's.
    auto found = toolColors_.find(tool);
    const AnnotationColor colour = found == toolColors_.end() ? AnnotationColor::yellow : found->second;
    const double opacity = kind == AnnotationSpec::Markup::highlight ? 0.5 : 1.0;
    const QString author = CoreBridge::userName();
    std::optional<AnnotationRef> last;
    const bool done = edit(title(tool), EditKind::Annotations, [&](const QByteArray& pdf) {
        QByteArray bytes = pdf;
        for (const auto& [page, rects] : kept) {
            const CoreBridge::AddedAnnotation added = CoreBridge::addAnnotation(
                bytes, page, AnnotationSpec{AnnotationSpec::MarkupLines{kind, rects}}, CoreBridge::rgb(colour),
                opacity, author);
            bytes = added.pdf;
            last = AnnotationRef{page, added.id};
        }
        return bytes;
    });
    if (done && last) setSelectedAnnotation(last);
    return true;
}

bool DocumentViewModel::addAnnotation(const QString& actionName, int page, const AnnotationSpec& spec) {
    return addAnnotation(actionName, page, spec, CoreBridge::rgb(currentColor()), 1.0);
}

bool DocumentViewModel::addAnnotation(const QString& actionName, int page, const AnnotationSpec& spec,
                                      const CoreBridge::RgbColor& color, double opacity) {
    const QString author = CoreBridge::userName();
    QString id;
    const bool done = edit(actionName, EditKind::Annotations, [&](const QByteArray& pdf) {
        const CoreBridge::AddedAnnotation added = CoreBridge::addAnnotation(pdf, page, spec, color, opacity, author);
        id = added.id;
        return added.pdf;
    });
    if (done) setSelectedAnnotation(AnnotationRef{page, id});
    return done;
}

std::optional<QString> DocumentViewModel::noteAlert(const QString& title, const QString& initial, QWidget* parent) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("TavoPDF"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* heading = new QLabel(title);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    auto* text = new QPlainTextEdit(initial);
    text->setFixedSize(300, 110);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox;
    auto* accept = buttons->addButton(title == QLatin1String("Add Note") ? QStringLiteral("Add") : QStringLiteral("Save"),
                                      QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    accept->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    text->setFocus();
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return text->toPlainText().trimmed();
}

void DocumentViewModel::setPendingStamp(const std::optional<StampDesign>& design) {
    if (design == pendingStamp_) return;
    pendingStamp_ = design;
    emit annotationPanelsChanged();
}

void DocumentViewModel::setPendingSignature(const std::optional<SavedSignature>& signature) {
    pendingSignature_ = signature;
    emit annotationPanelsChanged();
}

void DocumentViewModel::setStampsShown(bool show) {
    feature<NavigationModel>().setShowStamps(show);
    if (show) {
        if (feature<NavigationModel>().showSignatures()) setSignaturesShown(false, nullptr);
        if (tool_ == AnnotationTool::signature) {
            setPendingSignature(std::nullopt);
            setTool(AnnotationTool::select);
        }
    } else if (tool_ == AnnotationTool::stamp) {
        setPendingStamp(std::nullopt);
        setTool(AnnotationTool::select);
    }
    emit annotationPanelsChanged();
}

void DocumentViewModel::setSignaturesShown(bool show, const SignatureShelf* library) {
    feature<NavigationModel>().setShowSignatures(show);
    if (show) {
        if (feature<NavigationModel>().showStamps()) setStampsShown(false);
        if (library && library->isEmpty()) setShowNewSignature(true);
    } else if (tool_ == AnnotationTool::signature) {
        setPendingSignature(std::nullopt);
        setTool(AnnotationTool::select);
    }
    emit annotationPanelsChanged();
}

void DocumentViewModel::chooseSignature(const SavedSignature& signature) {
    setSelectedAnnotation(std::nullopt);
    setPendingSignature(signature);
    setTool(AnnotationTool::signature);
}

void DocumentViewModel::deleteSignature(const SavedSignature& signature, SignatureShelf& library) {
    if (pendingSignature_ && pendingSignature_->url == signature.url) {
        setPendingSignature(std::nullopt);
        if (tool_ == AnnotationTool::signature) setTool(AnnotationTool::select);
    }
    library.remove(signature);
}

void DocumentViewModel::placeSignature(const QRectF& rect, int page) {
    if (!pendingSignature_) return;
    const QByteArray png = pendingSignature_->png;
    addAnnotation(QStringLiteral("Add Signature"), page, AnnotationSpec{AnnotationSpec::Image{rect, png}},
                  CoreBridge::rgb(currentColor()), 1.0);
    // The signature stays pending for another placement.
    setTool(AnnotationTool::select);
}
