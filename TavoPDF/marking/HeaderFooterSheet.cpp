/*
 * Runs the dialog in which a header and footer is edited, previewed and applied to the open
 * document. design_ and the page choice beside it are the form's state: a control writes its
 * change there and calls refresh(), which pushes the state back into the controls and restarts the
 * preview if what it shows has changed. The first showing loads the marks the document already
 * carries; when they haven't been read yet, marksArrived() finishes the loading, unless the form
 * was edited meanwhile. Applying and removing are handed to MarkingModel.
 */
#include "marking/HeaderFooterSheet.hpp"
#include "marking/MarkingModel.hpp"

#include "marking/MarkingEngine.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "ui/ThemeStore.hpp"
#include "ui/LiteralTitle.hpp"
#include "ui/NumberField.hpp"
#include "ui/SheetParts.hpp"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

using Marking::PreviewRunner;
using Marking::SizeClass;
using Slot = HeaderFooterDesign::Slot;

namespace {

constexpr int kSheetWidth = 840;
constexpr int kRegularHeight = 520;
constexpr int kFormWidth = 400;
constexpr float kPreviewDpi = 90;
// Bounds what can be typed as the start. The design itself keeps 64 bits, so a stored start may
// lie above this.
constexpr qint64 kMaxBatesStart = std::numeric_limits<uint32_t>::max();

// Cuts toward zero, so 7.9 reads "7". Values that are not finite or are beyond 1e15 give a dash
// before the cast, which is undefined for a double outside the range of qint64.
QString wholeText(double value) {
    const double cut = std::trunc(value);
    if (!std::isfinite(cut) || std::abs(cut) > 1e15) return QStringLiteral("–");
    return QString::number(qint64(cut));
}

// Menu titles with the text each one inserts. "{bates}" has to stay as it is here, since
// usesBates() searches for exactly that.
const std::pair<const char*, const char*> kPlaceholders[] = {
    {"Page Number", "{page}"}, {"Last Page Number", "{pages}"}, {"Date", "{date}"},
    {"File Name", "{file}"},   {"Bates Number", "{bates}"},
};

}  // namespace

// A text box for one slot that grows with its text from one line to three. textChanged fires for
// typing and for setText() alike, and setting_ tells them apart, so that `edited` reports changes
// made in the field and not those the sheet pushed in.
SlotField::SlotField(const QString& placeholder, QWidget* parent) : QPlainTextEdit(parent) {
    setPlaceholderText(placeholder);
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMinimumWidth(100);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        fitHeight();
        if (!setting_) emit edited(toPlainText());
    });
    // No text has changed yet, so the first height has to be set by hand.
    fitHeight();
}

void SlotField::setText(const QString& text) {
    // refresh() hands each keystroke straight back to the field it came from. Without this test
    // setPlainText() would reset the cursor and the undo history while the user types.
    if (toPlainText() == text) return;
    // textChanged is emitted within setPlainText(), so the flag has to be up around that call;
    // otherwise `edited` would lead back into refresh().
    setting_ = true;
    setPlainText(text);
    setting_ = false;
}

// Counts the lines as shown, not the paragraphs: one paragraph wrapped onto two lines plus a short
// one make three. A block that has no layout lines yet counts as one, and beyond three the height
// stays put.
QSize SlotField::sizeHint() const {
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += block.layout() ? std::max(1, block.layout()->lineCount()) : 1;
    lines = std::clamp(lines, 1, 3);
    const int margins = int(document()->documentMargin() * 2) + frameWidth() * 2;
    return {100, fontMetrics().lineSpacing() * lines + margins};
}

void SlotField::fitHeight() { setFixedHeight(sizeHint().height()); }

// A new width wraps the text differently, so the height is fitted again. Setting it can cause
// another resize event, but that ends as soon as the height stays the same.
void SlotField::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    fitHeight();
}

