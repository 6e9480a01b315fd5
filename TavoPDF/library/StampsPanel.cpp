/*
 * Builds the panel that offers stamps to place: a header, a Standard and Custom switch, the cards
 * or an empty state, and a hint. Changes of tool, panels or library schedule a rebuild, and build
 * draws from the state of that moment: the tab from the settings, the designs from the library or
 * the standard set, the selection from the pending stamp. Clicks carry a copy of their design,
 * while menus find theirs again by id. Choosing goes to the library model; adding and deleting go
 * to StampLibrary, whose changed signal brings the panel up to date.
 */
#include "library/StampsPanel.hpp"

#include "library/LibraryModel.hpp"
#include "library/NewStampSheet.hpp"
#include "library/StampLibrary.hpp"
#include "library/StampPreviews.hpp"
#include "marking/MarkingControls.hpp"
#include "session/DocumentViewModel.hpp"
#include "ui/SharedFolder.hpp"
#include "ui/Symbols.hpp"
#include "ui/ThemeStore.hpp"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QTextBoundaryFinder>
#include <QToolButton>
#include <QVBoxLayout>

using LibraryPanels::Card;

namespace {

constexpr double kCardHeight = 52;
// The longest words that still share a row: 12 characters pair up, 13 take a row of their own.
constexpr int kWideLength = 12;
const char* const kTabKey = "stampsTab";

// User-perceived characters, as a reader counts them.
int characters(const QString& text) {
    // An "e" followed by a combining accent counts as one here, where QString::size would give
    // two.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // The finder answers -1 once it is past the end, which stops the loop; empty text counts 0.
    int count = 0;
    while (finder.toNextBoundary() > 0) ++count;
    return count;
}

// Only white space starts a new word: "NOT APPROVED" becomes "Not Approved", but "SIGN-OFF"
// becomes "Sign-off".
QString capitalised(const QString& text) {
    QString out;
    bool startOfWord = true;
    for (QChar c : text) {
        out += startOfWord ? c.toUpper() : c.toLower();
        startOfWord = c.isSpace();
    }
    return out;
}

QStringList pictureFiles(QWidget* parent) {
    QFileDialog dialog(parent, QStringLiteral("Choose pictures to use as stamps. PNGs keep their transparency."));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    QStringList patterns;
    // Follows the image plugins present at run time, giving a filter such as "Pictures (*.jpg
    // *.png)".
    for (const QByteArray& format : QImageReader::supportedImageFormats()) patterns << "*." + QString::fromLatin1(format);
    dialog.setNameFilter(QStringLiteral("Pictures (%1)").arg(patterns.join(QLatin1Char(' '))));
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Add"));
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}

}  // namespace

StampsPanel::StampsPanel(DocumentViewModel& model, StampLibrary& library, QWidget* parent)
    : Panel(parent), model_(&model), library_(&library) {
    setObjectName(QStringLiteral("stampsPanel"));
    // Kept as a replaceable function, so the rest of the adding path can run without a dialog.
    // window() is asked at the time of the call, when the panel sits in its final window.
    choosePictureFiles = [this] { return pictureFiles(window()); };
    connect(&model, &DocumentViewModel::annotationToolChanged, this, &StampsPanel::scheduleRebuild);
    connect(&model.feature<LibraryModel>(), &LibraryModel::panelsChanged, this, &StampsPanel::scheduleRebuild);
    connect(&library, &StampLibrary::changed, this, &StampsPanel::scheduleRebuild);
    rebuild();
}

// A wide design is put out at once, while a narrow one waits for a partner. Narrow A, wide B,
// narrow C give the rows B and then A with C, so a wide card can come ahead of a narrow one listed
// before it. The wide ones keep their order among themselves, and so do the narrow ones. A narrow
// design left over at the end gets a row alone.
std::vector<std::vector<StampDesign>> StampsPanel::rows(const std::vector<StampDesign>& designs) {
    std::vector<std::vector<StampDesign>> out;
    std::optional<StampDesign> waiting;
    for (const StampDesign& design : designs) {
        if (isWide(design)) {
            out.push_back({design});
        } else if (waiting) {
            out.push_back({*waiting, design});
            waiting.reset();
        } else {
            waiting = design;
        }
    }
    if (waiting) out.push_back({*waiting});
    return out;
}

