/*
 * Turns the saved signatures into a column of widgets and sends clicks on to the window model and
 * its LibraryModel. Signals from the model, the LibraryModel and the signature library ask for a
 * rebuild, and build() then lays the column out afresh from what they hold at that moment. A click
 * on a card makes its signature the pending one, which placing() reads back to choose the hint and
 * the selected card. Menus carry a file path instead of a signature and look it up when an action
 * is triggered.
 */
#include "library/SignaturesPanel.hpp"

#include "library/LibraryModel.hpp"
#include "library/SignatureLibrary.hpp"
#include "session/DocumentViewModel.hpp"
#include "ui/Symbols.hpp"
#include "ui/ThemeStore.hpp"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

using LibraryPanels::Card;

namespace {

constexpr double kCardHeight = 70;

}  // namespace

// The first rebuild() stands here, after both pointers are set, because build() returns early
// without them. A virtual call made from the base class's constructor would not reach this class's
// build().
SignaturesPanel::SignaturesPanel(DocumentViewModel& model, SignatureLibrary& library, QWidget* parent)
    : Panel(parent), model_(&model), library_(&library) {
    setObjectName(QStringLiteral("signaturesPanel"));
    connect(&model, &DocumentViewModel::annotationToolChanged, this, &SignaturesPanel::scheduleRebuild);
    connect(&model.feature<LibraryModel>(), &LibraryModel::panelsChanged, this, &SignaturesPanel::scheduleRebuild);
    connect(&library, &SignatureLibrary::signaturesChanged, this, &SignaturesPanel::scheduleRebuild);
    rebuild();
}

LibraryModel& SignaturesPanel::libraryModel() const { return model_->feature<LibraryModel>(); }

// Both conditions count: the signature tool with nothing pending is not placing, nor is a pending
// signature under another tool. The test of model_ comes first because libraryModel() dereferences
// it.
bool SignaturesPanel::placing() const {
    return model_ && model_->tool() == AnnotationTool::signature && libraryModel().pendingSignature().has_value();
}

// Fills the column from top to bottom: header, then the empty state or the cards with their hint,
// then divider and footer. When the model or the library is gone the column stays empty, so the
// helpers called from here may use library_ without testing it.
void SignaturesPanel::build(QVBoxLayout* column) {
    if (!model_ || !library_) return;
    auto* plus = LibraryPanels::symbolButton(symbolIcon("plus"), QStringLiteral("New Signature…"));
    // The pointer is tested again at click time, since the model can be destroyed after the button
    // was built.
    connect(plus, &QToolButton::clicked, this, [this] {
        if (model_) model_->setShowNewSignature(true);
    });
    auto* close = LibraryPanels::symbolButton(symbolIcon("xmark"), QStringLiteral("Close"));
    connect(close, &QToolButton::clicked, this, [this] {
        if (model_ && library_) libraryModel().setSignaturesShown(false, library_.data());
    });
    column->addWidget(LibraryPanels::header(QStringLiteral("Signatures"), {plus, close}));
    if (library_->signatures().empty()) {
        column->addWidget(emptyState(), 1);
    } else {
        // The list alone gets a stretch factor, so it takes the spare height and the hint and
        // footer stay at the bottom.
        column->addWidget(list(), 1);
        QLabel* hint = hintLine(placing() ? QStringLiteral("Click the page to place it. Esc cancels.")
                                          : QStringLiteral("Click a signature, then click the page."));
        hint->setContentsMargins(10, 6, 10, 6);
        column->addWidget(hint);
    }
    column->addWidget(LibraryPanels::divider());
    column->addWidget(footer());
}

QWidget* SignaturesPanel::emptyState() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setSpacing(10);
    column->addStretch(1);
    column->addWidget(LibraryPanels::symbolLabel(symbolIcon(AnnotationTool::signature), 28));
    auto* title = LibraryPanels::text(QStringLiteral("No Signatures"), 13, QFont::DemiBold);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto* message = LibraryPanels::text(QStringLiteral("Draw one, type your name, or import a photo of one on paper."),
                                        12, QFont::Normal, true);
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    column->addWidget(message);
    auto* button = new QPushButton(QStringLiteral("New Signature…"));
    connect(button, &QPushButton::clicked, this, [this] {
        if (model_) model_->setShowNewSignature(true);
    });
    column->addWidget(button, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return box;
}

