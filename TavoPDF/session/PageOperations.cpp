// Page operations of the session model: each change is one edit of kind Pages.
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "ui/Workers.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <utility>

namespace {

int pageCountOf(const QByteArray& bytes) {
    auto pdf = DisplayDocument::display(bytes);
    return pdf ? pdf->pageCount() : 0;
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

}  // namespace

std::vector<int> DocumentViewModel::targetPages() const {
    if (selectedPages_.empty()) return {currentPageIndex_};
    return {selectedPages_.begin(), selectedPages_.end()};
}

void DocumentViewModel::goToPage(int index) {
    if (!shown_ || index < 0 || index >= shown_->pageCount()) return;
    emit pageRequested(index);
}

void DocumentViewModel::rotatePages(bool clockwise) {
    const std::vector<int> pages = targetPages();
    edit(clockwise ? QStringLiteral("Rotate Clockwise") : QStringLiteral("Rotate Counterclockwise"), EditKind::Pages,
         pagesAsShown(), [pages, clockwise](const QByteArray& pdf) {
             return CoreBridge::engine().rotatePages(pdf, CoreBridge::coreIndices(widened(pages)), clockwise);
         });
}

void DocumentViewModel::insertBlankPage() {
    const int after = targetPages().back();
    QSizeF size(612, 792);
    // The shown page's size in a window; Letter without one.
    if (viewport_ && shown_ && after >= 0 && after < shown_->pageCount())
        size = shown_->pageBounds(after, DisplayDocument::Box::Media).size();
    const qint64 at = qint64(after) + 1;
    edit(
        QStringLiteral("Insert Blank Page"), EditKind::Pages, pagesAsShown(true),
        [at, size](const QByteArray& pdf) {
            return CoreBridge::engine().insertBlankPage(pdf, CoreBridge::coreIndex(at), float(size.width()),
                                                        float(size.height()));
        },
        whenApplied([this, at] {
            setSelectedPages({int(at)});
            goToPage(int(at));
        }));
}

void DocumentViewModel::deletePages() {
    const std::vector<int> pages = targetPages();
    if (int(pages.size()) >= pageCount_) {
        presentError(QStringLiteral("A document needs at least one page."));
        return;
    }
    const QString name = pages.size() == 1 ? QStringLiteral("Delete Page") : QStringLiteral("Delete Pages");
    edit(
        name, EditKind::Pages, pagesAsShown(true),
        [pages](const QByteArray& pdf) {
            return CoreBridge::engine().deletePages(pdf, CoreBridge::coreIndices(widened(pages)));
        },
        whenApplied([this, first = pages.front()] {
            const int shown = std::min(pageCount_ - 1, first);
            setSelectedPages({shown});
            goToPage(shown);
        }));
}

void DocumentViewModel::insertPages(const QString& filePath) {
    insertPages(QStringList{filePath}, qint64(targetPages().back()) + 1);
}

void DocumentViewModel::insertPages(const QStringList& filePaths, qint64 at) {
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
    at = std::clamp<qint64>(at, 0, pageCount_);
    auto added = std::make_shared<int>(0);
    edit(
        QStringLiteral("Insert Pages"), EditKind::Pages, pagesAsShown(true),
        [at, files, added](const QByteArray& pdf) {
            QByteArray bytes = pdf;
            qint64 index = at;
            const int before = pageCountOf(bytes);
            for (const QByteArray& other : files) {
                const uint32_t coreAt = CoreBridge::coreIndex(index);
                const int countBefore = pageCountOf(bytes);
                bytes = CoreBridge::engine().insertPagesFrom(bytes, other, coreAt);
                index += pageCountOf(bytes) - countBefore;
            }
            *added = pageCountOf(bytes) - before;
            return bytes;
        },
        whenApplied([this, at, added] {
            std::set<int> inserted;
            for (int i = int(at); i < int(at) + *added; ++i) inserted.insert(i);
            setSelectedPages(std::move(inserted));
            goToPage(int(at));
        }));
}

void DocumentViewModel::movePages(const std::set<int>& positions, int destination) {
    std::vector<int> moved, rest;
    for (int i = 0; i < pageCount_; ++i) (positions.count(i) ? moved : rest).push_back(i);
    const auto split = std::count_if(rest.begin(), rest.end(), [&](int i) { return i < destination; });
    std::vector<int> order(rest.begin(), rest.begin() + split);
    order.insert(order.end(), moved.begin(), moved.end());
    order.insert(order.end(), rest.begin() + split, rest.end());
    bool unchanged = true;
    for (int i = 0; i < int(order.size()); ++i) unchanged = unchanged && order[size_t(i)] == i;
    if (unchanged) return;
    const QString name = positions.size() == 1 ? QStringLiteral("Move Page") : QStringLiteral("Move Pages");
    std::set<int> selection;
    for (int i = 0; i < int(order.size()); ++i)
        if (positions.count(order[size_t(i)])) selection.insert(i);
    edit(
        name, EditKind::Pages, pagesAsShown(true),
        [order](const QByteArray& pdf) {
            return CoreBridge::engine().reorderPages(pdf, CoreBridge::coreIndices(widened(order)));
        },
        whenApplied([this, selection] {
            setSelectedPages(selection);
            if (!selection.empty()) goToPage(*selection.begin());
        }));
}

void DocumentViewModel::extractPages() {
    if (!document_) return;
    if (!mayEdit(EditKind::Pages)) return;
    // The pages as they are once the changes asked for before have landed.
    afterEdits([this, pages = targetPages(), use = pagesAsShown()] {
        if (!document_) return;
        std::function<void(const QByteArray&, std::exception_ptr)> landed = [this](const QByteArray& extracted,
                                                                                   std::exception_ptr failure) {
            if (failure) presentError(QStringLiteral("Couldn't extract the pages. ") + CoreBridge::describe(failure));
            else openNewDocument(extracted);
        };
        if (pagesMoved(use)) return landed({}, std::make_exception_ptr(std::runtime_error(pagesMovedReason)));
        onWorker<QByteArray>(
            this,
            [bytes = document_->data(), extract = CoreBridge::engine().extractPages, pages] {
                return extract(bytes, CoreBridge::coreIndices(widened(pages)));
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
    afterEdits([this, every, use = pagesAsShown(), done = std::move(done)] {
        if (!document_) return done({}, nullptr);
        if (pagesMoved(use)) return done({}, std::make_exception_ptr(std::runtime_error(pagesMovedReason)));
        onWorker<QList<QByteArray>>(
            this, [bytes = document_->data(), splitEvery = CoreBridge::engine().splitEvery,
                   every] { return splitEvery(bytes, every); },
            done);
    });
}

void DocumentViewModel::appendComposition(const QByteArray& composed, const QString& actionName) {
    // After the last page as it is by the change's turn.
    auto at = std::make_shared<qint64>(0);
    edit(
        actionName, EditKind::Pages, PageUse{std::nullopt, true},
        [composed, at](const QByteArray& pdf) {
            *at = pageCountOf(pdf);
            return CoreBridge::engine().insertPagesFrom(pdf, composed, CoreBridge::coreIndex(*at));
        },
        whenApplied([this, at] { goToPage(int(*at)); }));
}