// Pictures, check marks and crosses are never wide, whatever their text or date line.
bool StampsPanel::isWide(const StampDesign& design) {
    using S = StampDesign::Shape;
    if (design.isPicture() || (design.shape != S::badge && design.shape != S::tag && design.shape != S::tagRight))
        return false;
    // A date line makes even a short word wide: "PAID" pairs up without one and takes a whole row
    // with one.
    return characters(design.text) > kWideLength || design.dateLine != StampDesign::DateLine::none;
}

// A picture keeps its name's own capitals, and the two marks have fixed titles that ignore the
// design's text.
QString StampsPanel::cardTitle(const StampDesign& design) {
    if (design.isPicture()) return design.text;
    if (design.shape == StampDesign::Shape::check) return QStringLiteral("Check mark");
    if (design.shape == StampDesign::Shape::cross) return QStringLiteral("Cross");
    return capitalised(design.text);
}

QString StampsPanel::toolTip(const StampDesign& design) {
    switch (design.dateLine) {
    case StampDesign::DateLine::none: return cardTitle(design);
    case StampDesign::DateLine::date: return cardTitle(design) + QStringLiteral(", with the date");
    case StampDesign::DateLine::time: return cardTitle(design) + QStringLiteral(", with the time");
    case StampDesign::DateLine::both: return cardTitle(design) + QStringLiteral(", with the date and time");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new date line is not handled.
    return cardTitle(design);
}

// Anything but "custom", a missing setting included, means the standard tab.
bool StampsPanel::showsCustom() {
    return QSettings().value(QString::fromLatin1(kTabKey), QStringLiteral("standard")).toString() ==
           QLatin1String("custom");
}

void StampsPanel::setTab(const QString& tab) { QSettings().setValue(QString::fromLatin1(kTabKey), tab); }

LibraryModel& StampsPanel::libraryModel() const { return model_->feature<LibraryModel>(); }

// Both conditions are needed: placeStamp returns to the select tool but leaves the stamp pending,
// so a pending stamp alone doesn't mean that the next click places it.
bool StampsPanel::placing() const {
    return model_ && model_->tool() == AnnotationTool::stamp && libraryModel().pendingStamp().has_value();
}

// Compares ids because equality ignores them: a custom design that looks just like a standard one
// would otherwise pass for it.
bool StampsPanel::isCustom(const StampDesign& design) const {
    if (!library_) return false;
    const auto& custom = library_->custom();
    return std::any_of(custom.begin(), custom.end(), [&](const StampDesign& d) { return d.id == design.id; });
}

void StampsPanel::build(QVBoxLayout* column) {
    if (!model_ || !library_) return;
    // Read once, so the header's buttons, the selected tab and the cards agree within one build.
    const bool custom = showsCustom();
    std::vector<QWidget*> buttons;
    if (custom) {
        auto* plus = LibraryPanels::symbolButton(symbolIcon("plus"), QStringLiteral("New stamp, or a picture of your own"));
        // A click opens the menu straight away, as the button has no action of its own; the style
        // sheet hides the arrow that a button with a menu would show.
        plus->setPopupMode(QToolButton::InstantPopup);
        plus->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
        auto* menu = new QMenu(plus);
        connect(menu->addAction(QStringLiteral("New Stamp…")), &QAction::triggered, this, &StampsPanel::newStamp);
        connect(menu->addAction(QStringLiteral("Add Picture…")), &QAction::triggered, this, &StampsPanel::addPicture);
        plus->setMenu(menu);
        buttons.push_back(plus);
    }
    auto* close = LibraryPanels::symbolButton(symbolIcon("xmark"), QStringLiteral("Close"));
    connect(close, &QToolButton::clicked, this, [this] {
        if (model_) libraryModel().setStampsShown(false);
    });
    buttons.push_back(close);
    column->addWidget(LibraryPanels::header(QStringLiteral("Stamps"), buttons));

    auto* tabs = new Marking::Segments({QStringLiteral("Standard"), QStringLiteral("Custom")});
    tabs->setCurrent(custom ? 1 : 0);
    // Connected after setCurrent, so showing the stored tab can neither write the setting again
    // nor schedule another rebuild.
    connect(tabs, &Marking::Segments::chosen, this, [this](int index) {
        setTab(index == 1 ? QStringLiteral("custom") : QStringLiteral("standard"));
        // setTab only stores the choice; without this the cards of the former tab would stay.
        scheduleRebuild();
    });
    auto* tabRow = new QWidget;
    auto* tabLayout = new QHBoxLayout(tabRow);
    tabLayout->setContentsMargins(10, 0, 10, 8);
    tabLayout->addWidget(tabs);
    column->addWidget(tabRow);

    // Both branches are references to vectors that outlive this call, so nothing is copied here;
    // the cards take copies of their own.
    const std::vector<StampDesign>& shown = custom ? library_->custom() : StampDesign::standard();
    if (shown.empty()) column->addWidget(emptyState(), 1);
    else column->addWidget(list(shown), 1);

    QLabel* hint = hintLine(placing() ? QStringLiteral("Click the page to place it; drag to size it. Esc cancels.")
                                      : QStringLiteral("Click a stamp, then click the page."));
    hint->setContentsMargins(10, 10, 10, 10);
    column->addWidget(hint);
}

QWidget* StampsPanel::emptyState() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setSpacing(10);
    // This stretch and the one at the end share the spare height, which keeps the content in the
    // middle.
    column->addStretch(1);
    column->addWidget(LibraryPanels::symbolLabel(symbolIcon(AnnotationTool::stamp), 28));
    auto* title = LibraryPanels::text(QStringLiteral("No Custom Stamps"), 13, QFont::DemiBold);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto* message = LibraryPanels::text(
        QStringLiteral("Make one with your own words, or add a picture (a PNG keeps its transparency)."), 12,
        QFont::Normal, true);
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    column->addWidget(message);
    auto* make = new QPushButton(QStringLiteral("New Stamp…"));
    connect(make, &QPushButton::clicked, this, &StampsPanel::newStamp);
    column->addWidget(make, 0, Qt::AlignHCenter);
    auto* add = new QPushButton(QStringLiteral("Add Picture…"));
    connect(add, &QPushButton::clicked, this, &StampsPanel::addPicture);
    column->addWidget(add, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return box;
}

QWidget* StampsPanel::list(const std::vector<StampDesign>& designs) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(10, 0, 10, 10);
    column->setSpacing(8);
    for (const auto& row : rows(designs)) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        // The equal stretch gives two cards half the row each and a single card all of it.
        for (const StampDesign& design : row) line->addWidget(card(design, isCustom(design)), 1);
        column->addLayout(line);
    }
    // Takes up the height left over, so a few rows stay at the top instead of spreading out.
    column->addStretch(1);
    return scrollingList(content);
}

