/*
 * A bar that shows either the progress of a running text recognition or an offer to recognize
 * scanned pages. refresh() works out the whole state anew from RecognitionModel; the constructor
 * calls it once, and afterwards the model's signals do. The buttons change nothing here
 * themselves: they call the model, and the bar follows when its signals come back. The size hint
 * and the painting share the same outer margin and widest size.
 */
#include "tools/RecognitionBanner.hpp"

#include "session/DocumentViewModel.hpp"
#include "tools/RecognitionModel.hpp"
#include "ui/Symbols.hpp"
#include "ui/ThemeStore.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <numeric>

namespace {

// Includes the outer margin on both sides, so the drawn bar is at most 620 - 2 × 10 = 600 wide.
constexpr int kMaxWidth = 620;
constexpr int kOuterMargin = 10;
constexpr double kCornerRadius = 8;

QHBoxLayout* rowLayout(QWidget* row) {
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    return layout;
}

}  // namespace

// The model may be null, so each use of it is guarded and the bar then stays hidden. The two rows
// start without a parent and get this widget as theirs when they are added to the outer layout.
RecognitionBanner::RecognitionBanner(DocumentViewModel* model, QWidget* parent)
    : QWidget(parent), model_(model), progressRow_(new QWidget), offerRow_(new QWidget) {
    setMaximumWidth(kMaxWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* outer = new QHBoxLayout(this);
    // The bar is drawn inside these margins; within it, 12 across and 8 down.
    outer->setContentsMargins(kOuterMargin + 12, kOuterMargin + 8, kOuterMargin + 12, kOuterMargin + 8);
    outer->addWidget(progressRow_);
    outer->addWidget(offerRow_);

    auto* progress = rowLayout(progressRow_);
    bar_ = new QProgressBar;
    bar_->setFixedWidth(140);
    bar_->setTextVisible(false);
    progressLabel_ = new QLabel;
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    progress->addWidget(bar_);
    progress->addWidget(progressLabel_);
    progress->addSpacing(12);
    progress->addStretch();
    progress->addWidget(cancel_);

    auto* offer = rowLayout(offerRow_);
    auto* symbol = new QLabel;
    symbol->setPixmap(symbolIcon("text.viewfinder").pixmap(16, 16, QIcon::Disabled));
    message_ = new QLabel;
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);  // a second line rather than a cut sentence
    recognize_ = new QPushButton(QStringLiteral("Recognize Text"));
    hide_ = new QToolButton;
    hide_->setIcon(symbolIcon("xmark"));
    hide_->setAutoRaise(true);
    hide_->setToolTip(QStringLiteral("Hide"));
    offer->addWidget(symbol);
    offer->addWidget(message_, 1);
    offer->addSpacing(12);
    offer->addWidget(recognize_);
    offer->addWidget(hide_);

    setFont(ThemeStore::shared().font(12.5));
    connect(&ThemeStore::shared(), &ThemeStore::changed, this, [this] { setFont(ThemeStore::shared().font(12.5)); });

    connect(cancel_, &QPushButton::clicked, this, [this] {
        // This only sets a flag that is read between pages, so the progress row stays until the
        // page in hand is finished.
        if (model_) model_->feature<RecognitionModel>().cancelRecognition();
    });
    connect(recognize_, &QPushButton::clicked, this, [this] {
        if (!model_) return;
        // Asks for all pages, 0 to pageCount - 1, and not just the ones found, because the look
        // for scans stops after 200 pages; the model itself leaves out pages that have text or are
        // blank. A negative count is raised to 0 before it becomes an unsigned size.
        std::vector<int> every(size_t(std::max(0, model_->pageCount())));
        std::iota(every.begin(), every.end(), 0);
        model_->feature<RecognitionModel>().startRecognition(every);
    });
    connect(hide_, &QToolButton::clicked, this, [this] {
        if (model_) model_->feature<RecognitionModel>().dismissScanBanner();
    });
    if (model) {
        RecognitionModel& recognition = model->feature<RecognitionModel>();
        connect(&recognition, &RecognitionModel::recognitionChanged, this, &RecognitionBanner::refresh);
        connect(&recognition, &RecognitionModel::pagesWithoutTextChanged, this, &RecognitionBanner::refresh);
        connect(&recognition, &RecognitionModel::scanBannerDismissedChanged, this, &RecognitionBanner::refresh);
        connect(model, &DocumentViewModel::pageCountChanged, this, &RecognitionBanner::refresh);
    }
    refresh();
}

