/*
 * Shows the pages of a DisplayDocument in one scrolling column and turns pointer, wheel and key
 * events into scrolling, zooming, text selection and link following. relayout() derives the page
 * rectangles, in content pixels, from the page sizes and the scale; the scroll bars, hit-testing
 * and painting work from these. Painting draws what the image cache holds and queues the rest on a
 * worker pool, whose results come back through renderFinished() in the view's thread. A generation
 * number, raised whenever the pixels go out of date, keeps late results out of the cache. Events
 * are offered to the registered interactions before the view handles them itself.
 */
#include "display/TavoPDFView.hpp"

#include "ui/Workers.hpp"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

namespace {

constexpr double kMargin = 8;  // around and between pages, in pixels
// These bounds hold for the fitting scale as well as for a scale set by hand.
constexpr double kMinScale = 0.1;
constexpr double kMaxScale = 10.0;
// A step in and a step out cancel each other unless a bound cuts in: 9 goes in to 10, not 11.25,
// and then out to 8.
constexpr double kZoomStep = 1.25;
// The cost of a cached page is its size in bytes. At four bytes a pixel a page of 612 by 792
// pixels takes about 1.9 MB, so some 69 of them fit.
constexpr qint64 kDefaultCacheBytes = 128ll * 1024 * 1024;
constexpr int kSizesCheckMs = 50;  // how often the layout takes in page sizes read meanwhile

bool isTextInput(const QWidget* widget) {
    if (!widget) return false;
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
        qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget))
        return true;
    // A combo box takes typed text only when it is editable; a plain one leaves the letter to the
    // tools.
    if (auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->isEditable();
    return false;
}

// Lies over the viewport, outside its page filters, and lets each interaction draw in turn.
class InteractionLayer : public QWidget {
public:
    // Keeps a reference to the view's own list, not a copy, so interactions added or removed later
    // need no word to the layer. The list must therefore outlive the layer.
    InteractionLayer(QWidget* parent, const std::vector<PageInteraction*>& interactions)
        : QWidget(parent), interactions_(interactions) {
        // Clicks and moves pass through to the viewport beneath, where the view handles them.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.setClipRect(event->rect());
        p.setRenderHint(QPainter::Antialiasing);
        for (PageInteraction* interaction : interactions_) {
            // Each interaction starts from the same painter state, whatever pen, clip or transform
            // the one before it left behind.
            p.save();
            interaction->paint(p);
            p.restore();
        }
    }

private:
    const std::vector<PageInteraction*>& interactions_;
};

}  // namespace

// Offers the window's key presses to the view's tool keys before any widget sees them.
class TavoPDFView::ToolKeys : public QObject {
public:
    // The filter sits on the application, so it sees events for widgets outside this view and even
    // outside its window; offerToolKey() sorts those out.
    explicit ToolKeys(TavoPDFView* view) : QObject(view), view_(view) { qApp->installEventFilter(this); }
    ~ToolKeys() override { qApp->removeEventFilter(this); }

protected:
    // Returning true ends the key press here: the widget it was meant for does not get it.
    bool eventFilter(QObject* watched, QEvent* event) override {
        return event->type() == QEvent::KeyPress && view_->offerToolKey(watched, static_cast<QKeyEvent*>(event));
    }

private:
    TavoPDFView* view_;
};

// What the render tasks may still be asked for; a task whose page has left the view
// or whose document was replaced does nothing.
struct TavoPDFView::RenderState {
    // Guards the two fields below, which the view's thread writes and the pool's thread reads. The
    // tasks share ownership of this state, so it remains valid for a task that outlasts the view's
    // interest in it.
    std::mutex mutex;
    quint64 generation = 0;
    std::set<int> wanted;

    // Asked by a task just before it renders. A render that has already begun is not interrupted;
    // its result is dropped in renderFinished() if the generation has moved on.
    bool stillWanted(quint64 gen, int page) {
        std::lock_guard lock(mutex);
        return gen == generation && wanted.count(page) > 0;
    }
};

TavoPDFView::TavoPDFView(QWidget* parent)
    : QAbstractScrollArea(parent),
      sizesTimer_(new QTimer(this)),
      renderState_(std::make_shared<RenderState>()),
      overlay_(new InteractionLayer(this, interactions_)) {
    sizesTimer_->setInterval(kSizesCheckMs);
    connect(sizesTimer_, &QTimer::timeout, this, &TavoPDFView::pageSizesArrived);
    cache_.setMaxCost(kDefaultCacheBytes);
    pool_.setMaxThreadCount(1);  // PDFium runs one call at a time anyway
    viewport()->setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    // Always there, so fitting the width never makes the scroll bar come and go.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Interactions follow the pointer between presses (cursors, hovering).
    viewport()->setMouseTracking(true);
    overlay_->setGeometry(viewport()->geometry());
}