void SlotField::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter alone is passed up to the dialog, so it presses Apply; with Shift or Alt it makes a
    // new line instead.
    if (enter && !(event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier))) {
        event->ignore();  // the sheet's default button
        return;
    }
    if (enter) {
        // A line feed starts a new block, which sizeHint() then counts.
        insertPlainText(QStringLiteral("\n"));
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// Tells the sheet which slot the Insert menu should write into.
void SlotField::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    emit focused();
}

// Starts from the design applied last; load() replaces it when the document carries its own.
// Without a model the sheet still shows its form, but has no pages to draw or change.
HeaderFooterSheet::HeaderFooterSheet(DocumentViewModel* model, QWidget* parent, std::optional<SizeClass> sizeClass)
    : QDialog(parent),
      model_(model),
      sizeClass_(sizeClass.value_or(Marking::sizeClassFor(parent, kRegularHeight + 160))),
      design_(HeaderFooterDesign::last()),
      pane_(new Marking::PreviewPane),
      runner_(new PreviewRunner(this)) {
    setWindowTitle(QStringLiteral("Header & Footer"));
    setFixedWidth(kSheetWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(Marking::headline(QStringLiteral("Header & Footer")));
    titleRow->addStretch();
    startFrom_ = new QToolButton;
    startFrom_->setText(QStringLiteral("Start From"));
    startFrom_->setPopupMode(QToolButton::InstantPopup);
    auto* presetMenu = new QMenu(startFrom_);
    // The preset is captured by value because the list from presets() is gone after the loop,
    // while the menu's actions live on.
    for (const auto& [title, preset] : presets())
        presetMenu->addAction(literalTitle(title), this, [this, preset = preset] { startFrom(preset); });
    startFrom_->setMenu(presetMenu);
    titleRow->addWidget(startFrom_);
    column->addLayout(titleRow);

    QWidget* area = Marking::workArea(sizeClass_, makeForm(), pane_, kFormWidth, kRegularHeight);
    // In the compact class the work area takes the spare height.
    column->addWidget(area, sizeClass_ == SizeClass::compact ? 1 : 0);

    auto* buttons = new QHBoxLayout;
    if (sizeClass_ != SizeClass::compact) {
        note_ = Marking::caption(QStringLiteral("Written into the pages, so it prints everywhere. Applying again replaces it."));
        buttons->addWidget(note_, 1);
    } else {
        buttons->addStretch();
    }
    removeButton_ = new QPushButton(QStringLiteral("Remove"));
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"));
    applyButton_ = new QPushButton(QStringLiteral("Apply"));
    // Push buttons in a dialog are auto-default unless told otherwise and would take over Enter
    // when focused. Turning that off leaves Enter to Apply.
    removeButton_->setAutoDefault(false);
    cancelButton_->setAutoDefault(false);
    applyButton_->setDefault(true);
    // Shown once the document is known to carry a header or footer.
    removeButton_->setVisible(false);
    buttons->addWidget(removeButton_);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(applyButton_);
    column->addLayout(buttons);
    connect(removeButton_, &QPushButton::clicked, this, &HeaderFooterSheet::remove);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    connect(applyButton_, &QPushButton::clicked, this, &HeaderFooterSheet::apply);

    runner_->collect = [this] { return collectPreview(); };
    runner_->deliver = [this](std::optional<QByteArray> png) {
        // A failed drawing keeps the picture before it.
        if (png) pane_->setPicture(Marking::picture(png));
    };
    if (model_) {
        connect(model_, &DocumentViewModel::currentPageIndexChanged, this, &HeaderFooterSheet::refresh);
        MarkingModel& marking = model_->feature<MarkingModel>();
        // The marks may be read long after the sheet is built, so it listens as well as asking
        // once below.
        connect(&marking, &MarkingModel::marksRead, this, &HeaderFooterSheet::marksArrived);
        if (const auto marks = marking.marks()) removeButton_->setVisible(marks->headerFooter.has_value());
    }
    // Fills the controls. No preview starts here, since appeared_ is not set until the sheet is
    // shown.
    refresh();
}

HeaderFooterSheet::~HeaderFooterSheet() {
    // The runner's callbacks use this sheet, so it is stopped before anything else is taken apart.
    runner_->cancel();
    // A field that has the focus finishes its editing as it goes, after this sheet's
    // own part is gone: it must not reach the sheet then.
    for (QObject* field : findChildren<QLineEdit*>()) disconnect(field, nullptr, this, nullptr);
}

const std::optional<QImage>& HeaderFooterSheet::preview() const { return pane_->picture(); }

// Builds and connects the controls; their values come later from refresh(). The constructor calls
// this before the buttons exist, so nothing here may lead into refresh(), which uses applyButton_.
// That is why the ranges are set before the signals are connected.
QWidget* HeaderFooterSheet::makeForm() {
    auto* form = new QWidget;
    auto* rows = new QVBoxLayout(form);
    rows->setContentsMargins(0, 0, 14, 0);  // room for the scroll bar
    rows->setSpacing(12);

    // 1-2. The slots and the placeholder menu.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(6);
    for (int row = 0; row < 2; ++row) {
        auto* label = new QLabel(row == 0 ? QStringLiteral("Top") : QStringLiteral("Bottom"));
        label->setFont(Marking::subheadline());
        grid->addWidget(label, row, 0, Qt::AlignTop);
        for (int column = 0; column < 3; ++column) {
            // Row 1, column 2 gives index 5, the bottom right slot.
            const Slot slot = allSlots()[size_t(row * 3 + column)];
            auto* field = new SlotField(columnWord(slot));
            slots_[slot] = field;
            grid->addWidget(field, row, column + 1, Qt::AlignTop);
            connect(field, &SlotField::edited, this, [this, slot](const QString& text) {
                design_[slot] = text;
                refresh();
            });
            connect(field, &SlotField::focused, this, [this, slot] {
                lastSlot_ = slot;
                refresh();
            });
        }
    }
    rows->addLayout(grid);

    auto* insertRow = new QHBoxLayout;
    insertButton_ = new QToolButton;
    insertButton_->setText(QStringLiteral("Insert"));
    insertButton_->setPopupMode(QToolButton::InstantPopup);
    // Leaves the cursor in the slot field while the menu is used.
    insertButton_->setFocusPolicy(Qt::NoFocus);
    auto* insertMenu = new QMenu(insertButton_);
    for (const auto& [title, placeholder] : kPlaceholders)
        insertMenu->addAction(literalTitle(QString::fromLatin1(title)), this,
                              [this, token = QString::fromLatin1(placeholder)] { insert(token); });
    insertButton_->setMenu(insertMenu);
    insertRow->addWidget(insertButton_);
    insertCaption_ = Marking::caption(QString());
    insertCaption_->setWordWrap(false);
    insertRow->addWidget(insertCaption_, 1);
    rows->addLayout(insertRow);
    rows->addWidget(Marking::divider());

    // 4-8. Type, colour, margins and date.
    auto* fontRow = new QHBoxLayout;
    fontRow->addWidget(new QLabel(QStringLiteral("Font")));
    font_ = new QComboBox;
    font_->setAccessibleName(QStringLiteral("Font"));
    for (auto font : allFonts()) font_->addItem(title(font));
    fontRow->addWidget(font_);
    fontSize_ = new Marking::Stepper([](double v) { return wholeText(v) + QStringLiteral(" pt"); });
    fontSize_->setRange(6, 24);
    fontRow->addWidget(fontSize_);
    fontRow->addStretch();
    rows->addLayout(fontRow);
    // `activated` is sent for the user's choice, not for the index that refresh() sets. The index
    // is the position in allFonts(), in whose order the items were added.
    connect(font_, &QComboBox::activated, this, [this](int index) {
        design_.font = allFonts()[size_t(index)];
        refresh();
    });
    connect(fontSize_, &Marking::Stepper::valueChanged, this, [this](double v) {
        design_.fontSize = v;
        refresh();
    });

    swatches_ = new Marking::InkSwatches;
    rows->addWidget(swatches_);
    connect(swatches_, &Marking::InkSwatches::chosen, this, [this](WatermarkDesign::Ink ink) {
        design_.ink = ink;
        refresh();
    });

    marginY_ = new Marking::Stepper([](double v) { return QStringLiteral("Top and bottom margin: ") + marginText(v); });
    marginX_ = new Marking::Stepper([](double v) { return QStringLiteral("Side margins: ") + marginText(v); });
    for (Marking::Stepper* margin : {marginY_, marginX_}) {
        // In points: from 1/8 inch to 2 inches, or about 3 to 51 mm.
        margin->setRange(9, 144);
        margin->setStep(marginStep());
        rows->addWidget(margin, 0, Qt::AlignLeft);
    }
    connect(marginY_, &Marking::Stepper::valueChanged, this, [this](double v) {
        design_.marginY = v;
        refresh();
    });
    connect(marginX_, &Marking::Stepper::valueChanged, this, [this](double v) {
        design_.marginX = v;
        refresh();
    });

    auto* dateRow = new QHBoxLayout;
    dateRow->addWidget(new QLabel(QStringLiteral("Date")));
    date_ = new QComboBox;
    date_->setAccessibleName(QStringLiteral("Date"));
    // The items stay empty here and just fix the number and order; refresh() writes today's date
    // into each in its own style.
    for (size_t i = 0; i < allDateStyles().size(); ++i) date_->addItem(QString());
    dateRow->addWidget(date_);
    dateRow->addStretch();
    rows->addLayout(dateRow);
    connect(date_, &QComboBox::activated, this, [this](int index) {
        design_.dateStyle = allDateStyles()[size_t(index)];
        refresh();
    });
    rows->addWidget(Marking::divider());

    // 10-12. Pages and numbering.
    pagesControls_ = new Marking::PagesControls;
    rows->addWidget(pagesControls_);
    // The page choice is kept beside the design and not in it, so it is not among what setLast()
    // stores for the next document.
    connect(pagesControls_, &Marking::PagesControls::changed, this, [this](Pages choice, int first, int last) {
        pages_ = choice;
        first_ = first;
        last_ = last;
        refresh();
    });
    firstNumber_ = new Marking::Stepper([](double v) { return QStringLiteral("First page number: ") + wholeText(v); });
    firstNumber_->setRange(0, 9999);
    rows->addWidget(firstNumber_, 0, Qt::AlignLeft);
    connect(firstNumber_, &Marking::Stepper::valueChanged, this, [this](double v) {
        design_.firstNumber = qint64(v);
        refresh();
    });
    rows->addWidget(Marking::divider());

    rows->addWidget(makeBatesControls());
    rows->addStretch();
    return form;
}

QWidget* HeaderFooterSheet::makeBatesControls() {
    auto* group = new QWidget;
    auto* rows = new QVBoxLayout(group);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);

    auto* headingRow = new QHBoxLayout;
    auto* heading = new QLabel(QStringLiteral("Bates Numbers"));
    heading->setFont(Marking::subheadline());
    headingRow->addWidget(heading);
    headingRow->addStretch();
    addBates_ = new QPushButton(QStringLiteral("Add at Bottom Right"));
    addBates_->setAutoDefault(false);
    addBates_->setFont(ThemeStore::shared().font(11));
    headingRow->addWidget(addBates_);
    rows->addLayout(headingRow);
    connect(addBates_, &QPushButton::clicked, this, [this] {
        // Takes the place of whatever the slot held. The refresh then hides the button, as
        // usesBates() has become true.
        design_.bottomRight = QStringLiteral("{bates}");
        refresh();
    });

    auto* affixes = new QHBoxLayout;
    prefix_ = new QLineEdit;
    prefix_->setPlaceholderText(QStringLiteral("Prefix"));
    suffix_ = new QLineEdit;
    suffix_->setPlaceholderText(QStringLiteral("Suffix"));
    affixes->addWidget(prefix_);
    affixes->addWidget(suffix_);
    rows->addLayout(affixes);
    // textEdited is sent for typing but not for setText(), so refresh() can write to both fields
    // without coming back here.
    connect(prefix_, &QLineEdit::textEdited, this, [this](const QString& text) {
        design_.batesPrefix = text;
        refresh();
    });
    connect(suffix_, &QLineEdit::textEdited, this, [this](const QString& text) {
        design_.batesSuffix = text;
        refresh();
    });

    auto* startRow = new QHBoxLayout;
    startRow->addWidget(new QLabel(QStringLiteral("Start at")));
    // Whole numbers the engine can draw.
    start_ = new NumberField(0, kMaxBatesStart);
    start_->setFixedWidth(90);
    start_->setPlaceholderText(QStringLiteral("1"));
    startRow->addWidget(start_);
    digits_ = new Marking::Stepper([](double v) { return wholeText(v) + QStringLiteral(" digits"); });
    // The upper end matches the 12 digits at which batesNumber() stops padding.
    digits_->setRange(1, 12);
    startRow->addWidget(digits_);
    startRow->addStretch();
    rows->addLayout(startRow);
    // An empty field changes nothing.
    connect(start_, &NumberField::valueEdited, this, [this](qint64 value) {
        design_.batesStart = value;
        refresh();
    });
    // The field shows what the design holds once editing ends.
    connect(start_, &QLineEdit::editingFinished, this, [this] { start_->setValue(design_.batesStart); });
    connect(digits_, &Marking::Stepper::valueChanged, this, [this](double v) {
        design_.batesDigits = qint64(v);
        refresh();
    });

    sample_ = Marking::caption(QString());
    rows->addWidget(sample_);
    return group;
}

