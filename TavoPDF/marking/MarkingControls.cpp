/*
 * Supplies the controls, layout and preview machinery for the marking sheets. User actions leave
 * the controls as signals, and the owner shows its state through setters and display calls, which
 * send no signals back, so the two can't chase each other. For previews, PreviewRunner waits for a
 * pause in changes, collects the work on its own thread, runs it on a worker and delivers the
 * bytes only if no newer request or cancel came in between. picture() decodes such bytes into the
 * image that PreviewPane paints, and chosenPages() turns the form's page choice into indices.
 */
#include "marking/MarkingControls.hpp"

#include "ui/BusyBar.hpp"
#include "ui/LiteralTitle.hpp"
#include "ui/ThemeStore.hpp"
#include "ui/Workers.hpp"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFrame>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace Marking {

namespace {

constexpr int kSwatchDiameter = 20;
constexpr int kRingDiameter = 28;  // the ring's outer edge, 4 beyond the swatch
constexpr double kRingWidth = 2.5;
constexpr int kSwatchSpacing = 10;
constexpr int kPreviewDelayMs = 150;
constexpr int kPreviewCorner = 8;
constexpr int kPreviewInset = 12;
constexpr int kCompactPreviewHeight = 300;

// A round face in the ink's colour, ringed in the accent colour when chosen.
class Swatch : public QAbstractButton {
public:
    Swatch(WatermarkDesign::Ink ink, QWidget* parent) : QAbstractButton(parent), ink_(ink) {
        // Sized for the ring even when there is none, so choosing an ink doesn't shift the row.
        setFixedSize(kRingDiameter, kRingDiameter);
        setToolTip(title(ink));
        setAccessibleName(title(ink));
        setCursor(Qt::PointingHandCursor);
    }
    void setRinged(bool ringed) {
        ringed_ = ringed;
        update();
    }
    bool ringed() const { return ringed_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre = QRectF(rect()).center();
        painter.setPen(Qt::NoPen);
        painter.setBrush(color(ink_));
        painter.drawEllipse(centre, kSwatchDiameter / 2.0, kSwatchDiameter / 2.0);
        if (!ringed_) return;
        // The ring's outer edge is the 28-point circle.
        const double radius = kRingDiameter / 2.0 - kRingWidth / 2;
        // The pen straddles its path, so the radius is 14 - 1.25 = 12.75 and the ring covers 11.5
        // to 14. That leaves a gap of 1.5 around the swatch, whose radius is 10.
        painter.setPen(QPen(ThemeStore::shared().accent(), kRingWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre, radius, radius);
    }

private:
    WatermarkDesign::Ink ink_;
    bool ringed_ = false;
};

QString roundedText(double value, const QString& unit) {
    const double rounded = std::round(value);  // halves away from zero
    // Tested before the cast, since converting NaN, infinity or a number too large for qint64 is
    // undefined. Such values show a dash with the unit.
    if (!std::isfinite(rounded) || std::abs(rounded) > 1e15) return QStringLiteral("–") + unit;
    return QString::number(qint64(rounded)) + unit;
}

}  // namespace

QLabel* headline(const QString& text) {
    auto* label = new QLabel(text);
    label->setFont(ThemeStore::shared().font(13, QFont::Bold));
    return label;
}

QLabel* caption(const QString& text) {
    auto* label = new QLabel(text);
    label->setFont(ThemeStore::shared().font(10));
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(true);
    return label;
}

QFont subheadline() { return ThemeStore::shared().font(11, QFont::DemiBold); }

// Takes a fraction, not a percentage: 0.125 becomes 12.5 and reads as 13%.
QString percentText(double value) { return roundedText(value * 100, QStringLiteral("%")); }

QString degreesText(double value) { return roundedText(value, QStringLiteral("°")); }

// Turns the form's pages, counted from 1, into indices counted from 0. The current page passes
// through unchanged, so it must already be an index. An empty list means every page, while no
// value means that the range misses the document.
std::optional<std::vector<qint64>> chosenPages(PageChoice choice, int current, int first, int last, int pageCount) {
    switch (choice) {
    case PageChoice::all: return std::vector<qint64>{};
    case PageChoice::current: return std::vector<qint64>{current};
    case PageChoice::range: {
        std::vector<qint64> indices;
        // The range is cut at the document's end: first 3 and last 5 in a document of 4 pages give
        // indices 2 and 3. A first below 1 would yield negative indices, so callers must keep it
        // at 1 or more.
        for (qint64 index = qint64(first) - 1; index < std::min(last, pageCount); ++index) indices.push_back(index);
        // Empty would read as every page.
        if (indices.empty()) return std::nullopt;
        return indices;
    }
    }
    return std::nullopt;
}

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// In the compact layout preview and form scroll together, one above the other, and formWidth and
// regularHeight play no part. Otherwise only the form scrolls, in a fixed column, and the preview
// takes the remaining width. Both widgets become children within the returned one, which has no
// parent yet and belongs to the caller.
QWidget* workArea(SizeClass sizeClass, QWidget* form, QWidget* preview, int formWidth, int regularHeight) {
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content is fitted to the visible width, and a form with a larger minimum width would be
    // cut off without a way to scroll sideways. formWidth must therefore leave room for the form
    // and the vertical bar.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (sizeClass == SizeClass::compact) {
        auto* content = new QWidget;
        auto* stack = new QVBoxLayout(content);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(12);
        preview->setFixedHeight(kCompactPreviewHeight);
        stack->addWidget(preview);
        stack->addWidget(form);
        scroll->setWidget(content);
        return scroll;
    }
    auto* area = new QWidget;
    area->setFixedHeight(regularHeight);
    auto* row = new QHBoxLayout(area);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    scroll->setWidget(form);
    scroll->setFixedSize(formWidth, regularHeight);
    row->addWidget(scroll, 0, Qt::AlignTop);
    row->addWidget(preview, 1);
    return area;
}

