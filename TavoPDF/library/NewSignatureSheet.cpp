/*
 * Takes a signature that is drawn, typed or read from a photo, turns it into a PNG and adds it to
 * the library. The sheet's members hold the state: widgets report to setters, which change a
 * member and call refresh(), and refresh() writes everything back into the widgets. Signals that
 * also fire on such writes must therefore not loop. Strokes are stored with y counted upwards from
 * the pad's bottom edge and flipped for painting. save() builds the picture for the current mode,
 * stores it, makes it the model's chosen signature and closes the sheet.
 */
#include "library/NewSignatureSheet.hpp"

#include "library/LibraryModel.hpp"
#include "library/SignatureLibrary.hpp"
#include "marking/MarkingControls.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "ui/SharedFolder.hpp"
#include "ui/SheetParts.hpp"
#include "ui/ThemeStore.hpp"
#include "window/NavigationModel.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Used for the live strokes and for the saved picture, so the two agree.
constexpr double kDrawnLineWidth = 2.5;
constexpr int kTileHeight = 50;
constexpr double kTileFontSize = 24;

// Spaces and tabs at both ends do not count; line breaks do.
bool blank(const QString& text) {
    // all_of() is true for an empty text, so that counts as blank too.
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; });
}

QString photoFile(QWidget* parent) {
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats()) patterns << "*." + QString::fromLatin1(format);
    return QFileDialog::getOpenFileName(parent, QString(), QString(),
                                        QStringLiteral("Pictures (%1)").arg(patterns.join(QLatin1Char(' '))));
}

// The white pad with its rounded edge: every mode draws into it.
class PadFrame : public QWidget {
public:
    // The size is fixed and the margins are zero because stroke points and the guide line use pad
    // coordinates without scaling. Adding the content to the layout also makes this frame its
    // parent, which pad() relies on.
    explicit PadFrame(QWidget* content) {
        setFixedSize(int(NewSignatureSheet::kPadWidth), int(NewSignatureSheet::kPadHeight));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a pixel in, the 1 wide outline lies fully inside the widget.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setBrush(Qt::white);
        painter.setPen(QPen(QColor(0, 0, 0, 40), 1));
        painter.drawRoundedRect(r, 8, 8);
    }
};