// The order matters: listeners are told first, then the interactions go while the view is whole,
// then the key filter and the layer, and the pool is waited for last so that no task runs past the
// view's members.
TavoPDFView::~TavoPDFView() {
    emit goingAway();
    // The features go while all of the view they use is whole, not with its children.
    while (!interactions_.empty()) {
        // Taken off the list before it is deleted, so a removeInteraction() call from its
        // destructor finds nothing left to erase. The last one added goes first.
        PageInteraction* last = interactions_.back();
        interactions_.pop_back();
        delete last;
    }
    delete toolKeys_;
    toolKeys_ = nullptr;
    delete overlay_;  // it reads the interactions, a member
    overlay_ = nullptr;
    {
        // Makes tasks that have not begun rendering do nothing, so the wait below lasts no longer
        // than the render in progress.
        std::lock_guard lock(renderState_->mutex);
        ++renderState_->generation;
        renderState_->wanted.clear();
    }
    pool_.clear();
    pool_.waitForDone();
}

// Forgets all pixels and requests of the present document. The pending keys must go too: they hold
// just page and width, so a leftover key would stop the same page of the next document from being
// requested.
void TavoPDFView::resetRendering() {
    {
        std::lock_guard lock(renderState_->mutex);
        ++renderState_->generation;
        renderState_->wanted.clear();
    }
    pool_.clear();
    pending_.clear();
    cache_.clear();
}

// Shows a document from its first page, fitted to the width. The selection is cleared while the
// old document is still in place, and the scale is worked out only after the new one is.
void TavoPDFView::setDocument(std::shared_ptr<DisplayDocument> document) {
    resetRendering();
    stale_.clear();
    clearSelection();
    document_ = std::move(document);
    // Counted before the layout reads them: sizes that arrive meanwhile are laid out later.
    const int sizesRead = document_ ? document_->pageSizesRead() : 0;
    autoScales_ = true;
    scale_ = scaleFactorForSizeToFit();
    relayout();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    // No page has this number, so setCurrentPage(0) emits its signal even when page 0 of the
    // previous document was current.
    currentPage_ = -1;
    setCurrentPage(0);
    updateCurrentPage();
    followPageSizes(sizesRead);
    viewport()->update();
}

// Keeps the timer running while the layout rests on fewer page sizes than the document has pages.
// The argument is the count taken before laying out, so a size that arrived during the layout
// makes the next tick lay out again.
void TavoPDFView::followPageSizes(int laidOut) {
    sizesLaidOut_ = laidOut;
    if (document_ && sizesLaidOut_ < document_->pageCount()) sizesTimer_->start();
    else sizesTimer_->stop();
}

// The timer stops as soon as all sizes are read, but this call still lays out the last batch. A
// tick with nothing new returns without touching the layout.
void TavoPDFView::pageSizesArrived() {
    const int read = document_ ? document_->pageSizesRead() : 0;
    if (!document_ || read == document_->pageCount()) sizesTimer_->stop();
    if (!document_ || read == sizesLaidOut_) return;
    sizesLaidOut_ = read;
    // Raised for the length of this call and put back on every way out. It is a count rather than
    // a flag because resizeEvent() raises it too and the two may nest.
    const QScopedValueRollback<int> onItsOwn(followingLayout_, followingLayout_ + 1);
    // What is at the top of the view stays there; a fitting view fits the widest page.
    const double before = scale_;
    relayoutAround(QPointF(viewport()->width() / 2.0, 0), autoScales_ ? scaleFactorForSizeToFit() : scale_);
    if (scale_ != before) emit scaleChanged(scale_);
    viewport()->update();
}

// Swaps in another version of the document while keeping the reader's place. With the same layout
// the exact scroll offset is restored; otherwise the view goes to the same page number, or to the
// last page when there are fewer.
void TavoPDFView::replaceDocument(std::shared_ptr<DisplayDocument> document) {
    if (!document_) {
        setDocument(std::move(document));
        return;
    }
    // Worked out against the old document, so it must come before the swap. Fitting goes on only
    // if the present scale really is the fitting one, to within 0.001.
    const bool keepFitting = autoScales_ && std::abs(scale_ - scaleFactorForSizeToFit()) < 0.001;
    const double oldScale = scale_;
    const int oldPage = currentPage_;
    // Both documents are needed here, so the comparison comes before the new one is moved into the
    // member.
    const bool same = DisplayDocument::sameLayout(document_.get(), document.get(), DisplayDocument::Box::Crop);
    const QPoint offset = scrollOffset();

    // Until the new version is drawn, the visible pages show the old one's pixels
    // when the layout is the same.
    stale_.clear();
    if (same) {
        // Must run before resetRendering(), which empties the cache these images are copied from.
        for (int page : visiblePages(0))
            if (const QImage* image = cache_.object(page)) stale_[page] = *image;
    }
    resetRendering();
    clearSelection();
    document_ = std::move(document);
    const int sizesRead = document_ ? document_->pageSizesRead() : 0;
    autoScales_ = keepFitting;
    scale_ = keepFitting ? scaleFactorForSizeToFit() : oldScale;
    relayout();
    if (same) {
        restoreScrollOffset(offset);
    } else {
        const int count = document_ ? document_->pageCount() : 0;
        // From page 9 of ten to a version of five pages this gives min(9, 4) = 4. With no pages it
        // gives -1, which goToPage() ignores.
        goToPage(std::min(oldPage, count - 1));
    }
    updateCurrentPage();
    followPageSizes(sizesRead);
    viewport()->update();
}