Card* StampsPanel::card(const StampDesign& design, bool custom) {
    auto* card = new Card;
    card->setFixedHeight(LibraryPanels::cardHeight(kCardHeight, ThemeStore::shared().textSize()));
    card->setPadding(8, 6);
    card->setRestingBorder(0.12);
    // The engine has already drawn a word stamp with its opacity, so the card must not apply it
    // twice. A picture comes straight from its file and still needs it.
    card->setPicture(StampPreviews::shared().image(design, 96, *library_), design.isPicture() ? design.opacity : 1);
    card->setFallbackText(cardTitle(design));
    card->setToolTip(toolTip(design));
    card->setAccessibleName(cardTitle(design));  // the picture's words
    // The comparison ignores ids, so a pending stamp is still found after its id has changed, and
    // two designs that look alike are both marked.
    card->setSelected(placing() && libraryModel().pendingStamp() == design,
                      LibraryPanels::selectionColor(ThemeStore::shared().theme()));
    // menuFor reads these two properties back, so their names and the id's text form must match
    // there.
    card->setProperty("custom", custom);
    card->setProperty("id", design.id.toString());
    // The design is captured by value, since the reference passed in points into the rows, which
    // are gone once the list is built.
    connect(card, &Card::clicked, this, [this, design] {
        if (model_) libraryModel().chooseStamp(design);
    });
    card->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(card, &Card::customContextMenuRequested, this, [this, card](const QPoint& at) {
        QMenu* menu = menuFor(card);
        // popup returns at once, so the menu has to delete itself when it closes. As a child of
        // the card it also goes when the card does.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(card->mapToGlobal(at));
    });
    return card;
}

