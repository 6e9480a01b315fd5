/*
 * Builds the dialog in which a watermark is designed, previewed, optionally saved and then
 * applied. Control handlers write into design_ or a field beside it and call refresh(), which sets
 * the controls from those fields again, so the fields and not the widgets hold the truth.
 * refresh() also restarts the preview when its key has changed; the runner then asks
 * collectPreview() for work that carries its own copies and draws on another thread. apply()
 * checks the pages, saves if asked, and passes the design to MarkingModel.
 */
#include "marking/WatermarkSheet.hpp"
#include "marking/MarkingModel.hpp"

#include "marking/MarkingEngine.hpp"
#include "marking/WatermarkLibrary.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "ui/LiteralTitle.hpp"
#include "ui/SharedFolder.hpp"
#include "ui/SheetParts.hpp"
#include "ui/Symbols.hpp"
#include "ui/ThemeStore.hpp"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using Marking::PreviewRunner;
using Marking::SizeClass;

namespace {

constexpr int kSheetWidth = 780;
constexpr int kRegularHeight = 470;
constexpr int kFormWidth = 360;
// Sliders hold whole numbers from 0 to this; sliderRow() and refresh() convert to and from real
// values and must use the same ranges.
constexpr int kSliderSteps = 1000;
constexpr float kPreviewDpi = 90;

// Spaces and tabs at both ends do not count; line breaks do.
bool hasWords(const QString& text) {
    // The space category also covers non-breaking and other wide or narrow spaces. A tab is a
    // control character, as a line break is, so it has to be tested by itself.
    for (QChar c : text)
        if (c != QLatin1Char('\t') && c.category() != QChar::Separator_Space) return true;
    return false;
}

// Runs the file dialog and returns the chosen path, or an empty string when it is cancelled, which
// choosePicture() takes as "change nothing".
QString defaultPictureFile(QWidget* parent) {
    QFileDialog dialog(parent, QString());
    dialog.setFileMode(QFileDialog::ExistingFile);
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats()) patterns << "*." + QString::fromLatin1(format);
    dialog.setNameFilter(QStringLiteral("Pictures (%1)").arg(patterns.join(QLatin1Char(' '))));
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    dialog.setWindowTitle(QStringLiteral("Choose a picture for the watermark. A PNG keeps its transparency."));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

}  // namespace

// The form has to exist before rebuildSavedList() and refresh(), since both work on widgets that
// makeForm() creates. Model and library may each be null: without a model there is no preview and
// nothing to apply, without a library no saved list.
WatermarkSheet::WatermarkSheet(DocumentViewModel* model, WatermarkLibrary* library, QWidget* parent,
                               std::optional<SizeClass> sizeClass)
    : QDialog(parent),
      model_(model),
      library_(library),
      sizeClass_(sizeClass.value_or(Marking::sizeClassFor(parent, kRegularHeight + 160))),
      pane_(new Marking::PreviewPane),
      runner_(new PreviewRunner(this)) {
    setWindowTitle(QStringLiteral("Watermark"));
    setFixedWidth(kSheetWidth);
    // choosePicture() calls through this function object, so a different chooser can be put in its
    // place.
    choosePictureFile = [this] { return defaultPictureFile(this); };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    column->addWidget(Marking::headline(QStringLiteral("Watermark")));

    QWidget* area = Marking::workArea(sizeClass_, makeForm(), pane_, kFormWidth, kRegularHeight);
    // In the compact layout the work area takes the spare height; otherwise it gets no stretch.
    column->addWidget(area, sizeClass_ == SizeClass::compact ? 1 : 0);

    failureLabel_ = SheetParts::failureLine();
    column->addWidget(failureLabel_);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Marking::caption(QStringLiteral(
                           "Written into the pages, so it prints and can't be dragged off. Page \u203A Watermark "
                           "\u203A Remove takes it off again.")),
                       1);
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"));
    // Without this, a focused Cancel would become the button that Return presses, instead of
    // Apply.
    cancelButton_->setAutoDefault(false);
    applyButton_ = new QPushButton(QStringLiteral("Apply"));
    applyButton_->setDefault(true);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(applyButton_);
    column->addLayout(buttons);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    connect(applyButton_, &QPushButton::clicked, this, &WatermarkSheet::apply);

    // previewIsPlain_ links these two: collectPreview() sets it for the work it returns, and the
    // delivery reads it to decide what a failed drawing does to the pane.
    runner_->collect = [this] { return collectPreview(); };
    runner_->deliver = [this](std::optional<QByteArray> png) {
        // A plain page that could not be drawn shows the indicator again; a marked
        // one that failed leaves the picture before it.
        if (png || previewIsPlain_) pane_->setPicture(Marking::picture(png));
    };
    if (model_)
        connect(model_, &DocumentViewModel::currentPageIndexChanged, this, &WatermarkSheet::refresh);
    if (library_) connect(library_, &WatermarkLibrary::savedChanged, this, &WatermarkSheet::rebuildSavedList);
    rebuildSavedList();
    refresh();
}