// The scale at which the widest page and a margin on either side fill the viewport: for 1000
// pixels and a page 612 wide, (1000 - 16) / 612, about 1.61. Without pages or a usable width it is
// 1.
double TavoPDFView::scaleFactorForSizeToFit() const {
    if (!document_ || document_->pageCount() == 0) return 1.0;
    double widest = 0;
    for (int i = 0; i < document_->pageCount(); ++i) widest = std::max(widest, document_->pageSize(i).width());
    if (widest <= 0) return 1.0;
    const int available = viewport()->width();
    return std::clamp((available - 2 * kMargin) / widest, kMinScale, kMaxScale);
}

// Returns false, having done nothing, when the scale is already the one asked for; resizeEvent()
// relies on this to know that it must still lay out.
bool TavoPDFView::applyScale(double scale, std::optional<QPointF> anchor) {
    if (scale == scale_) return false;
    // The page point under the anchor (the view's centre unless given) stays there.
    relayoutAround(anchor.value_or(QRectF(viewport()->rect()).center()), scale);
    emit scaleChanged(scale_);
    return true;
}

// Lays out at a new scale while the page point under `at` stays where it is in the viewport, as
// far as the scroll range allows. That point has to be read before scale_ changes, because the
// mapping uses the current scale.
void TavoPDFView::relayoutAround(const QPointF& at, double scale) {
    const int page = nearestPage(at);
    const QPointF onPage = page >= 0 ? viewportToPage(page, at) : QPointF();
    scale_ = scale;
    relayout();
    if (page >= 0) {
        // Where the point lies after the new layout, in viewport pixels. If it is now at y = 150
        // and was at 100, scrolling 50 further down brings it back.
        const QPointF now = mapping(page).toView(onPage) + pageRect(page).topLeft();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + int(std::lround(now.x() - at.x())));
        verticalScrollBar()->setValue(verticalScrollBar()->value() + int(std::lround(now.y() - at.y())));
    }
    updateCurrentPage();
}

// The page to hold on to when zooming, also for a point in a margin; -1 only when there are no
// pages. With one page ending at 800 and the next starting at 808, y = 802 is 2 from the first and
// 6 from the second, so the first is chosen.
int TavoPDFView::nearestPage(const QPointF& viewportPoint) const {
    if (pageRects_.empty()) return -1;
    const double y = viewportPoint.y() + scrollOffset().y();
    // A binary search works because the rectangles run down the column in page order. It finds the
    // first page that does not end above y, and the end when y is below the last page.
    auto it = std::lower_bound(pageRects_.begin(), pageRects_.end(), y,
                               [](const QRectF& r, double at) { return r.bottom() < at; });
    if (it == pageRects_.end()) --it;
    // In the gap above a page, the page above is as near when the point is closer to it.
    if (it != pageRects_.begin() && y < it->top() && y - std::prev(it)->bottom() < it->top() - y) --it;
    return int(it - pageRects_.begin());
}

void TavoPDFView::setScaleFactor(double scale) { setScaleFactor(scale, std::nullopt); }

// A scale set by hand ends fitting, so later resizes leave it alone. The value is clamped here,
// before applyScale() compares it with the present one.
void TavoPDFView::setScaleFactor(double scale, std::optional<QPointF> anchor) {
    autoScales_ = false;
    applyScale(std::clamp(scale, kMinScale, kMaxScale), anchor);
}

void TavoPDFView::setAutoScales(bool on) {
    autoScales_ = on;
    if (on) applyScale(scaleFactorForSizeToFit());
}

void TavoPDFView::zoomIn() { setScaleFactor(scale_ * kZoomStep); }
void TavoPDFView::zoomOut() { setScaleFactor(scale_ / kZoomStep); }

// Made anew on each call from the current scale, so a mapping kept across a change of scale would
// be out of date.
PageMapping TavoPDFView::mapping(int index) const {
    // The crop box and rotation only: the media box may need the page tree.
    if (!document_) return PageMapping(QRectF(), 0, scale_);
    return PageMapping(document_->pageBounds(index, DisplayDocument::Box::Crop), document_->pageRotation(index), scale_);
}

// Rebuilds the page rectangles from the top down, in content pixels that do not depend on
// scrolling. Two pages of 612 by 792 at scale 1 start at 8 and 808, and the content is 628 wide
// and 1608 high.
void TavoPDFView::relayout() {
    pageRects_.clear();
    double y = kMargin;
    double widest = 0;
    const int count = document_ ? document_->pageCount() : 0;
    pageRects_.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Sizes only: laying out never needs a page's boxes.
        const QSizeF size = document_->pageSize(i) * scale_;
        pageRects_.emplace_back(0, y, size.width(), size.height());
        widest = std::max(widest, size.width());
        y += size.height() + kMargin;
    }
    contentSize_ = QSizeF(widest + 2 * kMargin, count ? y : 0);
    // Content narrower than the viewport is treated as being as wide as it, which centres the
    // pages: in 1000 pixels a page 612 wide starts at 194. Narrower pages are centred under the
    // widest in the same way.
    const double contentWidth = std::max(contentSize_.width(), double(viewport()->width()));
    for (QRectF& r : pageRects_) r.moveLeft((contentWidth - r.width()) / 2);
    // Comes last because a shorter range can move the scroll position, which calls
    // scrollContentsBy() and so reads the finished rectangles.
    updateScrollBars();
}

