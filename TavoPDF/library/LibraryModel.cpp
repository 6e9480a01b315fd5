// The signatures and stamps of a document window: what waits to be placed, the side
// panels' choices, a design's natural size, and placing as one undoable step.
#include "library/LibraryModel.hpp"

#include "library/StampLibrary.hpp"
#include "library/StampPreviews.hpp"
#include "ui/SharedFolder.hpp"
#include "window/NavigationModel.hpp"

#include <algorithm>
#include <cmath>

namespace {

// The box a picture is fitted into by naturalSize, and the size assumed when no preview image is
// available.
constexpr double kPictureBoxWidth = 160;
constexpr double kPictureBoxHeight = 80;

// A design without a fixed date gets the current time, so the text depends on when this is called.
QString detailFor(const StampDesign& design) {
    return StampDesign::dateLineText(design.fixedDate.value_or(QDateTime::currentDateTime()), design.dateLine);
}

}  // namespace

LibraryModel::LibraryModel(DocumentViewModel& session) : FeatureModel(session) {}

// Setting an equal design again emits nothing, unlike setPendingSignature, which always signals.
void LibraryModel::setPendingStamp(const std::optional<StampDesign>& design) {
    if (design == pendingStamp_) return;
    pendingStamp_ = design;
    emit panelsChanged();
}

void LibraryModel::setPendingSignature(const std::optional<SavedSignature>& signature) {
    pendingSignature_ = signature;
    emit panelsChanged();
}

// The two panels exclude each other: showing one hides the other through its own setter. That
// nested call passes false, so it takes the hiding branch and never calls back here.
void LibraryModel::setStampsShown(bool show) {
    DocumentViewModel& s = session();
    NavigationModel& navigation = s.feature<NavigationModel>();
    navigation.setShowStamps(show);
    if (show) {
        if (navigation.showSignatures()) setSignaturesShown(false, nullptr);
        // Also reached when the signature tool is active without its panel, a case the nested call
        // above does not cover.
        if (s.tool() == AnnotationTool::signature) {
            setPendingSignature(std::nullopt);
            s.setTool(AnnotationTool::select);
        }
    } else if (s.tool() == AnnotationTool::stamp) {
        // Hiding the panel drops the design only while the stamp tool is active; under another
        // tool it stays pending.
        setPendingStamp(std::nullopt);
        s.setTool(AnnotationTool::select);
    }
    emit panelsChanged();
}

// The library is consulted only when showing, so callers that hide the panel may pass null. An
// empty library leads straight to making a new signature.
void LibraryModel::setSignaturesShown(bool show, const SignatureShelf* library) {
    DocumentViewModel& s = session();
    NavigationModel& navigation = s.feature<NavigationModel>();
    navigation.setShowSignatures(show);
    if (show) {
        if (navigation.showStamps()) setStampsShown(false);
        if (library && library->isEmpty()) s.setShowNewSignature(true);
    } else if (s.tool() == AnnotationTool::signature) {
        setPendingSignature(std::nullopt);
        s.setTool(AnnotationTool::select);
    }
    emit panelsChanged();
}

void LibraryModel::chooseSignature(const SavedSignature& signature) {
    session().setSelectedAnnotation(std::nullopt);
    setPendingSignature(signature);
    session().setTool(AnnotationTool::signature);
}

void LibraryModel::deleteSignature(const SavedSignature& signature, SignatureShelf& library) {
    // Compared by url, not by the whole value. The pending copy and its tool go before the library
    // entry does, so a removed signature cannot still be placed.
    if (pendingSignature_ && pendingSignature_->url == signature.url) {
        setPendingSignature(std::nullopt);
        if (session().tool() == AnnotationTool::signature) session().setTool(AnnotationTool::select);
    }
    library.remove(signature);
}

