// The form builder's live preview: the engine builds the draft and renders its
// first pages in the background, a quarter of a second after the last change, and
// only the newest run's result is shown; frames over the pictures pick and move
// blocks.
#include "forms/FormPreview.hpp"

#include "display/DisplayDocument.hpp"
#include "forms/FormBuilderView.hpp"
#include "forms/FormEngine.hpp"
#include "session/CoreBridge.hpp"
#include "ui/ThemeStore.hpp"
#include "ui/Workers.hpp"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>

#include <cmath>
#include <limits>

namespace {

// Limits the work of one preview run; blocks placed on pages beyond this get no frame either.
constexpr int kMostPages = 12;
constexpr float kPreviewDpi = 110;
// How far the pointer must travel from the press, in widget units, before a click becomes a drag.
constexpr double kDragThreshold = 4;
constexpr double kBarThickness = 3;

// Blocks narrower than this, in page points, take a drop to their left or right instead of above
// or below; see dropTarget.
double narrowBelow(FormDraft::PageSize size) { return size == FormDraft::PageSize::letter ? 378 : 365.25; }

QColor accent(double alpha) {
    QColor c = ThemeStore::shared().accent();
    c.setAlphaF(float(alpha));
    return c;
}

}  // namespace

// -- The render

void FormBuilderView::scheduleRender() {
    // A newer change cancels the waiting run; its start waits again.
    ++run_;
    // Raising run_ first also outdates a build already under way, whose result applyRender then
    // drops.
    wait_->start();
}

// Everything the worker needs is copied here, so the background code never reads the builder while
// the user goes on editing. The run number travels along to tell a current result from an outdated
// one.
void FormBuilderView::startRender() {
    const quint64 run = run_;
    const FormDraft copy = draft_;
    const CoreBridge::FormEngine with = CoreBridge::formEngine();
    const auto pagePng = CoreBridge::engine().pagePng;
    ++previewBuilds_;
    QPointer<FormBuilderView> self(this);
    Workers::start(Workers::engine, [self, run, copy, with, pagePng] {
        std::vector<QImage> pages;
        std::vector<FormBlockPlacement> places;
        try {
            const QByteArray bytes = CoreBridge::buildForm(with, copy);
            const auto shown = DisplayDocument::display(bytes);
            if (shown) {
                // A longer form is cut to its first pages. With 15 pages n is 12, and the
                // placements on page indexes 12 to 14 are filtered out below.
                const int n = std::min(shown->pageCount(), kMostPages);
                for (int i = 0; i < n; ++i) {
                    // A page that fails keeps its place, so later frames stay on their pages.
                    QImage picture;
                    try {
                        picture = QImage::fromData(pagePng(bytes, uint32_t(i), kPreviewDpi), "PNG");
                    } catch (...) {
                    }
                    pages.push_back(picture);
                }
                for (const FormBlockPlacement& place : CoreBridge::formLayout(with, copy))
                    if (place.page < n) places.push_back(place);
            }
        } catch (...) {
            // A failure outside the single page pictures discards everything gathered so far, so
            // the preview shows no half-built result.
            pages.clear();
            places.clear();
        }
        // Hands the result to the application object's thread, where widgets may be touched. The
        // guarded pointer is tested only there, as the builder may have been destroyed during the
        // build.
        QMetaObject::invokeMethod(
            qApp, [self, run, pages = std::move(pages), places = std::move(places)]() mutable {
                if (self) self->applyRender(run, std::move(pages), std::move(places));
            },
            Qt::QueuedConnection);
    });
}

void FormBuilderView::applyRender(quint64 run, std::vector<QImage> pages, std::vector<FormBlockPlacement> places) {
    if (run != run_) return;  // a newer change started another run
    showPreview(std::move(pages), std::move(places));
}

// The pictures must be stored before relayout, which computes the page frames from them. Stack
// index 0 is shown when there are no pages, index 1 otherwise.
void FormBuilderView::showPreview(std::vector<QImage> pages, std::vector<FormBlockPlacement> places) {
    pages_ = std::move(pages);
    places_ = std::move(places);
    previewStack_->setCurrentIndex(pages_.empty() ? 0 : 1);
    column_->relayout();
    column_->update();
}