void TavoPDFView::updateScrollBars() {
    const QSize view = viewport()->size();
    // The largest value shows the end of the content at the bottom edge: 1608 high in a viewport
    // of 600 gives 1008. Content that fits gives a range of 0. The height is rounded up so that a
    // fraction of a pixel at the end can still be reached.
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(contentSize_.height())) - view.height()));
    verticalScrollBar()->setPageStep(view.height());
    verticalScrollBar()->setSingleStep(20);
    horizontalScrollBar()->setRange(0, std::max(0, int(std::ceil(contentSize_.width())) - view.width()));
    horizontalScrollBar()->setPageStep(view.width());
    horizontalScrollBar()->setSingleStep(20);
}

QPoint TavoPDFView::scrollOffset() const {
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

void TavoPDFView::restoreScrollOffset(const QPoint& offset) {
    horizontalScrollBar()->setValue(offset.x());
    verticalScrollBar()->setValue(offset.y());
    // Setting a scroll bar to the value it already has reports no scrolling, so the current page
    // is brought up to date explicitly.
    updateCurrentPage();
}

// The page's rectangle in viewport pixels at the present scroll position; empty for an index out
// of range.
QRectF TavoPDFView::pageRect(int index) const {
    if (index < 0 || index >= int(pageRects_.size())) return {};
    return pageRects_[size_t(index)].translated(-scrollOffset());
}

// The page that holds the point, or -1 in the margins and beside a page. nearestPage() and
// textPositionAt() are the ones that settle for a page close by.
int TavoPDFView::pageAt(const QPointF& viewportPoint) const {
    const QPointF content = viewportPoint + scrollOffset();
    auto it = std::lower_bound(pageRects_.begin(), pageRects_.end(), content.y(),
                               [](const QRectF& r, double y) { return r.bottom() < y; });
    if (it != pageRects_.end() && it->contains(content)) return int(it - pageRects_.begin());
    return -1;
}

// The mapping counts from the page's own top left corner, so the corner's place in the viewport is
// taken off first. The point need not lie on the page.
QPointF TavoPDFView::viewportToPage(int index, const QPointF& viewportPoint) const {
    return mapping(index).toPage(viewportPoint - pageRect(index).topLeft());
}

QRectF TavoPDFView::pageToViewport(int index, const QRectF& rect) const {
    return mapping(index).toView(rect).translated(pageRect(index).topLeft());
}

void TavoPDFView::goToPage(int index) {
    if (!document_ || index < 0 || index >= document_->pageCount()) return;
    // Leaves half a margin above the page: one starting at 808 is scrolled to 804. The current
    // page is set afterwards because near the end of the document the range may stop short, and
    // scrolling alone would then name an earlier page.
    verticalScrollBar()->setValue(int(std::floor(pageRects_[size_t(index)].top() - kMargin / 2)));
    setCurrentPage(index);
}

void TavoPDFView::goToPoint(int index, const QPointF& pagePoint) {
    if (!document_ || index < 0 || index >= document_->pageCount()) return;
    const double y = pageRects_[size_t(index)].top() + mapping(index).toView(pagePoint).y();
    verticalScrollBar()->setValue(int(std::floor(y)));
    // The page gone to is the current one, also while the one before still shows.
    setCurrentPage(index);
}

QPointF TavoPDFView::topCentre(int index) const {
    return viewportToPage(index, QPointF(viewport()->width() / 2.0, 0));
}

void TavoPDFView::setCurrentPage(int index) {
    if (index == currentPage_) return;
    currentPage_ = index;
    emit currentPageChanged(index);
}

// The current page is the first that reaches below a line one margin under the top edge. Scrolled
// to 792, a page ending at 800 shows just its last 8 pixels and the next page is already current.
void TavoPDFView::updateCurrentPage() {
    if (pageRects_.empty()) return;
    const double top = verticalScrollBar()->value() + kMargin;
    auto it = std::lower_bound(pageRects_.begin(), pageRects_.end(), top,
                               [](const QRectF& r, double y) { return r.bottom() <= y; });
    if (it == pageRects_.end()) --it;
    setCurrentPage(int(it - pageRects_.begin()));
}

// Repaints the viewport instead of shifting its pixels, and tells the interactions, whose drawings
// and editors must follow the pages.
void TavoPDFView::scrollContentsBy(int, int) {
    updateCurrentPage();
    viewport()->update();
    for (PageInteraction* interaction : interactions_) interaction->pagesMoved();
}

// The overlay is a sibling of the viewport, not its child, so it does not follow the viewport by
// itself and has to be moved and raised with it.
bool TavoPDFView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move) {
        overlay_->setGeometry(viewport()->geometry());
        overlay_->raise();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// Null and repeated pointers are ignored, so no interaction is listed, and later deleted, twice.
// The view deletes those still listed when it is destroyed. Later ones draw over earlier ones.
void TavoPDFView::addInteraction(PageInteraction* interaction) {
    if (!interaction || std::find(interactions_.begin(), interactions_.end(), interaction) != interactions_.end()) return;
    interactions_.push_back(interaction);
    if (!toolKeys_) toolKeys_ = new ToolKeys(this);
    overlay_->raise();
    overlay_->update();
}

// Takes the interaction off the list without deleting it, so it is the caller's to delete from
// then on. The application-wide key filter goes with the last one.
void TavoPDFView::removeInteraction(PageInteraction* interaction) {
    std::erase(interactions_, interaction);
    if (interactions_.empty()) {
        delete toolKeys_;
        toolKeys_ = nullptr;
    }
    if (overlay_) overlay_->update();
}

// True when an interaction took the key. Key presses for objects that are not widgets, for other
// windows, while a modal window is open or while text is being typed are left to go their usual
// way.
bool TavoPDFView::offerToolKey(QObject* watched, QKeyEvent* event) {
    if (!watched->isWidgetType() || !isVisible()) return false;
    if (static_cast<QWidget*>(watched)->window() != window() || QApplication::activeModalWidget()) return false;
    const Qt::KeyboardModifiers blocking = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier |
                                           Qt::MetaModifier | Qt::GroupSwitchModifier;
    if (event->modifiers() & blocking) return false;
    if (isTextInput(QApplication::focusWidget())) return false;
    // Shift was refused above, so a capital here comes from Caps Lock; lowering it makes the tool
    // keys work either way.
    const QString text = event->text().toLower();
    if (text.isEmpty()) return false;
    const QChar key = text.front();
    return firstTaking([key](PageInteraction& i) { return i.toolKey(key); });
}

void TavoPDFView::resizeEvent(QResizeEvent* event) {
    const QScopedValueRollback<int> onItsOwn(followingLayout_, followingLayout_ + 1);
    QAbstractScrollArea::resizeEvent(event);
    // Fitting a new width keeps what is at the top of the view at the top.
    if (autoScales_ && applyScale(scaleFactorForSizeToFit(), QPointF(viewport()->width() / 2.0, 0))) return;
    // Needed even when the scale stays the same, as the centring of the pages and the scroll
    // ranges depend on the viewport's size.
    relayout();
}

void TavoPDFView::wheelEvent(QWheelEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) {
        // The point under the pointer stays under it.
        if (event->angleDelta().y() > 0) setScaleFactor(scale_ * kZoomStep, event->position());
        else if (event->angleDelta().y() < 0) setScaleFactor(scale_ / kZoomStep, event->position());
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

// Page numbers that touch the viewport, in order, with up to `extra` more on either side. For
// pages at 8 to 800, 808 to 1600 and 1608 to 2400, a viewport of 600 scrolled to 300 covers 300 to
// 900: pages 0 and 1, and page 2 as well with one extra.
std::vector<int> TavoPDFView::visiblePages(int extra) const {
    std::vector<int> pages;
    if (pageRects_.empty()) return pages;
    const double top = verticalScrollBar()->value();
    const double bottom = top + viewport()->height();
    auto first = std::lower_bound(pageRects_.begin(), pageRects_.end(), top,
                                  [](const QRectF& r, double y) { return r.bottom() < y; });
    int from = std::max(0, int(first - pageRects_.begin()) - extra);
    int to = from;
    while (to < int(pageRects_.size()) && pageRects_[size_t(to)].top() <= bottom) ++to;
    to = std::min(int(pageRects_.size()), to + extra);
    for (int i = from; i < to; ++i) pages.push_back(i);
    return pages;
}

// The size to render at, in device pixels: 612 by 792 at a ratio of 2 gives 1224 by 1584. At least
// one pixel each way, so a tiny page never asks for an empty image. The index must be valid.
QSize TavoPDFView::pixelSizeFor(int index) const {
    const QSizeF size = pageRects_[size_t(index)].size() * devicePixelRatioF();
    return QSize(std::max(1, int(std::lround(size.width()))), std::max(1, int(std::lround(size.height()))));
}

// An image left from another scale does not count, although painting still shows it stretched.
bool TavoPDFView::isPageRendered(int index) const {
    if (index < 0 || index >= int(pageRects_.size())) return false;
    const QImage* image = cache_.object(index);
    return image && image->size() == pixelSizeFor(index);
}

// Draws the best pixels at hand for each visible page: the cached image, else the previous
// version's, else plain white. It then asks for what is absent or of the wrong size, so a repaint
// is what sets off rendering.
void TavoPDFView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.fillRect(event->rect(), palette().color(QPalette::Mid));
    if (!document_) return;
    const QPoint offset = scrollOffset();
    std::vector<int> missing;
    for (int page : visiblePages(0)) {
        const QRectF target = pageRects_[size_t(page)].translated(-offset);
        const QImage* image = cache_.object(page);
        if (image) {
            painter.drawImage(target, *image);
        } else if (auto it = stale_.find(page); it != stale_.end()) {
            painter.drawImage(target, it->second);
        } else {
            painter.fillRect(target, Qt::white);
        }
        // After a zoom the old image has been stretched into place above and a sharp one is asked
        // for here. A page drawn from stale_ has no cached image, so it is asked for too.
        if (!image || image->size() != pixelSizeFor(page)) missing.push_back(page);
        if (!selection_.isEmpty() && selection_.range(page)) {
            QColor colour = selection_.color().value_or(palette().color(QPalette::Highlight));
            // The highlight lies over the page's pixels, so it must let the text show through.
            colour.setAlpha(selection_.color() ? 110 : 90);
            const PageMapping map = mapping(page);
            for (const QRectF& r : selection_.lineRects(*document_, page))
                painter.fillRect(map.toView(r).translated(target.topLeft()), colour);
        }
    }
    // One page beyond each edge is prepared ahead of scrolling.
    const std::vector<int> around = visiblePages(1);
    for (int page : around)
        if (!cache_.object(page) && std::find(missing.begin(), missing.end(), page) == missing.end())
            missing.push_back(page);
    {
        // Set before the tasks are queued: a task that finds its page missing from this set
        // renders nothing.
        std::lock_guard lock(renderState_->mutex);
        renderState_->wanted = std::set<int>(around.begin(), around.end());
    }
    requestRenders(missing);
}

// Queues one render for each page and size not already asked for. The generation is read once, so
// all these tasks belong to the document state of this moment.
void TavoPDFView::requestRenders(const std::vector<int>& pages) {
    quint64 generation;
    {
        std::lock_guard lock(renderState_->mutex);
        generation = renderState_->generation;
    }
    for (int page : pages) {
        const QSize pixels = pixelSizeFor(page);
        // The width is enough to tell sizes apart, since a page's height follows from it at any
        // scale.
        const auto key = std::make_pair(page, pixels.width());
        if (pending_.count(key)) continue;
        pending_.insert(key);
        // The task holds its own shares of the document and the state, so replacing the document
        // leaves a running render with the one it started on.
        std::shared_ptr<DisplayDocument> document = document_;
        std::shared_ptr<RenderState> state = renderState_;
        QPointer<TavoPDFView> self(this);
        const double ratio = devicePixelRatioF();
        Workers::start(pool_, [=] {
            QImage image;
            // When the page is no longer wanted the image stays null and is still sent back, so
            // that its pending key is removed and the page can be asked for again.
            if (state->stillWanted(generation, page)) {
                image = document->renderPage(page, pixels);
                image.setDevicePixelRatio(ratio);
            }
            // Queued to the view's thread, so the cache and the pending keys are not touched from
            // the pool.
            QMetaObject::invokeMethod(
                self.data(),
                [self, generation, page, image] {
                    if (self) self->renderFinished(generation, page, image);
                },
                Qt::QueuedConnection);
        });
    }
}

void TavoPDFView::renderFinished(quint64 generation, int index, QImage image) {
    {
        std::lock_guard lock(renderState_->mutex);
        // A result from an earlier generation is dropped whole. Its pending key needs no removal:
        // resetRendering() and redrawPage() cleared the keys when they raised the generation.
        if (generation != renderState_->generation) return;
    }
    const int width = int(std::lround(image.width()));
    for (auto it = pending_.begin(); it != pending_.end();) {
        // A null image carries no width to match, so every pending key of its page is removed.
        // Otherwise only the key of this width goes, and a request at another size stays pending.
        // The width counts device pixels, as the key does.
        if (it->first == index && (image.isNull() || it->second == width)) it = pending_.erase(it);
        else ++it;
    }
    if (image.isNull()) return;
    // Read before the image is moved from on the next line.
    const qint64 cost = image.sizeInBytes();
    cache_.insert(index, new QImage(std::move(image)), cost);
    stale_.erase(index);
    viewport()->update();
    emit pageRendered(index);
}

void TavoPDFView::setCurrentSelection(const TextSelection& selection, bool) {
    // Dragging sets the same selection again and again; a repeat neither repaints nor emits.
    if (selection == selection_) return;
    selection_ = selection;
    viewport()->update();
    emit selectionChanged();
}

void TavoPDFView::clearSelection() {
    // A drag in progress ends too, so its anchor cannot be applied to another document's text.
    dragAnchor_.reset();
    setCurrentSelection(TextSelection());
}

void TavoPDFView::scrollSelectionToVisible() { scrollToShow(selection_); }

void TavoPDFView::goToSelection(const TextSelection& selection) { scrollToShow(selection); }

// Scrolls only along a direction in which the first selected line is not fully shown, and then
// centres it: a line from 1000 to 1012 in a viewport of 600 scrolls to 1006 - 300 = 706.
void TavoPDFView::scrollToShow(const TextSelection& selection) {
    if (!document_ || selection.isEmpty()) return;
    const int page = selection.pages().front();
    if (page >= int(pageRects_.size())) return;
    const std::vector<QRectF> lines = selection.lineRects(*document_, page);
    // Stands in for the line when the selection has no rectangles: then the whole page is brought
    // into view.
    QRectF shown = pageRects_[size_t(page)];
    if (!lines.empty()) shown = mapping(page).toView(lines.front()).translated(shown.topLeft());
    const double top = verticalScrollBar()->value();
    const double bottom = top + viewport()->height();
    if (shown.top() < top || shown.bottom() > bottom)
        verticalScrollBar()->setValue(int(shown.center().y() - viewport()->height() / 2.0));
    const double left = horizontalScrollBar()->value();
    if (shown.left() < left || shown.right() > left + viewport()->width())
        horizontalScrollBar()->setValue(int(shown.center().x() - viewport()->width() / 2.0));
    // The page shown is the selection's, even when the view cannot scroll it to the top.
    setCurrentPage(page);
}

void TavoPDFView::copy() const {
    if (!document_ || selection_.isEmpty()) return;
    QApplication::clipboard()->setText(selection_.string(*document_));
}

// The text position nearest to a viewport point, also from a margin, so a drag that strays off the
// pages keeps selecting. None only without a document or pages.
std::optional<TextPosition> TavoPDFView::textPositionAt(const QPointF& viewportPoint) const {
    if (!document_ || pageRects_.empty()) return std::nullopt;
    int page = pageAt(viewportPoint);
    if (page < 0) {
        // Between or beside pages: the page whose band is nearest vertically.
        const double y = viewportPoint.y() + scrollOffset().y();
        double best = std::numeric_limits<double>::max();
        for (int i = 0; i < int(pageRects_.size()); ++i) {
            const QRectF& r = pageRects_[size_t(i)];
            const double distance = y < r.top() ? r.top() - y : y > r.bottom() ? y - r.bottom() : 0;
            // Strictly less, so in the middle of a gap the upper page wins. With pages ending at
            // 800 and starting at 808, y = 803 gives 3 against 5 and so the upper page.
            if (distance < best) {
                best = distance;
                page = i;
            }
            // Pages further down are further away still, so the search can end here.
            if (r.top() > y) break;
        }
    }
    return TextPosition{page, document_->geometry(page)->boundaryAt(viewportToPage(page, viewportPoint))};
}

void TavoPDFView::textMousePress(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    // Clears the old anchor as well, so it has to come before the new one is set.
    clearSelection();
    dragAnchor_ = textPositionAt(event->position());
    event->accept();
}

// The selection is rebuilt from the anchor to the pointer on each move, so dragging back shrinks
// it again.
void TavoPDFView::textMouseMove(QMouseEvent* event) {
    if (!dragAnchor_ || !(event->buttons() & Qt::LeftButton) || !document_)
        return QAbstractScrollArea::mouseMoveEvent(event);
    if (const auto focus = textPositionAt(event->position()))
        setCurrentSelection(TextSelection::between(*document_, *dragAnchor_, *focus));
    event->accept();
}

void TavoPDFView::textMouseRelease(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(event);
    // Ends the drag only; the selection stays.
    dragAnchor_.reset();
    event->accept();
}

void TavoPDFView::platformKeyPress(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy();
        event->accept();
        return;
    }
    if (scrollForKey(event)) return;
    QAbstractScrollArea::keyPressEvent(event);
}