// `first` counts from 0, so 4 reads "Page 5". The whole-document case comes first: a single
// scanned page in a one-page document is "This document", not "Page 1". As the look covers 200
// pages, a fully scanned document of 300 reads "200 pages are scans".
QString RecognitionBanner::message(int n, int first, int pageCount) {
    if (n >= pageCount) return QStringLiteral("This document is scanned, so its text can't be selected or searched yet.");
    if (n == 1)
        return QStringLiteral("Page %1 is a scan, so its text can't be selected or searched yet.").arg(first + 1);
    return QStringLiteral("%1 pages are scans, so their text can't be selected or searched yet.").arg(n);
}

bool RecognitionBanner::shown() const {
    if (!model_) return false;
    const RecognitionModel& recognition = model_->feature<RecognitionModel>();
    // Hiding the banner silences only the offer; a run started afterwards still shows its
    // progress.
    return recognition.recognition() ||
           (!recognition.pagesWithoutText().empty() && !recognition.scanBannerDismissed());
}

void RecognitionBanner::refresh() {
    const bool progress = model_ && model_->feature<RecognitionModel>().recognition();
    progressRow_->setVisible(progress);
    offerRow_->setVisible(!progress && shown());
    if (progress) {
        const RecognitionProgress run = *model_->feature<RecognitionModel>().recognition();
        // A range of 0 to 0 would turn the bar into Qt's busy indicator, hence at least 1.
        bar_->setRange(0, std::max(run.total, 1));
        bar_->setValue(run.done);
        // Names the page being worked on: 0 done of 3 reads "1 of 3". After the last page, done +
        // 1 would be 4, so it is held at 3.
        progressLabel_->setText(
            QStringLiteral("Recognizing text… %1 of %2").arg(std::min(run.done + 1, run.total)).arg(run.total));
    } else if (shown()) {
        const std::vector<int>& pages = model_->feature<RecognitionModel>().pagesWithoutText();
        // front() needs a page to be there: with no run going, shown() is true only when the list
        // is not empty.
        message_->setText(message(int(pages.size()), pages.front(), model_->pageCount()));
    }
    setVisible(shown());
    QWidget::update();
}

QSize RecognitionBanner::sizeHint() const {
    const QSize hint = QWidget::sizeHint();
    // isVisibleTo() tells whether the row would show along with the bar, so the answer holds while
    // the bar itself is still hidden.
    if (!offerRow_->isVisibleTo(this)) return hint;
    // As wide as the sentence needs on one line, up to the widest the bar gets;
    // then as high as the wrapped sentence needs.
    const int oneLine = hint.width() - message_->sizeHint().width() +
                        message_->fontMetrics().horizontalAdvance(message_->text()) + 2;
    // With a hint of 500, of which the label takes 200, and a sentence 380 wide, one line needs
    // 500 - 200 + 380 + 2 = 682; that is cut to 620 and the sentence wraps.
    const int width = std::min(oneLine, kMaxWidth);
    return QSize(width, std::max(hint.height(), heightForWidth(width)));
}

void RecognitionBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The extra half pixel puts the middle of the 1-wide outline on pixel centres: at a width of
    // 620 it runs from 10.5 to 609.5 and so covers whole pixels.
    const QRectF bar = QRectF(rect()).adjusted(kOuterMargin + 0.5, kOuterMargin + 0.5, -kOuterMargin - 0.5,
                                               -kOuterMargin - 0.5);
    QPainterPath shape;
    shape.addRoundedRect(bar, kCornerRadius, kCornerRadius);
    painter.fillPath(shape, palette().color(QPalette::Window));
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawPath(shape);
}