QMenu* StampsPanel::menuFor(Card* card) {
    const QUuid id(card->property("id").toString());
    const bool custom = card->property("custom").toBool();
    // Runs when an action is triggered, not when the menu is made, because a reload may have
    // replaced the list meanwhile. It returns a copy, and nothing when the id is gone, in which
    // case the action does nothing.
    auto find = [this, id, custom]() -> std::optional<StampDesign> {
        const std::vector<StampDesign>& designs =
            custom && library_ ? library_->custom() : StampDesign::standard();
        for (const StampDesign& d : designs)
            if (d.id == id) return d;
        return std::nullopt;
    };
    auto* menu = new QMenu(card);
    connect(menu->addAction(QStringLiteral("Place on Page")), &QAction::triggered, this, [this, find] {
        if (const auto design = find(); design && model_) libraryModel().chooseStamp(*design);
    });
    if (custom) {
        menu->addSeparator();
        connect(menu->addAction(QStringLiteral("Delete Stamp")), &QAction::triggered, this, [this, find] {
            if (const auto design = find()) remove(*design);
        });
    }
    return menu;
}

// Withdraws the stamp from placing before it is deleted, so a click on the page can't ask for a
// picture that has just been removed. The library reports no failure, so the stamp is withdrawn
// even when it stays listed.
void StampsPanel::remove(const StampDesign& design) {
    if (!model_ || !library_) return;
    if (const auto& pending = libraryModel().pendingStamp(); pending && *pending == design) {
        libraryModel().setPendingStamp(std::nullopt);
        // The stamp may be pending while another tool is in use, and that tool is left alone.
        if (model_->tool() == AnnotationTool::stamp) model_->setTool(AnnotationTool::select);
    }
    library_->remove(design);
}

void StampsPanel::addPicture() {
    // A cancelled dialog and an empty function both come out as no paths, and nothing happens.
    const QStringList paths = choosePictureFiles ? choosePictureFiles() : QStringList();
    if (!paths.isEmpty()) addPictures(paths);
}

void StampsPanel::addPictures(const QStringList& paths) {
    if (!library_) return;
    std::optional<StampDesign> last;
    for (const QString& path : paths) {
        try {
            // Each call stores its picture and design before the next path is tried, so a later
            // failure doesn't undo it.
            last = library_->addPicture(path);
        } catch (const DescribedError& error) {
            // The ones before stay added; the rest are not tried, and none is chosen.
            if (model_ && model_->presentError) model_->presentError(error.description());
            return;
        }
    }
    // There is one pending stamp, so of several pictures the last becomes the one to place; an
    // empty list of paths chooses nothing.
    if (last && model_) libraryModel().chooseStamp(*last);
}

void StampsPanel::newStamp() {
    if (!model_ || !library_) return;
    // Made on the heap because open returns while the sheet is still up; it deletes itself on
    // closing. Nothing here waits for a result: a design added to the library reaches the panel
    // through changed.
    auto* sheet = new NewStampSheet(model_, library_, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    ThemeStore::shared().themedSheet(sheet);
    sheet->open();
}
