// The annotation model's tools and what creates annotations: choosing a tool, the
// tools' settings, markups over selected text and new annotations in the current
// colour.
#include "annotate/AnnotationModel.hpp"

#include "annotate/AnnotationEngine.hpp"
#include "library/LibraryModel.hpp"
#include "session/CoreBridge.hpp"

namespace {

using Kind = DocumentViewModel::EditKind;

// How long the ink timer waits after it was last started before finishInk runs.
constexpr int kInkPauseMilliseconds = 1500;

// The reverse of the mapping in chooseTool; addMarkup uses it to find the colour and title that
// belong to a kind of markup.
AnnotationTool markupTool(AnnotationSpec::Markup kind) {
    switch (kind) {
    case AnnotationSpec::Markup::highlight: return AnnotationTool::highlight;
    case AnnotationSpec::Markup::underline: return AnnotationTool::underline;
    case AnnotationSpec::Markup::strikeOut: return AnnotationTool::strikeOut;
    }
    return AnnotationTool::highlight;
}

}  // namespace

AnnotationModel::AnnotationModel(DocumentViewModel& session) : FeatureModel(session) {
    toolColors_ = defaultToolColors();
    toolLineWidths_ = {{AnnotationTool::rectangle, 2.0}, {AnnotationTool::ellipse, 2.0}, {AnnotationTool::line, 2.0},
                       {AnnotationTool::arrow, 2.0},     {AnnotationTool::pen, 2.5}};
    eraser_ = EraserSettings::saved();
    // Without a window no note is asked for; the window installs its prompt.
    askForNoteText = [](const QString&, const QString&) { return std::optional<QString>(); };
    // One start gives one timeout, and starting a running timer again begins the wait anew, so
    // finishInk runs only after a full pause.
    inkTimer_.setSingleShot(true);
    inkTimer_.setInterval(kInkPauseMilliseconds);
    connect(&inkTimer_, &QTimer::timeout, this, [this] { finishInk(); });
    // Pending strokes are written before any other change and in every snapshot.
    connect(&session, &DocumentViewModel::aboutToEdit, this, [this] {
        if (inkDraft_) finishInk();
    });
    connect(&session, &DocumentViewModel::aboutToSnapshot, this, [this] { finishInk(); });
    connect(&session, &DocumentViewModel::toolLeft, this, &AnnotationModel::toolLeft);
    connect(&session, &DocumentViewModel::aboutToDisplay, this, &AnnotationModel::followPages);
}

AnnotationModel::~AnnotationModel() = default;

// Clears up what the tool being left had in progress: an unfinished erasure is dropped, while pen
// strokes are written.
void AnnotationModel::toolLeft(AnnotationTool from) {
    if (from == AnnotationTool::eraser && erasing_) cancelErasing();
    if (from == AnnotationTool::pen) {
        // The callback may run after this model is gone, so it holds a guarded pointer and checks
        // it first.
        finishInk([self = QPointer<AnnotationModel>(this)] {
            if (!self) return;
            // The drawing is selected only if the user went to the select tool and it still
            // exists. After a change to another tool, selecting it would get in the way of that
            // tool.
            if (self->session().tool() == AnnotationTool::select && self->lastInk_ && self->annotation(self->lastInk_->ref))
                self->session().setSelectedAnnotation(self->lastInk_->ref);
            // The next stroke starts a new drawing.
            self->lastInk_.reset();
        });
    }
}

// Input still open is committed first, before the tool or the selection it may belong to changes.
// Choosing select keeps the current selection; the other tools clear it.
void AnnotationModel::chooseTool(AnnotationTool tool) {
    session().commitPendingInput();
    if (tool == AnnotationTool::select) {
        session().setTool(tool);
        return;
    }
    session().setSelectedAnnotation(std::nullopt);
    session().setSelectedGroup({});
    switch (tool) {
    case AnnotationTool::highlight:
    case AnnotationTool::underline:
    case AnnotationTool::strikeOut: {
        // With text selected the markup is made at once and the tool stays.
        const auto kind = tool == AnnotationTool::highlight   ? AnnotationSpec::Markup::highlight
                          : tool == AnnotationTool::underline ? AnnotationSpec::Markup::underline
                                                              : AnnotationSpec::Markup::strikeOut;
        // The hook can be unset, so it is tested before the call. If it returns false, nothing was
        // marked and the tool is chosen as usual.
        if (markupSelectedText && markupSelectedText(kind)) return;
        session().setTool(tool);
        return;
    }
    case AnnotationTool::stamp: {
        LibraryModel& library = session().feature<LibraryModel>();
        library.setStampsShown(true);
        // The library opens in either case, but the tool changes only once there is a stamp to
        // place; until then the previous tool stays.
        if (library.pendingStamp()) session().setTool(tool);
        return;
    }
    default: session().setTool(tool); return;
    }
}