// The drawing surface: the guide line, the hint while nothing is drawn, and the
// strokes drawn live; every pointer report becomes a point.
class DrawPad : public QWidget {
public:
    // The pad stores no points itself: it passes the pointer to the sheet and paints what the
    // sheet holds.
    explicit DrawPad(NewSignatureSheet* sheet) : sheet_(sheet) {
        setCursor(Qt::CrossCursor);
        setAccessibleName(QStringLiteral("Signature pad"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double h = NewSignatureSheet::kPadHeight;
        QColor guide(142, 142, 147);
        guide.setAlphaF(0.4f);
        painter.setPen(QPen(guide, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        painter.drawLine(QPointF(30, h - 45), QPointF(NewSignatureSheet::kPadWidth - 30, h - 45));
        const QString hint = sheet_->initials() ? QStringLiteral("Write your initials here")
                                                : QStringLiteral("Sign here with your trackpad or mouse");
        // The painted hint, said to a screen reader too.
        if (accessibleDescription() != hint) setAccessibleDescription(hint);
        // beginStroke() stores a point at once, so the hint goes with the first press and not with
        // the first finished stroke.
        if (sheet_->strokes().empty() && sheet_->current().empty()) {
            painter.setPen(QColor(142, 142, 147));
            painter.setFont(ThemeStore::shared().font(13));
            painter.drawText(rect(), Qt::AlignCenter, hint);
        }
        const QColor ink = NewSignatureSheet::color(sheet_->ink());
        // Turns stored points back into widget coordinates: a stored y of 45 is painted at h - 45,
        // exactly on the guide line.
        auto flipped = [h](const SignatureImage::Stroke& stroke) {
            SignatureImage::Stroke out;
            for (const QPointF& p : stroke) out.emplace_back(p.x(), h - p.y());
            return out;
        };
        for (const auto& stroke : sheet_->strokes())
            SignatureImage::drawStroke(painter, flipped(stroke), ink, kDrawnLineWidth);
        // The stroke in progress joins strokes() only at endStroke(), so it is painted separately.
        SignatureImage::drawStroke(painter, flipped(sheet_->current()), ink, kDrawnLineWidth);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) sheet_->beginStroke(event->position());
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        // A move event has no button of its own; the held ones are in buttons().
        if (event->buttons() & Qt::LeftButton) sheet_->continueStroke(event->position());
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) sheet_->endStroke();
    }

private:
    NewSignatureSheet* sheet_;
};

// One handwriting font: the sample in the ink, shrunk to fit, on a rounded tile.
class FontTile : public QAbstractButton {
public:
    // The small minimum width lets the grid squeeze long samples; paintEvent() then shrinks the
    // text instead of widening the sheet.
    FontTile(SignatureFont font, const QString& sample, QColor ink, bool selected)
        : font_(openFont(font, kTileFontSize)), sample_(sample), ink_(ink), selected_(selected) {
        setFixedHeight(kTileHeight);
        setMinimumWidth(10);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setToolTip(displayName(font));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = ThemeStore::shared().accent();
        const double border = selected_ ? 2 : 1;
        const QRectF r = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
        if (selected_) {
            QColor fill = accent;
            fill.setAlphaF(0.12f);
            painter.setBrush(fill);
            painter.setPen(QPen(accent, 2));
        } else {
            QColor grey(142, 142, 147);
            grey.setAlphaF(0.3f);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(grey, 1));
        }
        painter.drawRoundedRect(r, 6, 6);
        // A handwriting font that could not be opened is replaced by the interface font, so the
        // tile still shows the sample.
        QFont font = font_.value_or(ThemeStore::shared().font(22));
        const QRectF text = QRectF(rect()).adjusted(6, 0, -6, 0);
        // One line, shrunk to as little as 30 % to fit.
        const double full = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
        const double width = QFontMetricsF(font).horizontalAdvance(sample_);
        if (width > text.width() && width > 0) {
            // At size 24, a sample 150 wide in a space of 100 is drawn at 24 × 100 / 150 = 16. One
            // 500 wide would need 4.8, but is held at 30 %, which is 7.2.
            const double size = std::max(full * 0.3, full * text.width() / width);
            if (font.pixelSize() > 0) font.setPixelSize(std::max(1, int(size)));
            else font.setPointSizeF(size);
        }
        painter.setFont(font);
        painter.setPen(ink_);
        painter.drawText(text, Qt::AlignCenter | Qt::TextSingleLine, sample_);
    }

private:
    std::optional<QFont> font_;
    QString sample_;
    QColor ink_;
    bool selected_;
};

}  // namespace

// One source for the live strokes, the tiles and the saved picture, so the ink seen is the ink
// stored.
QColor NewSignatureSheet::color(Ink ink) {
    return ink == Ink::blue ? QColor::fromRgbF(0.05f, 0.2f, 0.6f) : QColor::fromRgbF(0.05f, 0.05f, 0.1f);
}

NewSignatureSheet::NewSignatureSheet(DocumentViewModel* model, SignatureLibrary* library, QWidget* parent)
    : QDialog(parent), model_(model), library_(library) {
    setWindowTitle(QStringLiteral("New Signature"));
    // Both are replaceable functions. fullName has to be set before the next lines, which call it
    // to prefill the text.
    choosePhotoFile = [this] { return photoFile(this); };
    fullName = [] { return CoreBridge::fullUserName(); };
    typed_ = fullName();
    fonts_ = availableSignatureFonts();
    // front() on an empty list is undefined, so a fixed font stands in when none is available.
    typeface_ = fonts_.empty() ? SignatureFont::dancingScript : fonts_.front();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    // The dialog follows its contents' size, as refresh() shows and hides controls and the failure
    // line.
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->addWidget(Marking::headline(QStringLiteral("New Signature")));
    modes_ = new Marking::Segments({QStringLiteral("Draw"), QStringLiteral("Type"), QStringLiteral("Image")});
    // The index is cast straight to Mode, and refresh() uses the same number as the page of pads_.
    // The order of these titles, of the enum and of the pages added in makePad() must stay the
    // same.
    connect(modes_, &Marking::Segments::chosen, this, [this](int index) { setMode(Mode(index)); });
    column->addWidget(modes_, 0, Qt::AlignLeft);
    column->addWidget(makePad());
    column->addWidget(makeControls());

    failureLabel_ = SheetParts::failureLine();
    column->addWidget(failureLabel_);

    auto* footer = new QHBoxLayout;
    // No sync service on this desktop: the library stays on this computer.
    note_ = Marking::caption(QStringLiteral("Saved on this computer."));
    note_->setWordWrap(false);
    footer->addWidget(note_);
    footer->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    // Buttons in a dialog are auto-default unless told otherwise; turning that off here and on the
    // other buttons leaves Return to Save.
    cancel_->setAutoDefault(false);
    save_ = new QPushButton(QStringLiteral("Save"));
    save_->setDefault(true);
    footer->addWidget(cancel_);
    footer->addWidget(save_);
    column->addLayout(footer);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, &NewSignatureSheet::save);
    // Must come last: refresh() touches widgets from every section made above.
    refresh();
}

