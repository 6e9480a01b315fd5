// The window model's stamp operations: choosing the stamp to place, its natural
// size on the page, and placing it as one undoable step.
#include "library/StampEngine.hpp"
#include "library/StampLibrary.hpp"
#include "library/StampPreviews.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "ui/SharedFolder.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPictureBoxWidth = 160;
constexpr double kPictureBoxHeight = 80;

QString detailFor(const StampDesign& design) {
    return StampDesign::dateLineText(design.fixedDate.value_or(QDateTime::currentDateTime()), design.dateLine);
}

}  // namespace

void DocumentViewModel::chooseStamp(const StampDesign& design) {
    if (pdfView_) pdfView_->endTextBoxEditing();
    setSelectedAnnotation(std::nullopt);
    setPendingStamp(design);
    setTool(AnnotationTool::stamp);
}

QSizeF DocumentViewModel::naturalSize(const StampDesign& design, const StampLibrary& library) {
    if (!design.isPicture()) return CoreBridge::stampSize(design, detailFor(design));
    const auto picture = StampPreviews::shared().image(design, 96, library);
    const double w = picture ? picture->width() : kPictureBoxWidth;
    const double h = picture ? picture->height() : kPictureBoxHeight;
    const double scale = std::min(kPictureBoxWidth / std::max(w, 1.0), kPictureBoxHeight / std::max(h, 1.0));
    // std::round rounds halves away from zero.
    return QSizeF(std::round(w * scale), std::round(h * scale));
}

void DocumentViewModel::placeStamp(const QRectF& rect, int page, const StampLibrary& library) {
    if (!pendingStamp_) return;
    const StampDesign design = *pendingStamp_;
    const QRectF box = rect.normalized();
    AnnotationSpec spec;
    CoreBridge::RgbColor colour;
    if (design.isPicture()) {
        const auto png = SharedFolder::read(library.picturePath(design));
        if (!png) {
            if (presentError)
                presentError(QStringLiteral("The picture for “") + design.text +
                             QStringLiteral("” is missing from the Stamps folder."));
            return;
        }
        spec.value = AnnotationSpec::Image{box, *png};
        colour = CoreBridge::rgb(currentColor());
    } else {
        spec.value = AnnotationSpec::Stamp{box, design.text, CoreBridge::stampShape(design.shape), detailFor(design)};
        colour = CoreBridge::rgb(design.ink);
    }
    addAnnotation(QStringLiteral("Add Stamp"), page, spec, colour, design.opacity);
    // Placed, failed or refused: the next click selects again. The design stays
    // pending for the stamps panel's choice.
    setTool(AnnotationTool::select);
}