bool TavoPDFView::scrollForKey(QKeyEvent* event) {
    // The keypad's Home and End carry a modifier of their own, which is ignored so that they work
    // like the others.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers != Qt::NoModifier && modifiers != Qt::ControlModifier) return false;
    switch (event->key()) {
    case Qt::Key_Home: verticalScrollBar()->triggerAction(QScrollBar::SliderToMinimum); break;
    case Qt::Key_End: verticalScrollBar()->triggerAction(QScrollBar::SliderToMaximum); break;
    default: return false;
    }
    event->accept();
    return true;
}

void TavoPDFView::setCacheLimit(qint64 bytes) { cache_.setMaxCost(bytes); }

// Draws one page again after a change to its look. Raising the generation also discards renders of
// other pages under way; with the pending keys cleared, the next paint asks for those again.
void TavoPDFView::redrawPage(int page) {
    {
        // Renders under way started before the change; they must not be shown.
        std::lock_guard lock(renderState_->mutex);
        ++renderState_->generation;
    }
    pending_.clear();
    // The old pixels stay on screen until the new ones come, which avoids a white flash.
    if (const QImage* image = cache_.object(page)) stale_[page] = *image;
    cache_.remove(page);
    viewport()->update();
}

// Does nothing when the annotation is already in the state asked for, which spares a render.
void TavoPDFView::hideAnnotation(int page, const QString& name, bool hide) {
    if (!document_ || page < 0 || page >= document_->pageCount()) return;
    if (document_->isAnnotationHidden(page, name) == hide) return;
    document_->setAnnotationHidden(page, name, hide);
    redrawPage(page);
}