void FormBuilderView::setPageFrames(std::map<int, QRectF> frames) {
    if (frames == pageFrames_) return;
    pageFrames_ = std::move(frames);
}

// Converts page space, where y grows upward, to view space, where it grows downward. On a page 800
// high at scale 0.5, a block with x 100 to 300 and y 700 to 740 gets left 50, top 30, size 100 by
// 20, then grows to left 46, top 27, size 108 by 26. The result is relative to the page, so
// callers add the page frame's corner.
QRectF FormBuilderView::viewFrame(const QRectF& rect, double scale, FormDraft::PageSize size) {
    const QRectF r = rect.normalized();
    const double height = pointSize(size).height();
    const QRectF shown(r.left() * scale, (height - r.bottom()) * scale, r.width() * scale, r.height() * scale);
    // Grown after scaling, so the frame stands clear of the block at every size.
    return shown.adjusted(-4, -3, 4, 3);
}

// -- Picking and dragging

void FormBuilderView::pick(qint64 block) {
    // Block numbers come from the last rendered placements, which can be older than the draft, so
    // the number may no longer exist.
    if (block < 0 || block >= qint64(draft_.blocks.size())) return;
    select(draft_.blocks[size_t(block)].id);
}

void FormBuilderView::dragged(qint64 block, const QPointF& start, const QPointF& location) {
    // Selects the block only on the first move of a drag, while moving_ is still empty; later
    // moves just update the position.
    if (!moving_ && block >= 0 && block < qint64(draft_.blocks.size())) select(draft_.blocks[size_t(block)].id);
    moving_ = Moving{block, start, location};
    column_->update();
}

// The target index names a gap: gap i lies before block i, and gap count lies after the last
// block. Gaps block and block + 1 both touch the moved block, so dropping there changes nothing.
void FormBuilderView::dropped(qint64 block, const QPointF& at) {
    const auto target = dropTarget(at);
    moving_.reset();
    column_->update();
    const qint64 count = qint64(draft_.blocks.size());
    if (!target || target->index == block || target->index == block + 1) return;
    if (block < 0 || block >= count || target->index < 0 || target->index > count) return;
    FormDraftBlock moved = draft_.blocks[size_t(block)];
    draft_.blocks.erase(draft_.blocks.begin() + block);
    // Erasing the block shifts the later gaps down by one. Moving block 1 to gap 4 inserts at 3,
    // while moving block 3 to gap 1 inserts at 1 unchanged.
    const qint64 insertAt = target->index > block ? target->index - 1 : target->index;
    draft_.blocks.insert(draft_.blocks.begin() + insertAt, moved);
    draftChanged(true);
}

// Narrows down in steps: the page nearest in height, then the block under the pointer or else the
// nearest one, then the side of that block. Gives none if there are no page frames or the chosen
// page has no blocks. Coordinates exclude the column's margin, like the page frames.
std::optional<FormBuilderView::DropTarget> FormBuilderView::dropTarget(const QPointF& at) const {
    if (pageFrames_.empty()) return std::nullopt;
    const double x = at.x(), y = at.y();
    // Vertical distance only, and 0 inside the page's height, so a pointer left or right of a page
    // still counts as on it.
    auto distance = [y](const QRectF& r) {
        if (y < r.top()) return r.top() - y;
        if (y > r.bottom()) return y - r.bottom();
        return 0.0;
    };
    auto page = pageFrames_.begin();
    // The strict comparison keeps the upper page when the pointer is equally far from two.
    for (auto it = pageFrames_.begin(); it != pageFrames_.end(); ++it)
        if (distance(it->second) < distance(page->second)) page = it;
    const QRectF pageFrame = page->second;
    const double scale = pageFrame.width() / pointSize(draft_.pageSize).width();
    struct Candidate {
        const FormBlockPlacement* place;
        QRectF frame;
    };
    std::vector<Candidate> candidates;
    for (const FormBlockPlacement& place : places_)
        if (place.page == page->first)
            candidates.push_back({&place, viewFrame(place.rect, scale, draft_.pageSize).translated(pageFrame.topLeft())});
    if (candidates.empty()) return std::nullopt;
    const Candidate* target = nullptr;
    for (const Candidate& c : candidates)
        if (x >= c.frame.left() && x < c.frame.right() && y >= c.frame.top() && y < c.frame.bottom()) {
            target = &c;
            break;
        }
    if (!target) {
        // Outside all the blocks, the one whose centre is nearest in height is taken; horizontal
        // distance plays no part.
        double best = std::numeric_limits<double>::infinity();
        for (const Candidate& c : candidates)
            if (const double d = std::abs(c.frame.center().y() - y); d < best) {
                best = d;
                target = &c;
            }
    }
    const QRectF f = target->frame;
    DropTarget result;
    // Tests the width in page points, not the scaled frame, so the choice doesn't change with the
    // size of the panel. For narrow block 2, a pointer right of its centre gives gap 3 with an
    // upright bar along the right edge; otherwise gap 2 with the bar on the left.
    if (std::abs(target->place->rect.width()) < narrowBelow(draft_.pageSize)) {
        const bool after = x > f.center().x();
        result.index = target->place->block + (after ? 1 : 0);
        result.line = QRectF(after ? f.right() : f.left() - kBarThickness, f.top(), kBarThickness, f.height());
    } else {
        const bool after = y > f.center().y();
        result.index = target->place->block + (after ? 1 : 0);
        // The bar lies just outside the frame: it starts at the bottom edge or ends at the top
        // edge, so it doesn't cover the block.
        result.line = QRectF(f.left(), after ? f.bottom() : f.top() - kBarThickness, f.width(), kBarThickness);
    }
    return result;
}