// Words the case where chosenPages() finds nothing: 7 and 7 name page 7 alone, 7 and 9 name pages
// 7 to 9.
QString noPagesInRange(int first, int last) {
    if (first >= last) return QStringLiteral("There's no page %1 in this document.").arg(first);
    return QStringLiteral("There are no pages %1 to %2 in this document.").arg(first).arg(last);
}

// Compares the sheet's regular height with the space the desktop leaves free on the parent's
// screen, or the primary one without a parent. An exact fit still counts as regular, and so does
// having no screen at all.
SizeClass sizeClassFor(QWidget* parent, int regularHeight) {
    QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (!screen) return SizeClass::regular;
    return screen->availableGeometry().height() < regularHeight ? SizeClass::compact : SizeClass::regular;
}

InkSwatches::InkSwatches(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kSwatchSpacing);
    row->addWidget(new QLabel(QStringLiteral("Colour")));
    for (WatermarkDesign::Ink ink : allInks()) {
        auto* swatch = new Swatch(ink, this);
        swatches_[ink] = swatch;
        row->addWidget(swatch);
        // A click only reports the ink. The ring moves when the owner answers with setInk().
        connect(swatch, &QAbstractButton::clicked, this, [this, ink] { emit chosen(ink); });
    }
    row->addStretch();
    setInk(ink_);
}

void InkSwatches::setInk(WatermarkDesign::Ink ink) {
    ink_ = ink;
    // The cast holds because the constructor puts nothing but Swatch objects into the map.
    // Visiting every button also clears the previous ring.
    for (auto& [each, button] : swatches_) static_cast<Swatch*>(button)->setRinged(each == ink);
}

Stepper::Stepper(std::function<QString(double)> label, QWidget* parent)
    : QWidget(parent), labelFor_(std::move(label)), label_(new QLabel), up_(new QToolButton), down_(new QToolButton) {
    // The stepper takes the focus itself and its arrows take none, so it is a single tab stop and
    // the Up and Down keys arrive in keyPressEvent().
    setFocusPolicy(Qt::TabFocus);
    // The arrows stand right after the label.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(label_);
    auto* arrows = new QVBoxLayout;
    arrows->setSpacing(0);
    for (QToolButton* button : {up_, down_}) {
        button->setArrowType(button == up_ ? Qt::UpArrow : Qt::DownArrow);
        button->setFixedSize(18, 11);
        button->setAutoRepeat(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setAccessibleName(button == up_ ? QStringLiteral("Increase") : QStringLiteral("Decrease"));
        arrows->addWidget(button);
    }
    row->addLayout(arrows);
    connect(up_, &QToolButton::clicked, this, &Stepper::stepUp);
    connect(down_, &QToolButton::clicked, this, &Stepper::stepDown);
    // Calls the label function at once, so the constructor must be given a callable one.
    display();
}

// A maximum below the minimum is raised to it, leaving a range of one value. The current value
// isn't moved into the new range; only the arrows' state follows.
void Stepper::setRange(double minimum, double maximum) {
    minimum_ = minimum;
    maximum_ = std::max(minimum, maximum);
    display();
}

// Keeps the value as given, even outside the range, and sends no valueChanged.
void Stepper::setValue(double value) {
    value_ = value;
    display();
}

QString Stepper::text() const { return label_->text(); }

void Stepper::stepUp() { stepBy(step_); }
void Stepper::stepDown() { stepBy(-step_); }

// A step that overshoots lands on the limit: in a range of 0 to 10, 9 plus 2 gives 10. A value set
// outside the range comes back the same way, 12 going to 10 on either key. Nothing is sent when
// the value stays put.
void Stepper::stepBy(double delta) {
    const double next = std::clamp(value_ + delta, minimum_, maximum_);
    if (next == value_) return;
    value_ = next;
    display();
    emit valueChanged(value_);
}

void Stepper::display() {
    label_->setText(labelFor_(value_));
    // The arrows say what they change.
    for (QToolButton* button : {up_, down_}) button->setAccessibleDescription(label_->text());
    up_->setEnabled(value_ < maximum_);
    down_->setEnabled(value_ > minimum_);
}

void Stepper::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Up) stepUp();
    else if (event->key() == Qt::Key_Down) stepDown();
    else QWidget::keyPressEvent(event);
}