std::optional<std::pair<int, QPointF>> TavoPDFView::pagePointAt(const QPointF& viewPoint) const {
    const int page = pageAt(viewPoint);
    if (page < 0) return std::nullopt;
    return std::make_pair(page, viewportToPage(page, viewPoint));
}

// A press on a link neither clears the selection nor starts a drag; it only notes the press, and
// the link is followed on release.
void TavoPDFView::platformMousePress(QMouseEvent* event) {
    pressedOnLink_ = false;
    if (event->button() == Qt::LeftButton && document_)
        if (const auto at = pagePointAt(event->position()); at && document_->linkAt(at->first, at->second)) {
            pressedOnLink_ = true;
            event->accept();
            return;
        }
    textMousePress(event);
}

void TavoPDFView::platformMouseMove(QMouseEvent* event) {
    // Moves after a press on a link are swallowed, so they select no text.
    if (!pressedOnLink_) textMouseMove(event);
}

void TavoPDFView::platformMouseRelease(QMouseEvent* event) {
    if (!pressedOnLink_ || event->button() != Qt::LeftButton || !document_) return textMouseRelease(event);
    pressedOnLink_ = false;
    const auto at = pagePointAt(event->position());
    if (!at) return;
    // Looked up again where the button is released, so sliding off the link before letting go
    // follows nothing.
    const auto link = document_->linkAt(at->first, at->second);
    if (!link) return;
    if (link->page >= 0) {
        goToPage(link->page);
        return;
    }
    // Addresses in a document open only in the browser or the e-mail program.
    const QUrl url(link->uri);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                          scheme == QLatin1String("mailto")))
        QDesktopServices::openUrl(url);
}