// The runner is a child object, destroyed after this class's own members, and its callbacks use
// those members. It is therefore cancelled while they still exist.
WatermarkSheet::~WatermarkSheet() { runner_->cancel(); }

const std::optional<QImage>& WatermarkSheet::preview() const { return pane_->picture(); }

// Makes a label, slider and readout in a row and hands the last two back through the reference
// parameters. `write` stores the real value in the design; the readout is filled by refresh().
QWidget* WatermarkSheet::sliderRow(const QString& title, double minimum, double maximum, QSlider*& slider,
                                   QLabel*& readout, std::function<void(double)> write) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(title);
    label->setFixedWidth(64);
    layout->addWidget(label);
    slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, kSliderSteps);
    layout->addWidget(slider, 1);
    readout = new QLabel;
    readout->setFixedWidth(44);
    readout->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(readout);
    connect(slider, &QSlider::valueChanged, this, [this, minimum, maximum, write = std::move(write)](int position) {
        // The range is real, so the division is too: position 500 on the opacity slider gives 0.05
        // + 0.95 * 500 / 1000 = 0.525.
        write(minimum + (maximum - minimum) * position / kSliderSteps);
        refresh();
    });
    return row;
}

// Creates the controls and their connections but gives them no values from the design; the first
// refresh() does that. Handlers follow one pattern: store, then refresh.
QWidget* WatermarkSheet::makeForm() {
    auto* form = new QWidget;
    auto* rows = new QVBoxLayout(form);
    rows->setContentsMargins(0, 0, 14, 0);  // room for the scroll bar
    rows->setSpacing(12);

    // 1. The saved designs, while there are some.
    savedBox_ = new QWidget;
    auto* saved = new QVBoxLayout(savedBox_);
    saved->setContentsMargins(0, 0, 0, 0);
    saved->setSpacing(12);
    auto* list = new QWidget;
    savedRows_ = new QVBoxLayout(list);
    savedRows_->setContentsMargins(0, 0, 0, 0);
    savedRows_->setSpacing(6);
    saved->addWidget(list);
    saved->addWidget(Marking::divider());
    rows->addWidget(savedBox_);

    // 2. Words or picture.
    kindControl_ = new Marking::Segments({QStringLiteral("Words"), QStringLiteral("Picture")});
    kindControl_->setAccessibleName(QStringLiteral("Watermark"));
    rows->addWidget(kindControl_);
    connect(kindControl_, &Marking::Segments::chosen, this, [this](int index) {
        // Words and picture are both kept when the kind changes, so switching back finds them as
        // they were.
        kind_ = index == 0 ? Kind::words : Kind::picture;
        refresh();
    });

    // 3a. The words and their colour.
    wordsRows_ = new QWidget;
    auto* wordsLayout = new QVBoxLayout(wordsRows_);
    wordsLayout->setContentsMargins(0, 0, 0, 0);
    wordsLayout->setSpacing(12);
    words_ = new QLineEdit;
    words_->setPlaceholderText(QStringLiteral("e.g. CONFIDENTIAL"));
    words_->setAccessibleName(QStringLiteral("Words"));
    wordsLayout->addWidget(words_);
    swatches_ = new Marking::InkSwatches;
    wordsLayout->addWidget(swatches_);
    rows->addWidget(wordsRows_);
    // textEdited reports typing but not setText(), so refresh() can fill this field without coming
    // back here. The name field relies on the same thing.
    connect(words_, &QLineEdit::textEdited, this, [this](const QString& text) {
        design_.text = text;
        refresh();
    });
    connect(swatches_, &Marking::InkSwatches::chosen, this, [this](WatermarkDesign::Ink ink) {
        design_.ink = ink;
        refresh();
    });

    // 3b. The picture.
    pictureRows_ = new QWidget;
    auto* pictureLayout = new QVBoxLayout(pictureRows_);
    pictureLayout->setContentsMargins(0, 0, 0, 0);
    pictureLayout->setSpacing(12);
    auto* pictureRow = new QHBoxLayout;
    pictureButton_ = new QPushButton;
    pictureButton_->setAutoDefault(false);
    pictureRow->addWidget(pictureButton_);
    pictureRow->addStretch();
    pictureLayout->addLayout(pictureRow);
    pictureLayout->addWidget(Marking::caption(QStringLiteral("A PNG keeps its transparency, good for a logo.")));
    rows->addWidget(pictureRows_);
    connect(pictureButton_, &QPushButton::clicked, this, &WatermarkSheet::choosePicture);

    // 4-6. Opacity, size and angle.
    rows->addWidget(sliderRow(QStringLiteral("Opacity"), 0.05, 1, opacity_, opacityReadout_,
                              [this](double v) { design_.opacity = v; }));
    // The limits here must match those given to sliderPosition() in refresh(), or the handle would
    // jump after each move.
    rows->addWidget(sliderRow(QStringLiteral("Size"), 0.1, 1, size_, sizeReadout_,
                              [this](double v) { design_.size = v; }));
    auto* angleGroup = new QVBoxLayout;
    angleGroup->setSpacing(4);
    angleGroup->addWidget(sliderRow(QStringLiteral("Angle"), -90, 90, angle_, angleReadout_,
                                    [this](double v) { design_.angle = v; }));
    auto* angleButtons = new QHBoxLayout;
    diagonal_ = new QPushButton(QStringLiteral("Diagonal"));
    level_ = new QPushButton(QStringLiteral("Level"));
    for (QPushButton* button : {diagonal_, level_}) {
        button->setAutoDefault(false);
        button->setFont(ThemeStore::shared().font(11));
        angleButtons->addWidget(button);
    }
    angleButtons->addStretch();
    angleGroup->addLayout(angleButtons);
    rows->addLayout(angleGroup);
    connect(diagonal_, &QPushButton::clicked, this, [this] {
        design_.angle = 45;
        refresh();
    });
    connect(level_, &QPushButton::clicked, this, [this] {
        design_.angle = 0;
        refresh();
    });

    // 7-9. Position and layer.
    auto* positionRow = new QHBoxLayout;
    positionRow->addWidget(new QLabel(QStringLiteral("Position")));
    QStringList positions;
    for (auto position : allPositions()) positions << title(position);
    // The segments follow allPositions(), and the handler below maps an index back through that
    // list. refresh() uses the enum's number as the index instead, so the list must stay in the
    // order of the enum.
    positionControl_ = new Marking::Segments(positions);
    positionRow->addWidget(positionControl_, 1);
    rows->addLayout(positionRow);
    connect(positionControl_, &Marking::Segments::chosen, this, [this](int index) {
        design_.position = allPositions()[size_t(index)];
        refresh();
    });
    behind_ = new QCheckBox(QStringLiteral("Behind the page's content"));
    rows->addWidget(behind_);
    connect(behind_, &QCheckBox::toggled, this, [this](bool on) {
        design_.behind = on;
        refresh();
    });
    rows->addWidget(Marking::caption(
        QStringLiteral("Behind, it shows only where the page is blank: not over a scan or a photo.")));

    // 10-11. Pages.
    pagesControls_ = new Marking::PagesControls;
    rows->addWidget(pagesControls_);
    // Changing the pages alone restarts no preview, because the choice and range aren't part of
    // the preview key.
    connect(pagesControls_, &Marking::PagesControls::changed, this, [this](Pages choice, int first, int last) {
        pages_ = choice;
        first_ = first;
        last_ = last;
        refresh();
    });

    // 12-14. Saving.
    rows->addWidget(Marking::divider());
    saveBox_ = new QCheckBox(QStringLiteral("Save for one-click use"));
    rows->addWidget(saveBox_);
    connect(saveBox_, &QCheckBox::toggled, this, [this](bool on) {
        save_ = on;
        refresh();
    });
    name_ = new QLineEdit;
    name_->setAccessibleName(QStringLiteral("Name in the menu"));
    rows->addWidget(name_);
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        design_.name = text;
        refresh();
    });
    rows->addStretch();
    return form;
}