QWidget* NewSignatureSheet::makePad() {
    pads_ = new QStackedWidget;
    drawPad_ = new DrawPad(this);
    pads_->addWidget(drawPad_);
    pads_->addWidget(makeTypePad());
    photo_ = new QLabel;
    photo_->setAlignment(Qt::AlignCenter);
    photo_->setWordWrap(true);
    pads_->addWidget(photo_);
    return new PadFrame(pads_);
}

QWidget* NewSignatureSheet::makeTypePad() {
    auto* box = new QWidget;
    // Always light: the samples are ink on paper.
    QPalette light;
    light.setColor(QPalette::Window, Qt::white);
    light.setColor(QPalette::Base, Qt::white);
    light.setColor(QPalette::Text, Qt::black);
    light.setColor(QPalette::WindowText, Qt::black);
    light.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 100));
    box->setPalette(light);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    name_ = new QLineEdit;
    name_->setFont(ThemeStore::shared().font(20));
    name_->setPalette(light);
    // textEdited() fires for the user's typing but not for setText(), so refresh() can write the
    // field without ending up in setTyped() again.
    connect(name_, &QLineEdit::textEdited, this, &NewSignatureSheet::setTyped);
    column->addWidget(name_);
    tiles_ = new QGridLayout;
    tiles_->setSpacing(6);
    column->addLayout(tiles_);
    column->addStretch(1);
    return box;
}

QWidget* NewSignatureSheet::makeControls() {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    choose_ = new QPushButton(QStringLiteral("Choose Image…"));
    choose_->setAutoDefault(false);
    connect(choose_, &QPushButton::clicked, this, &NewSignatureSheet::choosePhoto);
    row->addWidget(choose_);
    inkRow_ = new QWidget;
    auto* inkLayout = new QHBoxLayout(inkRow_);
    inkLayout->setContentsMargins(0, 0, 0, 0);
    inkLayout->addWidget(new QLabel(QStringLiteral("Ink")));
    inkPicker_ = new QComboBox;
    inkPicker_->addItems({QStringLiteral("Black"), QStringLiteral("Blue")});
    // activated() reports only the user's choice, not setCurrentIndex() from refresh(). The index
    // becomes an Ink, so the items must keep the enum's order.
    connect(inkPicker_, &QComboBox::activated, this, [this](int index) { setInk(Ink(index)); });
    inkLayout->addWidget(inkPicker_);
    row->addWidget(inkRow_);
    clear_ = new QPushButton(QStringLiteral("Clear"));
    clear_->setAutoDefault(false);
    connect(clear_, &QPushButton::clicked, this, &NewSignatureSheet::clear);
    row->addWidget(clear_);
    row->addStretch(1);
    initialsBox_ = new QCheckBox(QStringLiteral("Initials"));
    connect(initialsBox_, &QCheckBox::toggled, this, &NewSignatureSheet::setInitials);
    row->addWidget(initialsBox_);
    return box;
}

QWidget* NewSignatureSheet::pad() const { return pads_->parentWidget(); }

// Finds the tile by the property rebuildTiles() sets, or returns null for a font that is not
// offered. Every refresh() replaces the tiles, so the pointer should not be kept.
QWidget* NewSignatureSheet::fontTile(SignatureFont font) const {
    for (int i = 0; i < tiles_->count(); ++i)
        if (QWidget* tile = tiles_->itemAt(i)->widget(); tile && tile->property("font").toString() == rawValue(font))
            return tile;
    return nullptr;
}