// Selected text made up of white space alone does not count, whereas canCopy() accepts any
// selection that is not empty.
bool TavoPDFView::hasSelectedText() const {
    return document_ && !selection_.isEmpty() && !selection_.string(*document_).trimmed().isEmpty();
}

// Scrolls by as many pixels as the point lies outside the viewport, up to 40 a call and each
// direction by itself: 15 above the top moves up 15, 200 below the bottom moves down 40. A point
// inside does nothing.
void TavoPDFView::autoscroll(const QPointF& viewPoint) {
    const QRect area = viewport()->rect();
    auto step = [](double beyond) { return int(std::clamp(beyond, -40.0, 40.0)); };
    if (viewPoint.y() < area.top()) verticalScrollBar()->setValue(verticalScrollBar()->value() + step(viewPoint.y() - area.top()));
    else if (viewPoint.y() > area.bottom())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + step(viewPoint.y() - area.bottom()));
    if (viewPoint.x() < area.left())
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + step(viewPoint.x() - area.left()));
    else if (viewPoint.x() > area.right())
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + step(viewPoint.x() - area.right()));
}

// The first interaction to take the press keeps it from the link and text handling; the move,
// release and key handlers follow the same pattern.
void TavoPDFView::mousePressEvent(QMouseEvent* event) {
    if (firstTaking([event](PageInteraction& i) { return i.mousePress(event); })) return;
    platformMousePress(event);
}