void WatermarkSheet::rebuildSavedList() {
    // Rows are deleted at once, not later, so this must not run inside a click handler of one of
    // their own buttons.
    while (QLayoutItem* item = savedRows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    auto* heading = new QLabel(QStringLiteral("Saved"));
    heading->setFont(Marking::subheadline());
    savedRows_->addWidget(heading);
    // Taken as a copy, so the rows don't depend on a list that the library may replace.
    const std::vector<WatermarkDesign> designs = library_ ? library_->saved() : std::vector<WatermarkDesign>();
    for (const WatermarkDesign& design : designs) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* title = new QPushButton(literalTitle(design.title()));
        title->setFlat(true);
        title->setAutoDefault(false);
        title->setStyleSheet(QStringLiteral("text-align: left"));
        layout->addWidget(title);
        layout->addStretch();
        auto* trash = new QToolButton;
        // The style's own trash icon stands in when the symbol set gives none.
        QIcon icon = symbolIcon("trash");
        trash->setIcon(icon.isNull() ? style()->standardIcon(QStyle::SP_TrashIcon) : icon);
        trash->setAutoRaise(true);
        trash->setToolTip(QStringLiteral("Delete this saved watermark"));
        trash->setAccessibleName(QStringLiteral("Delete this saved watermark"));
        layout->addWidget(trash);
        savedRows_->addWidget(row);
        // Each handler holds its own copy of the design. Loading can run directly, unlike
        // deleting, because it leaves the rows in place.
        connect(title, &QPushButton::clicked, this, [this, design] { load(design); });
        connect(trash, &QToolButton::clicked, this, [this, design] {
            // Queued: the row that was clicked goes when the list is rebuilt.
            QMetaObject::invokeMethod(
                this, [library = library_, design] { if (library) library->remove(design); }, Qt::QueuedConnection);
        });
    }
    savedBox_->setVisible(!designs.empty());
}