PageRangeSteppers::PageRangeSteppers(QWidget* parent)
    : QWidget(parent),
      from_(new Stepper([](double v) { return QStringLiteral("From %1").arg(qint64(v)); })),
      to_(new Stepper([](double v) { return QStringLiteral("to %1").arg(qint64(v)); })) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(from_);
    row->addWidget(to_);
    row->addStretch();
    connect(from_, &Stepper::valueChanged, this, [this](double v) { emit firstChanged(int(v)); });
    connect(to_, &Stepper::valueChanged, this, [this](double v) { emit lastChanged(int(v)); });
}

// Each end limits the other, so stepping can't make them cross: with first 3, last 5 and 8 pages,
// the left one runs from 1 to 5 and the right one from 3 to 8. The inner std::max calls keep the
// ranges valid when the page count is 0 or below first.
void PageRangeSteppers::display(int first, int last, int pageCount) {
    from_->setRange(1, std::max(1, last));
    from_->setValue(first);
    to_->setRange(first, std::max(first, pageCount));
    to_->setValue(last);
}

Segments::Segments(const QStringList& titles, QWidget* parent) : QWidget(parent), group_(new QButtonGroup(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int i = 0; i < titles.size(); ++i) {
        auto* button = new QToolButton;
        button->setText(literalTitle(titles[i]));
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setMinimumWidth(44);
        // The button's id is its title's position, which is the index that chosen() reports and
        // setCurrent() expects.
        group_->addButton(button, i);
        row->addWidget(button);
    }
    row->addStretch();
    // idClicked comes from clicks, not from setChecked(), so setCurrent() doesn't report a choice.
    connect(group_, &QButtonGroup::idClicked, this, &Segments::chosen);
}

// An index without a button is ignored and the current segment stays checked.
void Segments::setCurrent(int index) {
    if (QAbstractButton* button = group_->button(index)) button->setChecked(true);
}

// Gives -1 while no segment is checked.
int Segments::current() const { return group_->checkedId(); }

QAbstractButton* Segments::segment(int index) const { return group_->button(index); }

PagesControls::PagesControls(QWidget* parent)
    : QWidget(parent),
      segments_(new Segments({QStringLiteral("All"), QStringLiteral("This Page"), QStringLiteral("Range")})),
      range_(new PageRangeSteppers) {
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Pages")));
    row->addWidget(segments_, 1);
    rows->addLayout(row);
    rows->addWidget(range_);
    // Each signal carries the full choice, filled up with the values last displayed. The fields
    // aren't updated here: the owner has to call display() with the new state, or the next signal
    // would repeat the old values.
    connect(segments_, &Segments::chosen, this, [this](int index) { emit changed(PageChoice(index), first_, last_); });
    connect(range_, &PageRangeSteppers::firstChanged, this, [this](int first) { emit changed(choice_, first, last_); });
    connect(range_, &PageRangeSteppers::lastChanged, this, [this](int last) { emit changed(choice_, first_, last); });
}

void PagesControls::display(PageChoice choice, int first, int last, int pageCount) {
    choice_ = choice;
    first_ = first;
    last_ = last;
    segments_->setCurrent(int(choice));
    range_->display(first, last, pageCount);
    // The steppers are hidden for the other choices but keep their values, so returning to Range
    // shows them again.
    range_->setVisible(choice == PageChoice::range);
}