// Only the view changes: strokes, text and photo survive a switch and are there again on return.
void NewSignatureSheet::setMode(Mode mode) {
    mode_ = mode;
    refresh();
}

void NewSignatureSheet::setInk(Ink ink) {
    ink_ = ink;
    refresh();
}

void NewSignatureSheet::setTyped(const QString& text) {
    typed_ = text;
    refresh();
}

void NewSignatureSheet::setTypeface(SignatureFont font) {
    typeface_ = font;
    refresh();
}

void NewSignatureSheet::setInitials(bool on) {
    // Ends the round trip with the check box: its toggled() also fires when refresh() sets it, and
    // arrives here with the value already stored.
    if (on == initials_) return;
    initials_ = on;
    // The account's name and its initials swap; text the user wrote stays.
    const QString full = fullName();
    const QString short_ = SignatureImage::initials(full);
    // The comparison is exact, so a name changed by even one letter matches neither form and is
    // left alone.
    if (on && typed_ == full) typed_ = short_;
    else if (!on && typed_ == short_) typed_ = full;
    refresh();
}

void NewSignatureSheet::beginStroke(const QPointF& at) {
    // Set before continueStroke(), which ignores points while no stroke is open. The press itself
    // becomes the first point, so a click without movement still leaves a one-point stroke.
    drawing_ = true;
    current_.clear();
    continueStroke(at);
}

void NewSignatureSheet::continueStroke(const QPointF& at) {
    if (!drawing_) return;
    // Points outside the pad stay: the picture's bounds take them in.
    current_.emplace_back(at.x(), kPadHeight - at.y());
    // Repaints just the pad. This runs for every pointer move, and a full refresh() would rebuild
    // the font tiles each time.
    drawPad_->update();
}

void NewSignatureSheet::endStroke() {
    if (!drawing_) return;
    drawing_ = false;
    strokes_.push_back(std::move(current_));
    // A moved-from vector has no guaranteed contents, so it is emptied explicitly; otherwise the
    // finished stroke might be painted twice.
    current_.clear();
    // The full refresh is needed here because the first stroke enables Clear and Save.
    refresh();
}

// Removes the drawing alone; the typed text and the photo stay.
void NewSignatureSheet::clear() {
    strokes_.clear();
    current_.clear();
    refresh();
}

// Looks at the current mode only: a finished drawing does not enable Save while the image page is
// shown without a photo.
bool NewSignatureSheet::canSave() const {
    switch (mode_) {
    case Mode::draw: return !strokes_.empty();
    case Mode::type: return !blank(typed_);
    case Mode::image: return photoPng_.has_value();
    }
    return false;
}

// Stands in for the text on the tiles only. save() uses typed_ itself, so the placeholder words
// are never stored.
QString NewSignatureSheet::sample() const {
    if (!blank(typed_)) return typed_;
    return initials_ ? QStringLiteral("Initials") : QStringLiteral("Your Name");
}

void NewSignatureSheet::save() {
    // Repeated here so that a call that does not come from the button obeys the same condition.
    if (!canSave()) return;
    std::optional<QByteArray> png;
    switch (mode_) {
    case Mode::draw: png = SignatureImage::png(strokes_, kDrawnLineWidth, color(ink_)); break;
    case Mode::type: png = SignatureImage::png(typed_, typeface_, color(ink_)); break;
    case Mode::image: png = photoPng_; break;
    }
    // No picture (a font that isn't installed, a drawing over the size cap): the
    // sheet stays as it is.
    if (!png || !library_) return;
    std::optional<SavedSignature> saved;
    try {
        // A DescribedError keeps the sheet open with its contents, so the user can try again;
        // other exceptions pass through to the caller.
        saved = library_->add(*png, initials_);
    } catch (const DescribedError& error) {
        failure_ = QStringLiteral("Couldn't save the signature. ") + error.description();
        refresh();
        return;
    }
    if (saved && model_) {
        // Made from the menu while the stamps showed: the new signature is placed
        // from the signatures panel, not beside a chosen stamp.
        LibraryModel& library = model_->feature<LibraryModel>();
        // The panel is switched before the signature is chosen, because hiding a panel puts its
        // tool down.
        if (model_->feature<NavigationModel>().showStamps()) library.setSignaturesShown(true, nullptr);
        library.chooseSignature(*saved);
    }
    accept();
}

