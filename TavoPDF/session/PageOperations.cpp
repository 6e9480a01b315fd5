// Page operations of the session model: each change is one edit of kind Pages.
#include "display/PageTree.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "ui/Workers.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QScopedValueRollback>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <optional>
#include <utility>

namespace {

int pageCountOf(const QByteArray& bytes) {
    auto pdf = DisplayDocument::display(bytes);
    return pdf ? pdf->pageCount() : 0;
}

// The pages an insertion made, with the identities they were given when it was asked
// for when it made as many as planned.
void insertedPages(PageMap& pages, int at, int count, const PageIds& planned) {
    if (count == int(planned.size())) pages.inserted(at, planned);
    else pages.inserted(at, count);
}

std::vector<qint64> widened(const std::vector<int>& pages) { return {pages.begin(), pages.end()}; }

// Runs `work` on a worker (a long document takes a while to cut: the window keeps
// answering meanwhile); its result or failure lands on the main thread while the
// model is still there.
template <class Result>
void onWorker(DocumentViewModel* model, std::function<Result()> work,
              std::function<void(const Result&, std::exception_ptr)> landed) {
    using Outcome = std::pair<Result, std::exception_ptr>;
    Workers::run(Workers::engine, [work = std::move(work)]() -> Outcome {
        try {
            return {work(), nullptr};
        } catch (...) {
            return {Result{}, std::current_exception()};
        }
    }).then(qApp, [self = QPointer<DocumentViewModel>(model), landed = std::move(landed)](const Outcome& outcome) {
        if (self) landed(outcome.first, outcome.second);
    });
}

// Where the pages of a move go among the pages `pages` finds them in: before the
// first anchor still there (or at the end); and where the moved pages then stand.
struct Moved {
    std::vector<int> order;
    std::set<int> positions;
};

Moved moved(const PageMap& pages, const std::vector<int>& chosen, const std::vector<int>& anchors) {
    const std::vector<int> movedNow = pages(chosen);
    const std::set<int> movedSet(movedNow.begin(), movedNow.end());
    std::optional<int> anchor;
    for (int a : anchors)
        if ((anchor = pages.find(a))) break;
    Moved result;
    for (int i = 0; i < pages.count(); ++i) {
        if (anchor && i == *anchor) result.order.insert(result.order.end(), movedNow.begin(), movedNow.end());
        if (!movedSet.count(i)) result.order.push_back(i);
    }
    if (!anchor) result.order.insert(result.order.end(), movedNow.begin(), movedNow.end());
    for (int i = 0; i < int(result.order.size()); ++i)
        if (movedSet.count(result.order[size_t(i)])) result.positions.insert(i);
    return result;
}

int countOf(const DocumentViewModel::PagePlan& plan, int otherwise) {
    return plan.pages ? int(plan.pages->size()) : otherwise;
}

}  // namespace

std::vector<int> DocumentViewModel::targetPages() const { return planAsItStands().targets(); }

void DocumentViewModel::goToPage(int index) {
    if (!shown_ || index < 0 || index >= shown_->pageCount()) return;
    emit pageRequested(index);
}

void DocumentViewModel::rotatePages(bool clockwise) {
    const PagePlan plan = plannedPages();
    const std::vector<int> pages = plan.targets();
    queueEdit(
        clockwise ? QStringLiteral("Rotate Clockwise") : QStringLiteral("Rotate Counterclockwise"), EditKind::Pages,
        plan.pages,
        [pages, clockwise](const QByteArray& pdf, PageMap& now) {
            const QByteArray rotated =
                CoreBridge::engine().rotatePages(pdf, CoreBridge::coreIndices(widened(now(pages))), clockwise);
            now.turned();
            return rotated;
        },
        {}, {}, plan);
}