PreviewPane::PreviewPane(QWidget* parent) : QWidget(parent), spinner_(new BusyBar(this)) {
    spinner_->setFixedSize(120, 8);
    spinner_->setAccessibleName(QStringLiteral("Drawing the preview…"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName(QStringLiteral("Preview"));
    setAccessibleDescription(QStringLiteral("Drawing the preview…"));
}

// No picture brings the spinner back. An image that is present but null hides it and leaves just
// the backdrop.
void PreviewPane::setPicture(const std::optional<QImage>& picture) {
    picture_ = picture;
    spinner_->setVisible(!picture_);
    setAccessibleDescription(picture_ ? QStringLiteral("The page as it will look") : QStringLiteral("Drawing the preview…"));
    update();
}

void PreviewPane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), kPreviewCorner, kPreviewCorner);
    painter.setClipPath(clip);
    QColor backdrop(Qt::gray);
    backdrop.setAlphaF(0.12f);
    painter.fillRect(rect(), backdrop);
    // Placed while painting, so it is centred again after each change of size.
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
    if (!picture_ || picture_->isNull()) return;

    const QRectF room = QRectF(rect()).adjusted(kPreviewInset, kPreviewInset, -kPreviewInset, -kPreviewInset);
    QSizeF size = picture_->size();
    // Fits the picture into the room by its tighter side, enlarging small ones too: 600 by 800 in
    // a room of 300 by 300 becomes 225 by 300.
    size.scale(room.size(), Qt::KeepAspectRatio);
    const QRectF target(room.center() - QPointF(size.width() / 2, size.height() / 2), size);
    // A soft shadow of radius 2, black at a third.
    painter.setPen(Qt::NoPen);
    // The wider, fainter layer goes first. Where both overlap next to the page their opacities add
    // up to about 0.36, and the outer rim has about 0.16.
    for (int spread = 2; spread >= 1; --spread) {
        painter.setBrush(QColor(0, 0, 0, spread == 2 ? 40 : 60));
        painter.drawRoundedRect(target.adjusted(-spread, -spread, spread, spread), spread, spread);
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, *picture_);
}

PreviewRunner::PreviewRunner(QObject* parent) : QObject(parent), timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);  // a monotonic clock, as every Qt timer
    timer_->setInterval(kPreviewDelayMs);
    connect(timer_, &QTimer::timeout, this, &PreviewRunner::fire);
}

// Work already on a worker isn't stopped; it runs to its end and its result is dropped.
PreviewRunner::~PreviewRunner() { cancel(); }

// Restarting the timer merges quick changes: calls at 0 and 100 ms fire once, at 250 ms. Raising
// the generation at once makes a picture still being drawn stale right away, not only when the
// timer fires.
void PreviewRunner::restart() {
    ++generation_;
    timer_->start();
}

void PreviewRunner::cancel() {
    ++generation_;
    timer_->stop();
}

// Also true while stale work is still running, although its result won't be delivered.
bool PreviewRunner::pending() const { return timer_->isActive() || running_ > 0; }

// collect runs here, on the runner's own thread, and can read the form; the work it returns runs
// on a worker and has to carry its own data. Empty work ends the round without calling deliver.
void PreviewRunner::fire() {
    Work work = collect ? collect() : Work();
    if (!work) return;
    const quint64 generation = generation_;
    auto* watcher = new QFutureWatcher<std::optional<QByteArray>>(this);
    ++running_;
    // Connected before setFuture(), so that work finishing quickly can't be missed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        --running_;
        watcher->deleteLater();
        // A newer state asked for its own picture meanwhile: this one is stale.
        if (generation != generation_) return;
        if (deliver) deliver(watcher->result());
    });
    // The task holds only the work and not the runner, which may be gone before it ends.
    // Exceptions are caught on the worker because result() would otherwise throw them again in the
    // finished handler; a failure is delivered as no value instead.
    watcher->setFuture(Workers::run(Workers::engine, [work = std::move(work)]() -> std::optional<QByteArray> {
        try {
            return work();
        } catch (...) {
            return std::nullopt;
        }
    }));
}

// Missing bytes and bytes that don't decode both give no value, so callers have a single case to
// handle and never receive a null image.
std::optional<QImage> picture(const std::optional<QByteArray>& png) {
    if (!png) return std::nullopt;
    QImage image = QImage::fromData(*png, "PNG");
    if (image.isNull()) return std::nullopt;
    return image;
}

}  // namespace Marking