// Pushes the state into the controls, then decides about the preview. It often runs inside a
// control's own signal, so writing to the controls must not signal back: the combo boxes are
// blocked, the slot fields tell setText() from typing, and the prefix and suffix report typing
// alone.
void HeaderFooterSheet::refresh() {
    {
        const QSignalBlocker blockers[] = {QSignalBlocker(font_), QSignalBlocker(date_)};
        for (Slot slot : allSlots()) slots_.at(slot)->setText(design_[slot]);
        insertCaption_->setText(QStringLiteral("into the ") + columnWord(lastSlot_).toLower() +
                                QStringLiteral(" of the ") + rowWord(lastSlot_));
        // Uses the enum's number as the index, which holds as long as allFonts() keeps the order
        // of the enum.
        font_->setCurrentIndex(int(design_.font));
        fontSize_->setValue(design_.fontSize);
        swatches_->setInk(design_.ink);
        marginY_->setValue(design_.marginY);
        marginX_->setValue(design_.marginX);
        // Taken once, so that the styles show the same moment even around midnight.
        const QDateTime now = QDateTime::currentDateTime();
        for (size_t i = 0; i < allDateStyles().size(); ++i)
            date_->setItemText(int(i), dateText(allDateStyles()[i], now));
        date_->setCurrentIndex(int(design_.dateStyle));
        pagesControls_->display(pages_, first_, last_, model_ ? model_->pageCount() : 0);
        firstNumber_->setValue(double(design_.firstNumber));
        // setText() moves the cursor to the end, so an unchanged text is left alone; otherwise
        // typing in the middle of a prefix would jump.
        if (prefix_->text() != design_.batesPrefix) prefix_->setText(design_.batesPrefix);
        if (suffix_->text() != design_.batesSuffix) suffix_->setText(design_.batesSuffix);
        // While it has the focus the field may stand empty or half typed; editingFinished puts the
        // design's number back.
        if (!start_->hasFocus()) start_->setValue(design_.batesStart);
        digits_->setValue(double(design_.batesDigits));
        sample_->setText(QStringLiteral("The first page reads ") + design_.batesNumber(0) + QStringLiteral("."));
    }
    addBates_->setVisible(!design_.usesBates());
    applyButton_->setEnabled(design_.hasWords());

    // Before the first showing there is nothing to draw for, and while loading_ is set the
    // document's own design may still replace this one. The refresh in marksArrived() makes up for
    // it.
    if (!appeared_ || loading_) return;
    const PreviewKey key{design_, chosenPages(), model_ ? model_->currentPageIndex() : 0};
    // Calls that change none of the three, such as moving the focus to another slot, end here
    // without a new drawing.
    if (shownKey_ == key) return;
    shownKey_ = key;
    runner_->restart();
}