void NewSignatureSheet::choosePhoto() {
    const QString path = choosePhotoFile ? choosePhotoFile() : QString();
    if (!path.isEmpty()) usePhoto(path);
}

void NewSignatureSheet::usePhoto(const QString& path) {
    QImageReader reader(path);
    // Applies the orientation stored in the file, so a photo a camera saved sideways is read
    // upright.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    // An unreadable file changes nothing: an earlier photo and its message remain.
    if (image.isNull()) return;
    // Replaces the earlier photo even when no signature is found. photoPng_ is then empty, which
    // disables Save and brings back the instructions beside the failure message.
    photoPng_ = SignatureImage::png(image);
    if (photoPng_) failure_.reset();
    else failure_ = QStringLiteral("No signature found in that image: it needs dark ink on light paper.");
    refresh();
}

void NewSignatureSheet::rebuildTiles() {
    while (QLayoutItem* item = tiles_->takeAt(0)) {
        // Often reached from a tile's own clicked() through setTypeface(). Deleting the tile at
        // once would destroy the sender while its signal is still running.
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    for (size_t i = 0; i < fonts_.size(); ++i) {
        const SignatureFont font = fonts_[i];
        auto* tile = new FontTile(font, sample(), color(ink_), font == typeface_);
        tile->setProperty("font", rawValue(font));
        connect(tile, &QAbstractButton::clicked, this, [this, font] { setTypeface(font); });
        // Three tiles to a row: the fifth font, index 4, goes to row 1, column 1.
        tiles_->addWidget(tile, int(i / 3), int(i % 3));
    }
    for (int c = 0; c < 3; ++c) tiles_->setColumnStretch(c, 1);
}

void NewSignatureSheet::refresh() {
    modes_->setCurrent(int(mode_));
    pads_->setCurrentIndex(int(mode_));
    drawPad_->update();
    // setText() moves the cursor to the end. Writing only a different text keeps the cursor in
    // place while the user types in the middle of the name.
    if (name_->text() != typed_) name_->setText(typed_);
    name_->setPlaceholderText(initials_ ? QStringLiteral("Your initials") : QStringLiteral("Your name"));
    rebuildTiles();
    if (photoPng_) {
        const QImage picture = QImage::fromData(*photoPng_);
        // The 24 are the label's margins of 12 on both sides.
        const QSize room = QSize(int(kPadWidth) - 24, int(kPadHeight) - 24);
        photo_->setContentsMargins(12, 12, 12, 12);
        // The target never exceeds the picture's own size, so small pictures are not enlarged: in
        // a room of 400 × 150, one of 200 × 50 stays as it is and one of 800 × 200 becomes 400 ×
        // 100. The minimum of 1 × 1 avoids an empty target.
        photo_->setPixmap(QPixmap::fromImage(picture.scaled(room.boundedTo(picture.size().expandedTo(QSize(1, 1))),
                                                            Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    } else {
        photo_->setPixmap(QPixmap());
        photo_->setContentsMargins(30, 30, 30, 30);
        photo_->setText(QStringLiteral(
            "Photograph or scan your signature on white paper, then choose the image. The paper is made transparent."));
        photo_->setStyleSheet(QStringLiteral("color: rgb(142, 142, 147);"));
    }
    choose_->setVisible(mode_ == Mode::image);
    // A photo is saved with the pixels it was given, so the ink has no effect there.
    inkRow_->setVisible(mode_ != Mode::image);
    inkPicker_->setCurrentIndex(int(ink_));
    clear_->setVisible(mode_ == Mode::draw);
    clear_->setEnabled(!strokes_.empty());
    if (initialsBox_->isChecked() != initials_) initialsBox_->setChecked(initials_);
    SheetParts::setFailure(failureLabel_, failure_);
    // Setters end in refresh(), which keeps the button in step with canSave() without further
    // signals.
    save_->setEnabled(canSave());
}