// -- The page column

FormPreviewColumn::FormPreviewColumn(FormBuilderView* builder) : builder_(builder) {
    // Without tracking, move events arrive only while a button is held, and the tooltip for
    // hovering in mouseMoveEvent would not appear.
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("Preview"));
    setAccessibleDescription(QStringLiteral("The form's pages as they will be made"));
}

QSize FormPreviewColumn::sizeHint() const { return QSize(400, minimumHeight()); }

void FormPreviewColumn::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

// Stacks the pages at the full available width and passes their frames to the builder, where
// painting, hit testing and dropTarget read them. The frames start at (0, 0) without the margin;
// painting shifts by it and the mouse handlers subtract it.
void FormPreviewColumn::relayout() {
    const QSizeF paper = pointSize(builder_->draft().pageSize);
    // At least 1, so a very narrow widget gives no zero or negative page width and the scales
    // derived from it stay positive.
    const double w = std::max(1, width() - 2 * kMargin);
    std::map<int, QRectF> frames;
    double y = 0;
    for (size_t i = 0; i < builder_->pages().size(); ++i) {
        const QImage& picture = builder_->pages()[i];
        // A page without a picture takes the paper's proportions, so its blocks still have a frame
        // to lie in.
        const double aspect = picture.isNull() ? paper.height() / paper.width()
                                               : double(picture.height()) / std::max(1, picture.width());
        const double h = w * aspect;
        frames[int(i)] = QRectF(0, y, w, h);
        y += h + kGap;
    }
    // The loop adds a gap after each page, so the last one is taken off again before both margins
    // are added.
    setMinimumHeight(int(std::ceil(y - (frames.empty() ? 0 : kGap))) + 2 * kMargin);
    builder_->setPageFrames(std::move(frames));
}

std::optional<qint64> FormPreviewColumn::blockAt(const QPointF& at) const {
    const auto& frames = builder_->pageFrames();
    const FormDraft::PageSize size = builder_->draft().pageSize;
    const double paperWidth = pointSize(size).width();
    // Later frames lie on top.
    const auto& places = builder_->places();
    for (auto it = places.rbegin(); it != places.rend(); ++it) {
        const auto page = frames.find(int(it->page));
        // Placements whose page has no frame can't be hit.
        if (page == frames.end()) continue;
        const QRectF f = FormBuilderView::viewFrame(it->rect, page->second.width() / paperWidth, size)
                             .translated(page->second.topLeft());
        if (f.contains(at)) return it->block;
    }
    return std::nullopt;
}