void DocumentViewModel::insertBlankPage() {
    const PagePlan plan = plannedPages();
    const int after = plan.targets().back();
    const quint64 chosen =
        plan.pages && after >= 0 && after < int(plan.pages->size()) ? (*plan.pages)[size_t(after)] : 0;
    // The size of the page chosen, as shown or as asked for; Letter without a window.
    // A page of a file still on its way is measured when the change's turn comes.
    std::optional<QSizeF> size = QSizeF(612, 792);
    if (viewport_ && shown_) {
        const std::optional<int> shownIndex =
            plan.pages ? PageMap(plan.pages, shownPages_).find(after) : std::optional<int>(after);
        const auto planned = plannedBlankSizes_.find(chosen);
        if (planned != plannedBlankSizes_.end()) size = planned->second;
        else if (shownIndex && *shownIndex >= 0 && *shownIndex < shown_->pageCount())
            size = shown_->pageBounds(*shownIndex, DisplayDocument::Box::Media).size();
        else size.reset();
    }
    // The new page has its identity from now on: what is asked next may name it.
    const quint64 id = PageMap::fresh(1)->front();
    std::optional<PagePlan> leaves;
    if (plan.pages) {
        PageMap pages(nullptr, plan.pages);
        pages.inserted(after + 1, PageIds{id});
        leaves = PagePlan{pages.after(int(plan.pages->size()) + 1), {after + 1}, after + 1};
        if (size) plannedBlankSizes_[id] = *size;
    }
    // After the page chosen, wherever the changes before this one leave it.
    auto at = std::make_shared<int>(after + 1);
    queueEdit(
        QStringLiteral("Insert Blank Page"), EditKind::Pages, plan.pages,
        [after, at, size, id](const QByteArray& pdf, PageMap& pages) {
            const int chosenNow = pages(after);
            *at = chosenNow + 1;
            QSizeF made(612, 792);
            if (size) made = *size;
            else if (const auto now = DisplayDocument::display(pdf); now && chosenNow < now->pageCount())
                made = now->pageBounds(chosenNow, DisplayDocument::Box::Media).size();
            const QByteArray result = CoreBridge::engine().insertBlankPage(pdf, CoreBridge::coreIndex(*at),
                                                                           float(made.width()), float(made.height()));
            pages.inserted(*at, PageIds{id});
            return result;
        },
        {}, whenApplied([this, at] { leave({*at}, *at); }), std::move(leaves));
}

void DocumentViewModel::deletePages() {
    const PagePlan plan = plannedPages();
    const std::vector<int> pages = plan.targets();
    const int count = countOf(plan, pageCount_);
    if (int(pages.size()) >= count) {
        presentError(QStringLiteral("A document needs at least one page."));
        return;
    }
    const QString name = pages.size() == 1 ? QStringLiteral("Delete Page") : QStringLiteral("Delete Pages");
    // The page that takes the first deleted one's place.
    std::optional<PagePlan> leaves;
    if (plan.pages) {
        PageMap left(nullptr, plan.pages);
        left.removed(pages);
        const int shown = std::min(count - int(pages.size()) - 1, pages.front());
        leaves = PagePlan{left.after(count - int(pages.size())), {shown}, shown};
    }
    auto first = std::make_shared<int>(pages.front());
    queueEdit(
        name, EditKind::Pages, plan.pages,
        [pages, first](const QByteArray& pdf, PageMap& now) {
            const std::vector<int> chosen = now(pages);
            *first = *std::min_element(chosen.begin(), chosen.end());
            const QByteArray made = CoreBridge::engine().deletePages(pdf, CoreBridge::coreIndices(widened(chosen)));
            now.removed(chosen);
            return made;
        },
        {}, whenApplied([this, first] {
            const int shown = std::min(pageCount_ - 1, *first);
            leave({shown}, shown);
        }),
        std::move(leaves));
}

void DocumentViewModel::insertPages(const QString& filePath) {
    // After the last target page of the pages as they will be.
    const PagePlan plan = plannedPages();
    insertPages(QStringList{filePath}, qint64(plan.targets().back()) + 1, plan.pages);
}

void DocumentViewModel::insertPages(const QStringList& filePaths, qint64 at) {
    insertPages(filePaths, at, pagesShown());
}

void DocumentViewModel::insertPages(const QStringList& filePaths, qint64 at, std::shared_ptr<const PageIds> namedIn) {
    // One asked for before this one goes first.
    queueWaitingInsert();
    QList<QByteArray> files;
    for (const QString& path : filePaths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            presentError(QStringLiteral("Couldn't read ") + QFileInfo(path).fileName() + QStringLiteral("."));
            return;
        }
        files.append(file.readAll());
    }
    if (files.isEmpty()) return;
    const int asked = int(std::clamp<qint64>(at, 0, namedIn ? int(namedIn->size()) : pageCount_));
    // Its pages have identities from now on, so that what is asked next may name
    // them: as many as the files' page trees say, read without waiting for PDFium.
    int planned = 0;
    QList<QByteArray> uncounted;
    for (const QByteArray& file : files) {
        if (const std::optional<int> count = PageTree::pageCount(file)) planned += *count;
        else uncounted.append(file);
    }
    if (uncounted.isEmpty()) return queueInsert(std::move(files), asked, std::move(namedIn), planned);
    // A file whose cross-references must be rebuilt is counted on a worker; the insert
    // is queued once it is, or as soon as anything else is asked.
    commitPendingInput();
    if (!document_ || !mayEdit(EditKind::Pages)) return;
    QFuture<int> pages = Workers::run(Workers::reading, [uncounted, planned] {
        int count = planned;
        for (const QByteArray& file : uncounted)
            count += PageTree::pageCount(file, PageTree::Rebuild::allowed).value_or(0);
        return count;
    });
    const quint64 serial = ++insertsAsked_;
    askedInsert_ = AskedInsert{serial, std::move(files), asked, std::move(namedIn), pages};
    pages.then(qApp, [self = QPointer<DocumentViewModel>(this), serial](int) {
        if (self && self->askedInsert_ && self->askedInsert_->serial == serial) self->queueWaitingInsert();
    });
    emit insertWaitingChanged();
}