// Brings the whole dialog in line with the fields. It is called after each change and may be
// called at any time once the form exists; before the sheet has appeared it updates the controls
// but starts no preview.
void WatermarkSheet::refresh() {
    auto sliderPosition = [](double value, double minimum, double maximum) {
        // Opacity 0.3 gives 0.25 / 0.95 * 1000 = 263.2, rounded to 263. A value outside the range
        // stops at the end of the slider: an angle of 200 shows at 1000, while design_ keeps 200.
        const double position = std::round((value - minimum) / (maximum - minimum) * kSliderSteps);
        // Converting a NaN or an infinity to int is undefined, so such a value shows at 0.
        return std::isfinite(position) ? int(std::clamp(position, 0.0, double(kSliderSteps))) : 0;
    };
    {
        // Setting these controls would otherwise run their handlers and write rounded values back:
        // opacity 0.3 sits at 263, which reads as 0.29985. Loading a design would then alter it,
        // and refresh() would call itself.
        const QSignalBlocker blockers[] = {QSignalBlocker(opacity_), QSignalBlocker(size_), QSignalBlocker(angle_),
                                           QSignalBlocker(behind_), QSignalBlocker(saveBox_)};
        kindControl_->setCurrent(kind_ == Kind::words ? 0 : 1);
        // Setting a text moves the cursor to the end, so an equal text is left alone; otherwise
        // typing in the middle of a word would lose its place.
        if (words_->text() != design_.text) words_->setText(design_.text);
        swatches_->setInk(design_.ink);
        pictureButton_->setText(picture_ ? QStringLiteral("Choose Another…") : QStringLiteral("Choose Picture…"));
        opacity_->setValue(sliderPosition(design_.opacity, 0.05, 1));
        size_->setValue(sliderPosition(design_.size, 0.1, 1));
        angle_->setValue(sliderPosition(design_.angle, -90, 90));
        opacityReadout_->setText(Marking::percentText(design_.opacity));
        sizeReadout_->setText(Marking::percentText(design_.size));
        angleReadout_->setText(Marking::degreesText(design_.angle));
        positionControl_->setCurrent(int(design_.position));
        behind_->setChecked(design_.behind);
        pagesControls_->display(pages_, first_, last_, model_ ? model_->pageCount() : 0);
        saveBox_->setChecked(save_);
        if (name_->text() != design_.name) name_->setText(design_.name);
        // With words, the placeholder shows what title() falls back on when the name is blank. It
        // is display only and isn't stored as the name.
        name_->setPlaceholderText(kind_ == Kind::words ? design_.text : QStringLiteral("Logo"));
    }
    wordsRows_->setVisible(kind_ == Kind::words);
    pictureRows_->setVisible(kind_ == Kind::picture);
    name_->setVisible(save_);
    SheetParts::setFailure(failureLabel_, failure_);
    applyButton_->setEnabled(ready());

    // Until the sheet is shown, shownKey_ stays unset as well, so the refresh() in showEvent()
    // starts the first preview.
    if (!appeared_) return;
    const PreviewKey key = previewKey();
    // Many refreshes change nothing that is drawn, such as ticking the save box, and these stop
    // here.
    if (shownKey_ == key) return;
    shownKey_ = key;
    runner_->restart();
}

void WatermarkSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A later show, after the sheet was hidden, must not reset a range the user has set.
    if (appeared_) return;
    appeared_ = true;
    // A range starts as the whole document.
    first_ = 1;
    // At least 1, so that the range stays valid with no model or an empty document.
    last_ = std::max(model_ ? model_->pageCount() : 0, 1);
    refresh();
}

// Decides both whether Apply is enabled and whether the preview carries the watermark. The kind
// that isn't selected doesn't count: a chosen picture doesn't make empty words ready.
bool WatermarkSheet::ready() const {
    if (kind_ == Kind::picture) return picture_.has_value();
    return hasWords(design_.text);
}

// Holds what the preview depends on. The picture goes in as a hash, so comparing keys doesn't go
// through its bytes; the page index makes turning a page draw again.
WatermarkSheet::PreviewKey WatermarkSheet::previewKey() const {
    std::optional<size_t> pictureHash;
    if (picture_) pictureHash = qHash(*picture_);
    return {design_, kind_, pictureHash, model_ ? model_->currentPageIndex() : 0};
}

// Copies what the drawing needs out of the model and the fields, because the returned work must
// not touch either from its thread. Empty work means there is no document or no current page.
PreviewRunner::Work WatermarkSheet::collectPreview() {
    if (!model_ || !model_->document()) return {};
    const QByteArray pdf = model_->document()->data();
    const WatermarkDesign design = design_;
    const std::optional<QByteArray> picture = kind_ == Kind::picture ? picture_ : std::nullopt;
    const int page = model_->currentPageIndex();
    if (page < 0) return {};
    // With no words or no picture yet, the page is drawn without a mark, so the pane isn't left
    // empty.
    previewIsPlain_ = !ready();
    if (previewIsPlain_)
        return [pdf, page, draw = CoreBridge::engine().pagePng] {
            return std::optional(draw(pdf, uint32_t(page), kPreviewDpi));
        };
    // The work runs on another thread: the operation is taken from the table here.
    return [pdf, page, design, picture, draw = CoreBridge::markingEngine().watermarkPreview] {
        return std::optional(draw(pdf, uint32_t(page), CoreBridge::watermark(design, picture), kPreviewDpi));
    };
}

