/*
 * Builds the sheet for designing a word stamp and keeps its controls, preview and stored state in
 * step. A control's signal calls a setter, which changes design_, chooseDate_ or chosen_ and then
 * calls refresh(); refresh() writes the state back into the controls and redraws the preview. The
 * preview and the saved stamp both come from previewDesign(), so they can't differ. save() adds
 * the stamp to the library before choosing it for the document, and a described error keeps the
 * sheet open with a message. The controls must exist before refresh() first runs, since it uses
 * them unchecked.
 */
#include "library/NewStampSheet.hpp"

#include "library/LibraryModel.hpp"
#include "library/StampLibrary.hpp"
#include "library/StampPreviews.hpp"
#include "marking/MarkingControls.hpp"
#include "session/DocumentViewModel.hpp"
#include "ui/ColorSwatch.hpp"
#include "ui/SharedFolder.hpp"
#include "ui/SheetParts.hpp"
#include "ui/ThemeStore.hpp"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kSheetWidth = 440;
constexpr int kPreviewHeight = 64;
constexpr int kSliderSteps = 1000;

// Spaces and tabs at both ends, not line breaks.
QString trimmedOfSpaces(const QString& text) {
    // The space category includes the no-break space. A line feed is a control character, so it
    // stays and stops the trimming.
    auto isSpace = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype start = 0, end = text.size();
    while (start < end && isSpace(text[start])) ++start;
    while (end > start && isSpace(text[end - 1])) --end;
    // For two spaces, "paid" and a tab, start is 2 and end is 6, so four characters remain. Text
    // of spaces alone brings start up to end and gives an empty string, which canSave() relies on.
    return text.mid(start, end - start);
}

QString dateLineTitle(StampDesign::DateLine line) {
    switch (line) {
    case StampDesign::DateLine::none: return QStringLiteral("None");
    case StampDesign::DateLine::date: return QStringLiteral("Date");
    case StampDesign::DateLine::time: return QStringLiteral("Time");
    case StampDesign::DateLine::both: return QStringLiteral("Date and time");
    }
    return {};
}

// The preview's white box, outlined like the sheet's separators.
class PreviewBox : public QLabel {
public:
    PreviewBox() {
        setAlignment(Qt::AlignCenter);
        setContentsMargins(8, 8, 8, 8);
        // The 8-point margins above and below come on top of the picture's 64, so the box is 80
        // high.
        setFixedHeight(kPreviewHeight + 16);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            // The inner scope ends this painter before QLabel opens its own on the same widget;
            // two painters can't be active on one widget at once.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setBrush(Qt::white);
            painter.setPen(QPen(QColor(0, 0, 0, 40), 1));
            // The half-pixel inset centres the one-pixel outline on the edge pixels, so it is not
            // cut off or smeared over two rows.
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        }
        QLabel::paintEvent(event);
    }
};

}  // namespace

// Starts from an empty blue badge, with the current time ready as the fixed date. Adding the
// widgets to the layouts gives them their parents, so the sheet owns them.
NewStampSheet::NewStampSheet(DocumentViewModel* model, StampLibrary* library, QWidget* parent)
    : QDialog(parent), model_(model), library_(library), chosen_(QDateTime::currentDateTime()) {
    setWindowTitle(QStringLiteral("New Stamp"));
    setFixedWidth(kSheetWidth);
    design_.text.clear();
    design_.shape = StampDesign::Shape::badge;
    design_.ink = StampDesign::Ink::blue;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    column->addWidget(Marking::headline(QStringLiteral("New Stamp")));
    column->addWidget(makeForm());
    preview_ = new PreviewBox;
    column->addWidget(preview_);

    failureLabel_ = SheetParts::failureLine();
    column->addWidget(failureLabel_);

    auto* footer = new QHBoxLayout;
    // No sync service on this desktop: the library stays on this computer.
    QLabel* note = Marking::caption(QStringLiteral("Saved on this computer."));
    note->setWordWrap(false);
    footer->addWidget(note);
    footer->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    // A dialog's push buttons take Return when focused unless told otherwise; this leaves Return
    // to Save.
    cancel->setAutoDefault(false);
    save_ = new QPushButton(QStringLiteral("Save"));
    save_->setDefault(true);
    footer->addWidget(cancel);
    footer->addWidget(save_);
    column->addLayout(footer);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, &NewStampSheet::save);
    // The preview is drawn with the library's help, so a change there redraws it. A sheet without
    // a library still opens but can neither preview nor save.
    if (library_) connect(library_, &StampLibrary::changed, this, &NewStampSheet::refresh);
    refresh();
}