// Loads on the first showing alone; a later one, as after minimising, must not overwrite the
// user's edits. appeared_ is set before load() so that the refresh inside can start the preview;
// the second refresh then finds the same key and draws nothing more.
void HeaderFooterSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (appeared_) return;
    appeared_ = true;
    load();
    refresh();
}

// Resets the range to the whole document, then takes over the header and footer found in it. It
// returns early, without a refresh, when there is none or the marks are not read yet, so its
// callers refresh afterwards.
void HeaderFooterSheet::load() {
    const int count = model_ ? model_->pageCount() : 0;
    // At least 1, so that the range stays valid without pages.
    last_ = std::max(count, 1);
    first_ = 1;
    loading_ = false;
    if (!model_ || !model_->document()) return;
    // A copy of the form as it stands before the marks arrive. marksArrived() compares against it
    // to see whether the user has edited anything since.
    loadedForm_ = std::tuple(design_, pages_, first_, last_);
    const auto marks = model_->feature<MarkingModel>().marks();
    if (!marks) {
        loading_ = true;  // marksArrived() goes on
        return;
    }
    removeButton_->setVisible(marks->headerFooter.has_value());
    const auto& stored = marks->headerFooter;
    // Nothing stored: the form keeps the design applied last.
    if (!stored) return;
    design_ = stored->design;
    const std::vector<qint64>& p = stored->pages;
    // An empty list stands for every page, as does one with as many entries as the document has
    // pages.
    if (p.empty() || qint64(p.size()) == count) {
        pages_ = Pages::all;
    } else if (p.size() == 1 && p.front() == model_->currentPageIndex()) {
        // A single stored page counts as the current one only if it is the one in view; otherwise
        // it becomes a range of one page.
        pages_ = Pages::current;
    } else {
        pages_ = Pages::range;
        // Stored pages count from 0 and the form from 1: pages 2, 3 and 4 become the range 3 to 5.
        // The clamp keeps the 64-bit values within int.
        const auto [low, high] = std::minmax_element(p.begin(), p.end());
        first_ = int(std::clamp<qint64>(*low + 1, 1, std::numeric_limits<int>::max()));
        last_ = int(std::clamp<qint64>(*high + 1, 1, std::numeric_limits<int>::max()));
    }
    refresh();
}