QWidget* SignaturesPanel::list() {
    auto* content = new QWidget;
    auto* cards = new QVBoxLayout(content);
    cards->setContentsMargins(10, 0, 10, 10);
    cards->setSpacing(8);
    for (const SavedSignature& signature : library_->signatures()) cards->addWidget(card(signature));
    // The stretch at the end takes the leftover height, so a few cards sit at the top instead of
    // spreading out.
    cards->addStretch(1);
    return scrollingList(content);
}

// One clickable picture. The click handler holds its own copy of the signature, because a reload
// of the library can replace the vector this reference points into.
Card* SignaturesPanel::card(const SavedSignature& signature) {
    auto* card = new Card;
    card->setFixedHeight(LibraryPanels::cardHeight(kCardHeight, ThemeStore::shared().textSize()));
    card->setPadding(10, 8);
    card->setPicture(signature.image);
    card->setRestingBorder(0.15);
    const bool initials = signature.isInitials();
    if (initials) card->setBadge(QStringLiteral("Initials"));
    card->setAccessibleName(initials ? QStringLiteral("Initials") : QStringLiteral("Signature"));
    card->setToolTip(initials ? QStringLiteral("Initials: click, then click the page")
                              : QStringLiteral("Click, then click the page"));
    // An empty pending value never equals a signature, and placing() adds the tool check, so a
    // pending signature left under another tool does not mark its card.
    card->setSelected(placing() && libraryModel().pendingSignature() == signature,
                      LibraryPanels::selectionColor(ThemeStore::shared().theme()));
    // menuFor() reads this property back to know which file the card stands for.
    card->setProperty("path", signature.url);
    connect(card, &Card::clicked, this, [this, signature] {
        if (model_) libraryModel().chooseSignature(signature);
    });
    card->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(card, &Card::customContextMenuRequested, this, [this, card](const QPoint& at) {
        QMenu* menu = menuFor(card);
        // popup() returns at once while the menu is still open, so the menu has to delete itself
        // when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(card->mapToGlobal(at));
    });
    return card;
}

// Finds the signature in the library's present list by its file path and returns a copy; none when
// the library is gone or the file has left the list.
std::optional<SavedSignature> SignaturesPanel::signatureAt(const QString& path) const {
    if (library_)
        for (const SavedSignature& s : library_->signatures())
            if (s.url == path) return s;
    return std::nullopt;
}

// The actions keep the path and look the signature up when triggered. If the library reloads while
// the menu is open and the file has gone, placing and deleting do nothing.
QMenu* SignaturesPanel::menuFor(Card* card) {
    const QString path = card->property("path").toString();
    auto* menu = new QMenu(card);
    connect(menu->addAction(QStringLiteral("Place on Page")), &QAction::triggered, this, [this, path] {
        if (const auto signature = signatureAt(path); signature && model_) libraryModel().chooseSignature(*signature);
    });
    connect(menu->addAction(QStringLiteral("Show in File Manager")), &QAction::triggered, this,
            [path] { LibraryPanels::reveal()(path); });
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Move to Trash")), &QAction::triggered, this, [this, path] {
        // The argument is signatureAt()'s copy, so it stays valid when removal reloads the library
        // and replaces its list.
        if (const auto signature = signatureAt(path); signature && model_ && library_)
            libraryModel().deleteSignature(*signature, *library_);
    });
    return menu;
}

QWidget* SignaturesPanel::footer() {
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // This desktop keeps the library in its data folder; nothing syncs it.
    button->setText(QStringLiteral("Saved on this computer"));
    button->setIcon(symbolIcon("folder"));
    button->setFont(ThemeStore::shared().font(11));
    button->setForegroundRole(QPalette::PlaceholderText);
    button->setToolTip(QStringLiteral("Show Signatures in File Manager"));
    // Copied out so that a later click needs neither the library nor its pointer.
    const QString folder = library_->folder();
    connect(button, &QToolButton::clicked, this, [folder] {
        // Made first, so there is something to show; a failure still shows its parent.
        QDir().mkpath(folder);
        LibraryPanels::reveal()(folder);
    });
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(8, 8, 8, 8);
    row->addStretch(1);
    row->addWidget(button);
    row->addStretch(1);
    return box;
}