void TavoPDFView::mouseMoveEvent(QMouseEvent* event) {
    if (firstTaking([event](PageInteraction& i) { return i.mouseMove(event); })) return;
    platformMouseMove(event);
}

void TavoPDFView::mouseReleaseEvent(QMouseEvent* event) {
    if (firstTaking([event](PageInteraction& i) { return i.mouseRelease(event); })) return;
    platformMouseRelease(event);
}

void TavoPDFView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (firstTaking([event](PageInteraction& i) { return i.mouseDoubleClick(event); })) return;
    // Anything else is one more press.
    mousePressEvent(event);
}

void TavoPDFView::keyPressEvent(QKeyEvent* event) {
    if (firstTaking([event](PageInteraction& i) { return i.keyPress(event); })) return;
    platformKeyPress(event);
}

void TavoPDFView::refreshOverlay() {
    for (PageInteraction* interaction : interactions_) interaction->refresh();
}

void TavoPDFView::finishEditing(bool cancel) {
    for (PageInteraction* interaction : interactions_) interaction->finishEditing(cancel);
}

void TavoPDFView::finishFieldEditing(bool cancel) {
    for (PageInteraction* interaction : interactions_) interaction->finishFieldEditing(cancel);
}

QMenu* TavoPDFView::ownContextMenu() {
    auto* menu = new QMenu(this);
    QAction* copy = menu->addAction(QStringLiteral("Copy"));
    copy->setObjectName(QStringLiteral("copy:"));
    copy->setEnabled(canCopy());
    connect(copy, &QAction::triggered, this, &TavoPDFView::copyCommand);
    return menu;
}

// The first interaction with a menu for this point decides; otherwise the view's own is used. The
// menu passes to the caller, who deletes it.
QMenu* TavoPDFView::contextMenuAt(const QPoint& viewPoint) {
    for (PageInteraction* interaction : interactions_)
        if (QMenu* menu = interaction->contextMenuAt(viewPoint)) return menu;
    return ownContextMenu();
}

void TavoPDFView::contextMenuEvent(QContextMenuEvent* event) {
    // The menu lives until exec() returns, after the chosen action has been triggered. Without
    // this owner each right click would leave another menu behind as a child of the view.
    std::unique_ptr<QMenu> menu(contextMenuAt(event->pos()));
    menu->exec(event->globalPos());
}

bool TavoPDFView::canCut() const {
    return firstTaking([](PageInteraction& i) { return i.canCut(); });
}

bool TavoPDFView::canCopy() const {
    // Matches copyCommand(), which offers the copy to the interactions first and falls back on the
    // selected text.
    return firstTaking([](PageInteraction& i) { return i.canCopy(); }) || !selection_.isEmpty();
}

bool TavoPDFView::canPaste() const {
    return firstTaking([](PageInteraction& i) { return i.canPaste(); });
}

void TavoPDFView::copyCommand() {
    if (firstTaking([](PageInteraction& i) { return i.copy(); })) return;
    copy();
}

// Unlike copying, cutting goes to every interaction without stopping at the first, and the view
// has no cut of its own. Pasting and deleting work the same way.
void TavoPDFView::cutCommand() {
    for (PageInteraction* interaction : interactions_) interaction->cut();
}

void TavoPDFView::pasteCommand() {
    for (PageInteraction* interaction : interactions_) interaction->paste();
}

void TavoPDFView::deleteSelection() {
    for (PageInteraction* interaction : interactions_) interaction->deleteSelection();
}