QWidget* NewStampSheet::makeForm() {
    auto* form = new QWidget;
    auto* rows = new QFormLayout(form);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);

    words_ = new QLineEdit;
    words_->setPlaceholderText(QStringLiteral("e.g. SCANNED"));
    // textEdited reports typing but not setText(), so refresh() can write the field without
    // calling back into setWords().
    connect(words_, &QLineEdit::textEdited, this, &NewStampSheet::setWords);
    rows->addRow(QStringLiteral("Words:"), words_);

    // The chosen segment's index is looked up in allStampShapes(), so the labels must stand in
    // that list's order.
    shape_ = new Marking::Segments({QStringLiteral("Badge"), QStringLiteral("\u25C0 Tag"), QStringLiteral("Tag \u25B6")});
    connect(shape_, &Marking::Segments::chosen, this, [this](int index) { setShape(allStampShapes()[size_t(index)]); });
    rows->addRow(QStringLiteral("Shape:"), shape_);

    ink_ = new QComboBox;
    const double ratio = devicePixelRatioF();
    for (StampDesign::Ink ink : allStampInks()) {
        QImage swatch = colorSwatch(color(ink), 12, ratio);
        ink_->addItem(QIcon(QPixmap::fromImage(swatch)), title(ink));
    }
    // activated fires for the user's choice, not for setCurrentIndex() in refresh(). The rows were
    // added in allStampInks() order, which makes the row number a valid index into it.
    connect(ink_, &QComboBox::activated, this, [this](int index) { setInk(allStampInks()[size_t(index)]); });
    rows->addRow(QStringLiteral("Colour:"), ink_);

    auto* opacityRow = new QWidget;
    auto* opacityLayout = new QHBoxLayout(opacityRow);
    opacityLayout->setContentsMargins(0, 0, 0, 0);
    opacity_ = new QSlider(Qt::Horizontal);
    // Runs from 100 to 1000, or 10 % to 100 %. It must precede the connection: raising the minimum
    // moves the slider from 0 to 100, and the signal would run refresh() while later controls
    // don't exist yet.
    opacity_->setRange(kSliderSteps / 10, kSliderSteps);
    connect(opacity_, &QSlider::valueChanged, this, [this](int value) { setOpacity(double(value) / kSliderSteps); });
    opacityText_ = new QLabel;
    QFont digits = opacityText_->font();
    digits.setStyleHint(QFont::Monospace);
    digits.setFamily(QStringLiteral("monospace"));
    opacityText_->setFont(digits);
    opacityText_->setFixedWidth(40);
    opacityText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    opacityLayout->addWidget(opacity_, 1);
    opacityLayout->addWidget(opacityText_);
    rows->addRow(QStringLiteral("Opacity:"), opacityRow);

    dateLine_ = new QComboBox;
    for (StampDesign::DateLine line : allDateLines()) dateLine_->addItem(dateLineTitle(line));
    connect(dateLine_, &QComboBox::activated, this, [this](int index) { setDateLine(allDateLines()[size_t(index)]); });
    rows->addRow(QStringLiteral("Date line:"), dateLine_);

    shows_ = new QWidget;
    auto* showsLayout = new QVBoxLayout(shows_);
    showsLayout->setContentsMargins(0, 0, 0, 0);
    whenPlaced_ = new QRadioButton(QStringLiteral("When it's placed"));
    thisOne_ = new QRadioButton(QStringLiteral("This one:"));
    auto* group = new QButtonGroup(shows_);
    group->addButton(whenPlaced_);
    group->addButton(thisOne_);
    // clicked, unlike toggled, stays silent when refresh() sets the buttons.
    connect(whenPlaced_, &QRadioButton::clicked, this, [this] { setChooseDate(false); });
    connect(thisOne_, &QRadioButton::clicked, this, [this] { setChooseDate(true); });
    showsLayout->addWidget(whenPlaced_);
    showsLayout->addWidget(thisOne_);
    rows->addRow(QStringLiteral("Shows:"), shows_);

    datePicker_ = new QDateTimeEdit;
    datePicker_->setCalendarPopup(true);
    connect(datePicker_, &QDateTimeEdit::dateTimeChanged, this, &NewStampSheet::setChosen);
    rows->addRow(QString(), datePicker_);
    return form;
}

void NewStampSheet::setWords(const QString& words) {
    design_.text = words;
    refresh();
}

void NewStampSheet::setShape(StampDesign::Shape shape) {
    design_.shape = shape;
    refresh();
}

void NewStampSheet::setInk(StampDesign::Ink ink) {
    design_.ink = ink;
    refresh();
}

void NewStampSheet::setOpacity(double opacity) {
    // The lower bound matches the slider's minimum: 0.05 becomes 0.1, shown as slider position 100
    // and "10%".
    design_.opacity = std::clamp(opacity, 0.1, 1.0);
    refresh();
}

void NewStampSheet::setDateLine(StampDesign::DateLine line) {
    design_.dateLine = line;
    refresh();
}

void NewStampSheet::setChooseDate(bool fixed) {
    chooseDate_ = fixed;
    refresh();
}

void NewStampSheet::setChosen(const QDateTime& date) {
    // Stops an unchanged date from causing another refresh.
    if (date == chosen_) return;
    chosen_ = date;
    refresh();
}