void DocumentViewModel::queueWaitingInsert() {
    if (!askedInsert_) return;
    AskedInsert asked = std::move(*askedInsert_);
    askedInsert_.reset();
    const int planned = asked.pages.result();
    {
        const QScopedValueRollback<bool> queueing(queueingWaitingInsert_, true);
        queueInsert(std::move(asked.files), asked.at, std::move(asked.namedIn), planned);
    }
    emit insertWaitingChanged();
}

void DocumentViewModel::queueInsert(QList<QByteArray> files, int asked, std::shared_ptr<const PageIds> namedIn,
                                    int planned) {
    const std::shared_ptr<const PageIds> ids = PageMap::fresh(planned);
    std::optional<PagePlan> leaves;
    const PagePlan plan = plannedPages();
    if (plan.pages && planned > 0) {
        const std::optional<int> before =
            asked == 0 ? std::optional<int>(-1) : PageMap(namedIn, plan.pages).find(asked - 1);
        if (before) {
            PageMap pages(nullptr, plan.pages);
            pages.inserted(*before + 1, *ids);
            std::set<int> chosen;
            for (int i = *before + 1; i <= *before + planned; ++i) chosen.insert(i);
            leaves = PagePlan{pages.after(int(plan.pages->size()) + planned), std::move(chosen), *before + 1};
        }
    }
    struct Inserted {
        int at = 0;
        int count = 0;
    };
    auto inserted = std::make_shared<Inserted>();
    queueEdit(
        QStringLiteral("Insert Pages"), EditKind::Pages, std::move(namedIn),
        [asked, files = std::move(files), inserted, ids](const QByteArray& pdf, PageMap& pages) {
            // After the page the place followed, wherever it is by now; the start stays the start.
            inserted->at = asked == 0 ? 0 : pages(asked - 1) + 1;
            QByteArray bytes = pdf;
            qint64 index = inserted->at;
            const int before = pageCountOf(bytes);
            for (const QByteArray& other : files) {
                const uint32_t coreAt = CoreBridge::coreIndex(index);
                const int countBefore = pageCountOf(bytes);
                bytes = CoreBridge::engine().insertPagesFrom(bytes, other, coreAt);
                index += pageCountOf(bytes) - countBefore;
            }
            inserted->count = pageCountOf(bytes) - before;
            insertedPages(pages, inserted->at, inserted->count, *ids);
            return bytes;
        },
        {}, whenApplied([this, inserted] {
            std::set<int> chosen;
            for (int i = inserted->at; i < inserted->at + inserted->count; ++i) chosen.insert(i);
            leave(std::move(chosen), inserted->at);
        }),
        std::move(leaves));
}