// Shared by signatures and stamps: runs `add` inside one annotation edit and selects the result
// once it is applied. Returns what the session's edit returns.
bool LibraryModel::place(const QString& actionName, int page,
                         const std::function<CoreBridge::PlacedStamp(const QByteArray& pdf, int page, const QString& author)>& add) {
    const QString author = CoreBridge::userName();
    // Shared between the two callbacks: the edit fills in the page and id, and the applied step
    // reads them to select the new annotation. Both hold it by value, so it outlives this call.
    auto placed = std::make_shared<AnnotationRef>(AnnotationRef{page, QString()});
    return session().edit(
        actionName, DocumentViewModel::EditKind::Annotations,
        [add, author, page, placed](const QByteArray& pdf, PageMap& pages) {
            // The page asked for goes through the map first, and the mapped one is used both for
            // drawing and for the selection.
            placed->page = pages(page);
            CoreBridge::PlacedStamp made = add(pdf, placed->page, author);
            placed->id = made.id;
            return made.pdf;
        },
        whenApplied([this, placed] { session().setSelectedAnnotation(*placed); }));
}

void LibraryModel::placeSignature(const QRectF& rect, int page, const CoreBridge::RgbColor& color) {
    if (!pendingSignature_) return;
    // The edit gets its own copy of the image, so clearing or replacing the pending signature does
    // not affect it.
    const QByteArray png = pendingSignature_->png;
    place(QStringLiteral("Add Signature"), page, [rect, png, color](const QByteArray& pdf, int page, const QString& author) {
        return CoreBridge::addPicture(pdf, page, rect, png, color, 1.0, author);
    });
    // The signature stays pending for another placement.
    session().setTool(AnnotationTool::select);
}

void LibraryModel::chooseStamp(const StampDesign& design) {
    session().commitPendingInput();
    session().setSelectedAnnotation(std::nullopt);
    // The design is pending before the tool changes, so whatever reacts to the stamp tool already
    // finds it.
    setPendingStamp(design);
    session().setTool(AnnotationTool::stamp);
}

QSizeF LibraryModel::naturalSize(const StampDesign& design, const StampLibrary& library) {
    if (!design.isPicture()) return CoreBridge::stampSize(design, detailFor(design));
    const auto picture = StampPreviews::shared().image(design, 96, library);
    const double w = picture ? picture->width() : kPictureBoxWidth;
    const double h = picture ? picture->height() : kPictureBoxHeight;
    // The smaller ratio keeps the proportions within the box: 320 by 100 gives min(0.5, 0.8) and
    // so 160 by 50. Small pictures grow: 40 by 40 becomes 80 by 80. The lower bound of 1 prevents
    // a division by zero.
    const double scale = std::min(kPictureBoxWidth / std::max(w, 1.0), kPictureBoxHeight / std::max(h, 1.0));
    // std::round rounds halves away from zero.
    return QSizeF(std::round(w * scale), std::round(h * scale));
}

void LibraryModel::placeStamp(const QRectF& rect, int page, const StampLibrary& library,
                              const CoreBridge::RgbColor& pictureColor) {
    if (!pendingStamp_) return;
    const StampDesign design = *pendingStamp_;
    // A rectangle with negative width or height is turned into the same area with positive ones.
    const QRectF box = rect.normalized();
    if (design.isPicture()) {
        const auto png = SharedFolder::read(library.picturePath(design));
        if (!png) {
            // The error callback may be unset, so it is tested before the call.
            if (session().presentError)
                session().presentError(QStringLiteral("The picture for “") + design.text +
                                       QStringLiteral("” is missing from the Stamps folder."));
            return;
        }
        place(QStringLiteral("Add Stamp"), page,
              [box, png = *png, pictureColor, opacity = design.opacity](const QByteArray& pdf, int page, const QString& author) {
            return CoreBridge::addPicture(pdf, page, box, png, pictureColor, opacity, author);
        });
    } else {
        // Worked out before the edit is queued, so an undated design carries the time of this call
        // even if the edit runs later.
        const QString detail = detailFor(design);
        place(QStringLiteral("Add Stamp"), page, [box, design, detail](const QByteArray& pdf, int page, const QString& author) {
            return CoreBridge::addStamp(pdf, page, box, design, detail, author);
        });
    }
    // Placed, failed or refused: the next click selects again. The design stays
    // pending for the stamps panel's choice.
    session().setTool(AnnotationTool::select);
}