// Setting the colour a tool already has sends no signal. A tool without an entry gets one and is
// reported, even if the colour equals the fallback of currentColor.
void AnnotationModel::setToolColor(AnnotationTool tool, AnnotationColor color) {
    auto found = toolColors_.find(tool);
    if (found != toolColors_.end() && found->second == color) return;
    toolColors_[tool] = color;
    emit settingsChanged();
}

AnnotationColor AnnotationModel::currentColor() const {
    auto found = toolColors_.find(session().tool());
    return found == toolColors_.end() ? AnnotationColor::red : found->second;
}

void AnnotationModel::setCurrentColor(AnnotationColor color) { setToolColor(session().tool(), color); }

void AnnotationModel::setToolLineWidth(AnnotationTool tool, double width) {
    toolLineWidths_[tool] = width;
    emit settingsChanged();
}

void AnnotationModel::setTextStyle(TextBoxFont font, double size) {
    textFont_ = font;
    textSize_ = size;
    emit settingsChanged();
}

// Two empty optionals compare equal, so clearing a style that is already clear sends no signal.
void AnnotationModel::setEditorTextStyle(const std::optional<TextStyle>& style) {
    if (style == editorTextStyle_) return;
    editorTextStyle_ = style;
    emit settingsChanged();
}

// Returns false when no usable rectangle is left after filtering. True means that the edit was
// handed to the session, not that it has been applied.
bool AnnotationModel::addMarkup(AnnotationSpec::Markup kind, const MarkupPages& pages) {
    MarkupPages kept;
    const int count = session().pageCount();
    for (const auto& [page, lines] : pages) {
        // Negative pages are always dropped; the upper limit is checked only while there is a
        // document to count pages in.
        if (page < 0 || (session().document() && page >= count)) continue;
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
    // At half opacity the text under a highlight shows through.
    const double opacity = kind == AnnotationSpec::Markup::highlight ? 0.5 : 1.0;
    const QString author = CoreBridge::userName();
    // Shared by the two functions below: the edit writes the reference and the completion reads
    // it. It stays empty if the edit never adds anything.
    auto last = std::make_shared<std::optional<AnnotationRef>>();
    // All pages go through one edit. The values are captured by copy because the function may run
    // after this method has returned.
    session().edit(
        title(tool), Kind::Annotations,
        [kept, kind, colour, opacity, author, last](const QByteArray& pdf, PageMap& pages) {
            QByteArray bytes = pdf;
            for (const auto& [shownPage, rects] : kept) {
                // The page map gives the page's index at the time the edit runs, which is the one
                // the engine needs.
                const int page = pages(shownPage);
                const CoreBridge::AddedAnnotation added = CoreBridge::addAnnotation(
                    bytes, page, AnnotationSpec{AnnotationSpec::MarkupLines{kind, rects}}, CoreBridge::rgb(colour),
                    opacity, author);
                // Each addition starts from the result of the one before. With markups on pages 2
                // and 3, the second is added to bytes that already hold the first, and the
                // reference left for selection is the one on page 3.
                bytes = added.pdf;
                *last = AnnotationRef{page, added.id};
            }
            return bytes;
        },
        whenApplied([this, last] {
            if (*last) session().setSelectedAnnotation(*last);
        }));
    return true;
}

// Uses the current tool's colour at full opacity; the other overload takes both from the caller.
bool AnnotationModel::addAnnotation(const QString& actionName, int page, const AnnotationSpec& spec) {
    return addAnnotation(actionName, page, spec, CoreBridge::rgb(currentColor()), 1.0);
}

bool AnnotationModel::addAnnotation(const QString& actionName, int page, const AnnotationSpec& spec,
                                      const CoreBridge::RgbColor& color, double opacity,
                                      DocumentViewModel::Landed landed) {
    const QString author = CoreBridge::userName();
    // Starts with the shown page and no id; the edit fills in the real page and id, and the
    // completion selects by them.
    auto made = std::make_shared<AnnotationRef>(AnnotationRef{page, QString()});
    return session().edit(
        actionName, Kind::Annotations,
        [page, spec, color, opacity, author, made](const QByteArray& pdf, PageMap& pages) {
            made->page = pages(page);
            const CoreBridge::AddedAnnotation added =
                CoreBridge::addAnnotation(pdf, made->page, spec, color, opacity, author);
            made->id = added.id;
            return added.pdf;
        },
        [self = QPointer<AnnotationModel>(this), made, landed = std::move(landed)](bool applied) {
            // The selection is set before landed is called, so landed can rely on it. landed also
            // runs when the edit was not applied or this model is gone.
            if (self && applied) self->session().setSelectedAnnotation(*made);
            if (landed) landed(applied);
        });
}