void DocumentViewModel::movePages(const std::set<int>& positions, int destination) {
    // Unchanged as the window shows the pages: nothing to do.
    std::vector<int> shownOrder, rest;
    for (int i = 0; i < pageCount_; ++i) (positions.count(i) ? shownOrder : rest).push_back(i);
    if (shownOrder.empty()) return;
    {
        const auto split = std::count_if(rest.begin(), rest.end(), [&](int i) { return i < destination; });
        std::vector<int> order(rest.begin(), rest.begin() + split);
        order.insert(order.end(), shownOrder.begin(), shownOrder.end());
        order.insert(order.end(), rest.begin() + split, rest.end());
        bool unchanged = true;
        for (int i = 0; i < int(order.size()); ++i) unchanged = unchanged && order[size_t(i)] == i;
        if (unchanged) return;
    }
    const QString name = positions.size() == 1 ? QStringLiteral("Move Page") : QStringLiteral("Move Pages");
    // The pages go before the first page after the destination that stays where it
    // is (or to the end), as they stand when the change's turn comes.
    std::vector<int> anchors;
    for (int i = std::max(0, destination); i < pageCount_; ++i)
        if (!positions.count(i)) anchors.push_back(i);
    // Where they will stand among the pages there will be, for what is asked next.
    std::optional<PagePlan> leaves;
    const PagePlan plan = plannedPages();
    if (plan.pages) {
        try {
            PageMap pages(pagesShown(), plan.pages);
            const Moved planned = moved(pages, shownOrder, anchors);
            pages.reordered(planned.order);
            if (!planned.positions.empty())
                leaves = PagePlan{pages.after(int(plan.pages->size())), planned.positions, *planned.positions.begin()};
        } catch (const PageGone&) {
            // A page to move goes before its turn: the move will be refused then.
        }
    }
    auto selection = std::make_shared<std::set<int>>();
    queueEdit(
        name, EditKind::Pages, pagesShown(),
        [chosen = shownOrder, anchors, selection](const QByteArray& pdf, PageMap& pages) {
            const Moved now = moved(pages, chosen, anchors);
            *selection = now.positions;
            const QByteArray made = CoreBridge::engine().reorderPages(pdf, CoreBridge::coreIndices(widened(now.order)));
            pages.reordered(now.order);
            return made;
        },
        {}, whenApplied([this, selection] {
            if (!selection->empty()) leave(*selection, *selection->begin());
        }),
        std::move(leaves));
}

void DocumentViewModel::extractPages() {
    if (!document_) return;
    // The pages chosen now, before any prompt, found once the changes asked for
    // before have landed.
    const PagePlan plan = plannedPages();
    if (!mayEdit(EditKind::Pages)) return;
    afterEdits([this, pages = plan.targets(), shown = plan.pages] {
        if (!document_) return;
        std::function<void(const QByteArray&, std::exception_ptr)> landed = [this](const QByteArray& extracted,
                                                                                   std::exception_ptr failure) {
            if (failure) presentError(QStringLiteral("Couldn't extract the pages. ") + CoreBridge::describe(failure));
            else openNewDocument(extracted);
        };
        std::vector<int> now;
        try {
            now = PageMap(shown, document_->pageIds())(pages);
        } catch (...) {
            return landed({}, std::current_exception());
        }
        onWorker<QByteArray>(
            this,
            [bytes = document_->data(), extract = CoreBridge::engine().extractPages, now] {
                return extract(bytes, CoreBridge::coreIndices(widened(now)));
            },
            std::move(landed));
    });
}

void DocumentViewModel::splitParts(qint64 pagesPerPart, Parts done) {
    if (!document_ || !mayEdit(EditKind::Pages)) return done({}, nullptr);
    uint32_t every = 0;
    try {
        every = CoreBridge::coreIndex(pagesPerPart);
    } catch (...) {
        return done({}, std::current_exception());
    }
    // The document as the changes asked for before leave it.
    afterEdits([this, every, done = std::move(done)] {
        if (!document_) return done({}, nullptr);
        onWorker<QList<QByteArray>>(
            this, [bytes = document_->data(), splitEvery = CoreBridge::engine().splitEvery,
                   every] { return splitEvery(bytes, every); },
            done);
    });
}

void DocumentViewModel::appendComposition(const QByteArray& composed, const QString& actionName) {
    // Its pages follow the last page there will be and have identities from now on.
    const int planned = PageTree::pageCount(composed).value_or(0);
    const std::shared_ptr<const PageIds> ids = PageMap::fresh(planned);
    std::optional<PagePlan> leaves;
    if (const PagePlan plan = plannedPages(); plan.pages && planned > 0) {
        const int first = int(plan.pages->size());
        PageMap pages(nullptr, plan.pages);
        pages.inserted(first, *ids);
        // The first of them is shown; a selection of fewer than two pages follows it.
        leaves = PagePlan{pages.after(first + planned), plan.selected.size() < 2 ? std::set<int>{first} : plan.selected,
                          first};
    }
    // After the last page as it is by the change's turn.
    auto at = std::make_shared<int>(0);
    queueEdit(
        actionName, EditKind::Pages, nullptr,
        [composed, at, ids](const QByteArray& pdf, PageMap& pages) {
            *at = pageCountOf(pdf);
            const QByteArray made = CoreBridge::engine().insertPagesFrom(pdf, composed, CoreBridge::coreIndex(*at));
            insertedPages(pages, *at, pageCountOf(made) - *at, *ids);
            return made;
        },
        {}, whenApplied([this, at] {
            if (!keptUsersChoice()) goToPage(*at);
        }),
        std::move(leaves));
}
