#pragma once
// Signatures and stamps waiting to be placed, the choices of their side panels, and
// placing them on a page as one undo step of kind Annotations.
#include "library/SavedSignature.hpp"
#include "library/StampDesign.hpp"
#include "library/StampEngine.hpp"
#include "session/DocumentViewModel.hpp"

#include <QRectF>
#include <QSizeF>

#include <functional>
#include <optional>

class StampLibrary;

class LibraryModel : public FeatureModel {
    Q_OBJECT
public:
    explicit LibraryModel(DocumentViewModel& session);

    const std::optional<StampDesign>& pendingStamp() const { return pendingStamp_; }
    void setPendingStamp(const std::optional<StampDesign>& design);
    const std::optional<SavedSignature>& pendingSignature() const { return pendingSignature_; }
    void setPendingSignature(const std::optional<SavedSignature>& signature);

    // The panels: showing one hides the other; hiding one puts its tool down.
    void setStampsShown(bool show);
    // Showing asks the library whether it holds signatures; hiding needs none.
    void setSignaturesShown(bool show, const SignatureShelf* library);

    // -- Signatures
    void chooseSignature(const SavedSignature& signature);
    void deleteSignature(const SavedSignature& signature, SignatureShelf& library);
    // The pending signature in the page rectangle as one "Add Signature" step in the
    // given colour (the signature tool's); the select tool follows.
    void placeSignature(const QRectF& rect, int page, const CoreBridge::RgbColor& color);

    // -- Stamps
    // Commits pending input (the open text box), clears the selection, makes the
    // design pending and picks the stamp tool.
    void chooseStamp(const StampDesign& design);
    // The size in points a design is placed at by a click: a word stamp as the engine
    // draws it, a picture fitted into 160 × 80 keeping its aspect.
    QSizeF naturalSize(const StampDesign& design, const StampLibrary& library);
    // The pending stamp in the page rectangle as one "Add Stamp" step; the new stamp
    // is selected. A picture records the given colour (the stamp tool's), a word stamp
    // its ink. The select tool follows whatever the outcome, except when a picture's
    // file is missing: that is reported and the stamp tool stays.
    void placeStamp(const QRectF& rect, int page, const StampLibrary& library, const CoreBridge::RgbColor& pictureColor);

signals:
    void panelsChanged();  // pending stamp or signature, panels

private:
    // One placed stamp or signature, selected when it was written; `add` gets the
    // page's index as the changes before it leave the pages.
    bool place(const QString& actionName, int page,
               const std::function<CoreBridge::PlacedStamp(const QByteArray& pdf, int page, const QString& author)>& add);

    std::optional<StampDesign> pendingStamp_;
    std::optional<SavedSignature> pendingSignature_;
};