// Works on a copy, so the date line and fixed date picked for a badge survive a switch to a tag
// and back.
StampDesign NewStampSheet::previewDesign() const {
    StampDesign design = design_;
    // The default case mapping, whatever the user's language.
    design.text = trimmedOfSpaces(design_.text).toUpper();
    // Must come before the fixed-date test, which reads the date line cleared here. A tag with a
    // date line and a chosen date thus ends with neither.
    if (design.shape != StampDesign::Shape::badge) design.dateLine = StampDesign::DateLine::none;
    if (design.dateLine != StampDesign::DateLine::none && chooseDate_) design.fixedDate = chosen_;
    else design.fixedDate.reset();
    return design;
}

bool NewStampSheet::canSave() const { return !trimmedOfSpaces(design_.text).isEmpty(); }

void NewStampSheet::save() {
    // Checked again because save() can be called without the button, and library_ turns null if
    // the library is destroyed while the sheet is open.
    if (!canSave() || !library_) return;
    const StampDesign design = previewDesign();
    try {
        library_->add(design);
    } catch (const DescribedError& error) {
        failure_ = QStringLiteral("Couldn't save the stamp. ") + error.description();
        refresh();
        return;
    }
    // Reached only once the library has taken the stamp. Without a model the stamp is still saved
    // and the sheet closes.
    if (model_) model_->feature<LibraryModel>().chooseStamp(design);
    accept();
}

// Brings the controls into line with the state. It runs inside the controls' own signal handlers,
// so what it sets must not signal back; the slider and date picker need blockers for that.
void NewStampSheet::refresh() {
    // setText() moves the cursor to the end, so writing unchanged text would disturb typing in the
    // middle of a word.
    if (words_->text() != design_.text) words_->setText(design_.text);
    const auto& shapes = allStampShapes();
    shape_->setCurrent(int(std::find(shapes.begin(), shapes.end(), design_.shape) - shapes.begin()));
    const auto& inks = allStampInks();
    ink_->setCurrentIndex(int(std::find(inks.begin(), inks.end(), design_.ink) - inks.begin()));
    {
        const QSignalBlocker quiet(opacity_);
        // Undoes the division in the slider's handler: position 250 is stored as 0.25 and returns
        // as 250, shown as "25%".
        opacity_->setValue(int(std::lround(design_.opacity * kSliderSteps)));
    }
    opacityText_->setText(QString::number(std::lround(design_.opacity * 100)) + QLatin1Char('%'));
    const auto& lines = allDateLines();
    dateLine_->setCurrentIndex(int(std::find(lines.begin(), lines.end(), design_.dateLine) - lines.begin()));
    const bool badge = design_.shape == StampDesign::Shape::badge;
    dateLine_->setEnabled(badge);
    const bool showsShown = badge && design_.dateLine != StampDesign::DateLine::none;
    // Relies on shows_ being a direct child of the form built in makeForm(); the cast is
    // unchecked. Hiding by row takes the "Shows:" label away with the buttons.
    auto* rows = static_cast<QFormLayout*>(shows_->parentWidget()->layout());
    rows->setRowVisible(shows_, showsShown);
    rows->setRowVisible(datePicker_, showsShown && chooseDate_);
    // An exclusive group ignores unchecking its checked button, so when the choice changes it is
    // the setChecked(true) call that moves the mark.
    whenPlaced_->setChecked(!chooseDate_);
    thisOne_->setChecked(chooseDate_);
    {
        // Setting the format or the date can emit dateTimeChanged, which would enter setChosen()
        // and a nested refresh.
        const QSignalBlocker quiet(datePicker_);
        switch (design_.dateLine) {
        case StampDesign::DateLine::date: datePicker_->setDisplayFormat(QStringLiteral("MMM d, yyyy")); break;
        case StampDesign::DateLine::time: datePicker_->setDisplayFormat(QStringLiteral("h:mm AP")); break;
        default: datePicker_->setDisplayFormat(QStringLiteral("MMM d, yyyy h:mm AP")); break;
        }
        datePicker_->setDateTime(chosen_);
    }

    std::optional<QImage> picture;
    if (canSave() && library_) picture = StampPreviews::shared().image(previewDesign(), 96, *library_);
    if (picture) {
        // The sheet's width less its two 20-point margins and the box's two 8-point ones: 384 by
        // 64.
        const QSizeF room(kSheetWidth - 40 - 16, kPreviewHeight);
        // Enlarges as well as shrinks: a 300 by 100 picture becomes 192 by 64, and one of 100 by
        // 32 becomes 200 by 64.
        const QSizeF fitted = picture->deviceIndependentSize().scaled(room, Qt::KeepAspectRatio);
        const double ratio = devicePixelRatioF();
        // Scales in device pixels for sharpness: at a ratio of 2, 192 by 64 becomes 384 by 128
        // pixels, and the ratio set next makes it take up 192 by 64 again.
        QImage shown = picture->scaled((fitted * ratio).toSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        shown.setDevicePixelRatio(ratio);
        preview_->setPixmap(QPixmap::fromImage(shown));
    } else {
        preview_->setPixmap(QPixmap());
        preview_->setText(QStringLiteral("Preview"));
        preview_->setStyleSheet(QStringLiteral("color: rgb(142, 142, 147);"));
    }
    SheetParts::setFailure(failureLabel_, failure_);
    save_->setEnabled(canSave());
}