// Paints from back to front: for each page its shadow, paper, picture and block marks, then over
// all pages the dragged block's ghost and the drop bar.
void FormPreviewColumn::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(kMargin, kMargin);
    const FormDraft& draft = builder_->draft();
    const double paperWidth = pointSize(draft.pageSize).width();
    const auto selected = builder_->selectedIndex();
    const auto& moving = builder_->moving();
    for (const auto& [index, frame] : builder_->pageFrames()) {
        // The two translucent fills overlap, which makes the shadow darker close to the page and
        // lighter at its outer edge.
        for (int spread = 2; spread >= 1; --spread)
            p.fillRect(frame.adjusted(-spread, -spread, spread, spread), QColor(0, 0, 0, 28));
        p.fillRect(frame, Qt::white);
        // Indexing is valid because relayout makes one frame per picture, and showPreview calls it
        // whenever the pictures are replaced.
        const QImage& picture = builder_->pages()[size_t(index)];
        if (!picture.isNull()) p.drawImage(frame, picture);
        const double scale = frame.width() / paperWidth;
        for (const FormBlockPlacement& place : builder_->places()) {
            if (place.page != index) continue;
            const QRectF f = FormBuilderView::viewFrame(place.rect, scale, draft.pageSize).translated(frame.topLeft());
            if (moving && moving->block == place.block) p.fillRect(f, accent(0.12));
            if (selected && *selected == place.block) {
                p.setPen(QPen(accent(0.9), 1.5));
                p.setBrush(Qt::NoBrush);
                // Half the pen's width of 1.5 is taken off on each side, so the outline stays
                // inside the block's frame.
                p.drawRect(f.adjusted(0.75, 0.75, -0.75, -0.75));
            }
        }
    }
    if (!moving) return;
    const auto& places = builder_->places();
    // If a block has several placements, only the first one is drawn as the ghost.
    auto place = std::find_if(places.begin(), places.end(),
                              [&moving](const FormBlockPlacement& pl) { return pl.block == moving->block; });
    if (place == places.end()) return;
    const auto page = builder_->pageFrames().find(int(place->page));
    if (page == builder_->pageFrames().end()) return;
    // The ghost is shifted by the pointer's travel since the press, so it keeps the spot where it
    // was grabbed under the pointer.
    const QRectF ghost = FormBuilderView::viewFrame(place->rect, page->second.width() / paperWidth, draft.pageSize)
                             .translated(page->second.topLeft() + (moving->location - moving->start));
    QPainterPath rounded;
    rounded.addRoundedRect(ghost.adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
    p.fillPath(rounded, accent(0.15));
    p.strokePath(rounded, QPen(accent(1), 1.5));
    const auto target = builder_->dropTarget(moving->location);
    // The same test as in dropped: no bar is shown where letting go would leave the block in
    // place.
    if (target && target->index != moving->block && target->index != moving->block + 1) {
        QPainterPath bar;
        const double radius = std::min(target->line.width(), target->line.height()) / 2;
        bar.addRoundedRect(target->line, radius, radius);
        p.fillPath(bar, accent(1));
    }
}

void FormPreviewColumn::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPointF at = event->position() - QPointF(kMargin, kMargin);
    // Remembers the block under the press, if there is one. Neither picking nor dragging happens
    // until a later move or release, and a press on empty paper leads to neither.
    pressed_ = blockAt(at);
    pressPoint_ = at;
    dragging_ = false;
}

void FormPreviewColumn::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = event->position() - QPointF(kMargin, kMargin);
    if (!(event->buttons() & Qt::LeftButton) || !pressed_) {
        // Runs when no block is held; an empty text removes the tooltip again once the pointer
        // leaves a block.
        setToolTip(blockAt(at) ? QStringLiteral("Click to edit; drag to move it") : QString());
        return;
    }
    // The distance is measured from the press, not from the last move: 3 across and 4 down makes 5
    // and starts a drag. Once started, coming back near the press point doesn't end it.
    if (!dragging_ && QLineF(at, pressPoint_).length() < kDragThreshold) return;
    dragging_ = true;
    builder_->dragged(*pressed_, pressPoint_, at);
}

void FormPreviewColumn::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) return;
    const QPointF at = event->position() - QPointF(kMargin, kMargin);
    // The block number is copied out before pressed_ is cleared, as the drop or pick below still
    // needs it.
    const qint64 block = *pressed_;
    pressed_.reset();
    if (dragging_) builder_->dropped(block, at);
    else builder_->pick(block);
    dragging_ = false;
}