// The design keeps its id and the save box is ticked, so applying replaces the saved entry with
// any changes made here. If its picture can't be read, picture_ stays empty and Apply is disabled
// until another is chosen.
void WatermarkSheet::load(const WatermarkDesign& design) {
    design_ = design;
    kind_ = design.picture ? Kind::picture : Kind::words;
    picture_ = library_ ? library_->pictureData(design) : std::nullopt;
    save_ = true;
    refresh();
}

void WatermarkSheet::choosePicture() {
    const QString path = choosePictureFile ? choosePictureFile() : QString();
    if (!path.isEmpty()) loadPicture(path);
}

void WatermarkSheet::loadPicture(const QString& path) {
    // An earlier message goes first, so a successful load leaves none behind.
    failure_.reset();
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw FileError(QStringLiteral("The file “%1” couldn't be opened because it isn't in the correct format.")
                                .arg(QFileInfo(path).fileName()));
        // Assigned only once decoding has succeeded, so a file that fails leaves the previous
        // picture in use.
        picture_ = WatermarkLibrary::png(&file);
    } catch (...) {
        failure_ = QStringLiteral("TavoPDF couldn't read that picture. ") + CoreBridge::describe(std::current_exception());
    }
    refresh();
    // The failure line may have appeared or gone, which changes the height the sheet needs.
    adjustSize();
}

// None means there is no model or the range holds no page of the document; apply() treats that as
// an error and not as the whole document.
std::optional<std::vector<qint64>> WatermarkSheet::chosenPages() const {
    if (!model_) return std::nullopt;
    return Marking::chosenPages(pages_, model_->currentPageIndex(), first_, last_, model_->pageCount());
}

// The order matters: the pages are checked before the design is saved, and the design is saved
// before the document is touched, so a failure at either step leaves the document as it was.
void WatermarkSheet::apply() {
    if (!model_ || !ready()) return;
    // Changes go into this copy. design_ keeps its id, so applying again after a failure replaces
    // the saved entry instead of adding a second one.
    WatermarkDesign design = design_;
    const std::optional<QByteArray> picture = kind_ == Kind::picture ? picture_ : std::nullopt;
    // A design loaded with a picture and then switched to words still names its file; the name
    // must not go along with the words.
    if (kind_ == Kind::words) design.picture.reset();
    const auto pages = chosenPages();
    if (!pages) {
        // Pages deleted since the range was set: never "every page" instead.
        model_->presentError(QStringLiteral("Add Watermark didn't work. ") + Marking::noPagesInRange(first_, last_));
        return;
    }
    if (save_ && library_) {
        try {
            // The returned design replaces the copy because saving may have given it a picture
            // name.
            design = library_->save(design, picture);
        } catch (...) {
            failure_ = QStringLiteral("TavoPDF couldn't save the watermark. ") +
                       CoreBridge::describe(std::current_exception());
            refresh();
            adjustSize();
            return;
        }
    }
    // The sheet waits, greyed, for the watermark to land; a failure keeps it open.
    // It still takes Escape, and the window's Undo, Close and Quit, meanwhile.
    model_->feature<MarkingModel>().applyWatermark(design, picture, *pages, SheetParts::waitForChange(this));
}