// Runs whenever marks are read, but fills the form only if load() was left waiting. Later readings
// just update the Remove button.
void HeaderFooterSheet::marksArrived() {
    const auto marks = model_ ? model_->feature<MarkingModel>().marks() : std::nullopt;
    if (!marks) return;
    removeButton_->setVisible(marks->headerFooter.has_value());
    if (!loading_) return;
    loading_ = false;
    // Edits made during the wait win: the stored design is loaded only if the form still equals
    // the copy taken in load().
    if (loadedForm_ == std::tuple(design_, pages_, first_, last_)) load();
    refresh();
}

std::optional<std::vector<qint64>> HeaderFooterSheet::chosenPages() const {
    if (!model_) return std::nullopt;
    return Marking::chosenPages(pages_, model_->currentPageIndex(), first_, last_, model_->pageCount());
}

// Adds to the end of the slot that had the focus last, wherever its cursor is. "Page" becomes
// "Page {page}", with a space put in between; an empty slot, or one ending in a space or line
// feed, gets none.
void HeaderFooterSheet::insert(const QString& placeholder) {
    QString text = design_[lastSlot_];
    if (!text.isEmpty() && !text.endsWith(QLatin1Char(' ')) && !text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char(' ');
    design_[lastSlot_] = text + placeholder;
    refresh();
}

// Replaces the whole design, with its font, ink and margins; the page choice stays.
void HeaderFooterSheet::startFrom(const HeaderFooterDesign& preset) {
    design_ = preset;
    refresh();
}

// Each preset starts from the default design, whose bottom centre reads "Page {page} of {pages}".
// The first is that default unchanged, the second has to clear the slot, and the third keeps it
// below the file name and date.
std::vector<std::pair<QString, HeaderFooterDesign>> HeaderFooterSheet::presets() {
    const HeaderFooterDesign pageNumbers;
    HeaderFooterDesign bates;
    bates.bottomCenter.clear();
    bates.bottomRight = QStringLiteral("{bates}");
    bates.batesPrefix = QStringLiteral("ABC");
    HeaderFooterDesign fileAndDate;
    fileAndDate.topLeft = QStringLiteral("{file}");
    fileAndDate.topRight = QStringLiteral("{date}");
    return {{QStringLiteral("Page Numbers"), pageNumbers},
            {QStringLiteral("Bates Numbers"), bates},
            {QStringLiteral("File Name and Date"), fileAndDate}};
}

// Does nothing without words, whatever the state of the button. The callback that stores the
// design holds its own copy, so what is stored is the design handed over here, even if the form
// changes afterwards.
void HeaderFooterSheet::apply() {
    if (!model_ || !design_.hasWords()) return;
    const auto pages = chosenPages();
    if (!pages) {
        // Pages deleted since the range was stored: never "every page" instead.
        model_->presentError(QStringLiteral("Add Header & Footer didn't work. ") +
                             Marking::noPagesInRange(first_, last_));
        return;
    }
    // The sheet waits, greyed, for the marks to land; a failure keeps it open.
    // It still takes Escape, and the window's Undo, Close and Quit, meanwhile.
    model_->feature<MarkingModel>().applyHeaderFooter(
        design_, *pages,
        SheetParts::waitForChange(this, [design = design_] { HeaderFooterDesign::setLast(design); }));
}

// Closes the sheet at once, unlike apply(), which leaves it open to wait for the change.
void HeaderFooterSheet::remove() {
    if (model_) model_->feature<MarkingModel>().removeHeaderFooter();
    accept();
}

// Gathers all that the drawing needs and returns the work itself. The work holds copies, so it
// touches neither the sheet nor the model from the other thread. An empty one means there is
// nothing to draw.
PreviewRunner::Work HeaderFooterSheet::collectPreview() {
    if (!model_ || !model_->document()) return {};
    // The byte array shares its data by reference count, so this copy is cheap and keeps the bytes
    // alive until the work is done.
    const QByteArray pdf = model_->document()->data();
    const HeaderFooterDesign design = design_;
    const int page = model_->currentPageIndex();
    const auto pages = chosenPages();
    const QString fileName = model_->feature<MarkingModel>().markingFileName();
    // A negative index would turn into a huge page number in the casts to uint32_t below.
    if (page < 0) return {};
    // Without words or pages to mark, the preview shows the page as it is.
    if (!design.hasWords() || !pages)
        return [pdf, page, draw = CoreBridge::engine().pagePng] {
            return std::optional(draw(pdf, uint32_t(page), kPreviewDpi));
        };
    // The work runs on another thread: the operation is taken from the table here.
    return [pdf, page, design, pages, fileName, draw = CoreBridge::markingEngine().headerFooterPreview] {
        const CoreBridge::HeaderFooter settings =
            CoreBridge::headerFooter(design, *pages, fileName, QDateTime::currentDateTime());
        return std::optional(draw(pdf, uint32_t(page), settings, kPreviewDpi));
    };
}
