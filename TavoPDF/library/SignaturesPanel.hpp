#pragma once
// The side panel from which saved signatures and initials are placed: a card per
// saved picture, the hint, the library folder's place. It keeps no state: it is
// built again whenever the window model, the library or the theme changes.
#include "library/LibraryPanels.hpp"

#include <QPointer>

class DocumentViewModel;
class LibraryModel;
class QMenu;
class SignatureLibrary;
struct SavedSignature;

class SignaturesPanel : public LibraryPanels::Panel {
    Q_OBJECT
public:
    SignaturesPanel(DocumentViewModel& model, SignatureLibrary& library, QWidget* parent = nullptr);

    // A click on the page will place a signature: the signature tool with one pending.
    bool placing() const;
    // A card's context menu.
    QMenu* menuFor(LibraryPanels::Card* card);

protected:
    void build(QVBoxLayout* column) override;

private:
    LibraryModel& libraryModel() const;
    QWidget* emptyState();
    QWidget* list();
    QWidget* footer();
    LibraryPanels::Card* card(const SavedSignature& signature);
    std::optional<SavedSignature> signatureAt(const QString& path) const;

    QPointer<DocumentViewModel> model_;
    QPointer<SignatureLibrary> library_;
};
