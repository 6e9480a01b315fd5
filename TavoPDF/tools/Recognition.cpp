#include "tools/RecognitionModel.hpp"

#include "session/CoreBridge.hpp"
#include "tools/ToolsEngine.hpp"
#include "ui/Workers.hpp"

#include <QCoreApplication>
#include <QFuture>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <utility>

namespace {

constexpr int kScannedPagesLooked = 200;
// When no page is drawn (a hidden window), the look for scanned pages waits no longer.
constexpr std::chrono::milliseconds kRefreshAtTheLatest{500};

// A page with no text of its own but with ink: text in the engine's own marks
// (watermarks, headers, footers, Bates numbers) is not the page's.
bool looksScanned(const DisplayDocument& pdf, int page) {
    return TextRecognizer::hasInk(pdf, page) && !pdf.hasOwnText(page);
}

// Of the pages given, in their order, those that look scanned.
std::vector<int> pagesToRecognize(const DisplayDocument& pdf, const std::vector<int>& pages) {
    std::vector<int> chosen;
    for (int page : pages)
        if (page >= 0 && page < pdf.pageCount() && looksScanned(pdf, page)) chosen.push_back(page);
    return chosen;
}

// Pages of the first 200 that look scanned, on a document of their own; none once
// `replaced` holds (asked before the document is read and before each page).
std::optional<std::vector<int>> pagesLookingScanned(const QByteArray& bytes, const RecognitionModel::PageLook& look,
                                                    const std::function<bool()>& replaced) {
    // Only a banner waits for it: drawing and edits go first.
    const DisplayDocument::BackgroundWork background;
    if (replaced()) return std::nullopt;
    // A thumbnail reads its own page's size: none of the others are needed.
    const auto pdf = DisplayDocument::display(bytes, DisplayDocument::LaterSizes::whenAsked);
    if (!pdf || pdf->isLocked()) return std::vector<int>{};
    std::vector<int> chosen;
    for (int page = 0; page < std::min(pdf->pageCount(), kScannedPagesLooked); ++page) {
        if (replaced()) return std::nullopt;
        if (look(*pdf, page)) chosen.push_back(page);
    }
    return chosen;
}

// What became of one page of a run.
struct PageOutcome {
    enum class Kind { read, noPicture, failed } kind = Kind::read;
    std::vector<RecognizedLine> lines;
    QString failure;
};

PageOutcome recognizePage(const DisplayDocument& pdf, int page) {
    const auto picture = TextRecognizer::image(pdf, page);
    if (!picture) return {PageOutcome::Kind::noPicture, {}, {}};
    try {
        return {PageOutcome::Kind::read, TextRecognizer::recognize(picture->image, picture->size), {}};
    } catch (...) {
        return {PageOutcome::Kind::failed, {}, CoreBridge::describe(std::current_exception())};
    }
}

// "3", "3 and 5", "3–5, 8 and 10": page numbers ascending, runs of three or more
// as ranges.
QString pageNumberList(const std::vector<int>& numbers) {
    QStringList parts;
    for (size_t i = 0; i < numbers.size();) {
        size_t last = i;
        while (last + 1 < numbers.size() && numbers[last + 1] == numbers[last] + 1) ++last;
        if (last - i >= 2) {
            parts << QStringLiteral("%1–%2").arg(numbers[i]).arg(numbers[last]);
        } else {
            for (size_t k = i; k <= last; ++k) parts << QString::number(numbers[k]);
        }
        i = last + 1;
    }
    if (parts.size() < 2) return parts.join(QString());
    const QString final = parts.takeLast();
    return parts.join(QStringLiteral(", ")) + QStringLiteral(" and ") + final;
}

}  // namespace

QString RecognitionModel::noTextFoundOn(const std::vector<int>& pages) {
    std::vector<int> numbers;
    for (int page : pages) numbers.push_back(page + 1);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return (numbers.size() == 1 ? QStringLiteral("No text was found on page ") : QStringLiteral("No text was found on pages ")) +
           pageNumberList(numbers) + QLatin1Char('.');
}

struct RecognitionModel::RecognitionTask {
    std::atomic<bool> cancelled{false};
};

struct RecognitionModel::RecognitionRun {
    std::shared_ptr<RecognitionTask> task;
    std::shared_ptr<DisplayDocument> pdf;  // the version the run reads
    QByteArray start;                      // and its bytes
    std::shared_ptr<const PageIds> pages;  // and its pages
    std::vector<int> chosen;
    size_t next = 0;
    std::vector<std::pair<int, std::vector<RecognizedLine>>> results;
};

RecognitionModel::RecognitionModel(DocumentViewModel& session) : FeatureModel(session), look_(looksScanned) {
    connect(&session, &DocumentViewModel::attached, this, &RecognitionModel::refreshAfterDrawing);
    connect(&session, &DocumentViewModel::displayed, this, &RecognitionModel::refreshAfterDrawing);
    connect(&session, &DocumentViewModel::pageDrawn, this, &RecognitionModel::refreshIfWaiting);
    refreshAfterDrawing();
}

void RecognitionModel::refreshAfterDrawing() {
    // The look opens the document again and draws its first pages small: begun at
    // once, it kept the gate from the page the user waits for (refman.pdf: 15-50 ms
    // later and 25 MB more at the peak of opening).
    refreshWaiting_ = true;
    QTimer::singleShot(kRefreshAtTheLatest, this, &RecognitionModel::refreshIfWaiting);
}

void RecognitionModel::refreshIfWaiting() {
    if (!refreshWaiting_) return;
    refreshWaiting_ = false;
    refreshPagesWithoutText();
}

// A look still running for the window stops at its next page.
RecognitionModel::~RecognitionModel() { ++*looks_; }

void RecognitionModel::setPageLook(PageLook look) { look_ = look ? std::move(look) : looksScanned; }

void RecognitionModel::dismissScanBanner() {
    if (scanBannerDismissed_) return;
    scanBannerDismissed_ = true;
    emit scanBannerDismissedChanged();
}

void RecognitionModel::refreshPagesWithoutText() {
    // Only the newest look reads: on two cores the reading pool has two threads, and
    // looks at versions already replaced kept them from what the user waits for.
    const quint64 asked = ++*looks_;
    auto show = [this](std::vector<int> pages) {
        if (pages == pagesWithoutText_) return;
        pagesWithoutText_ = std::move(pages);
        emit pagesWithoutTextChanged();
    };
    PDFFileDocument* document = session().document();
    if (!document || document->isLocked()) {
        show({});
        return;
    }
    const QByteArray bytes = document->data();
    // Its result is kept only for the bytes it read.
    auto scan = Workers::run(Workers::reading, [bytes, look = look_, looks = looks_, asked] {
        return pagesLookingScanned(bytes, look, [&] { return looks->load() != asked; });
    });
    // Continuations wait on the application, not on the model, which may go while its
    // work runs; they check that it is still there.
    scan.then(qApp, [self = QPointer<RecognitionModel>(this), bytes, show](std::optional<std::vector<int>> pages) {
        if (!self || !pages) return;
        PDFFileDocument* document = self->session().document();
        if (!document || document->data() != bytes) return;
        const bool found = !pages->empty();
        show(std::move(*pages));
        if (found) TextRecognizer::warmUp();
    });
}

void RecognitionModel::startRecognition(const std::vector<int>& pages) {
    if (recognition_) return;
    auto task = std::make_shared<RecognitionTask>();
    recognitionTask_ = task;
    QMetaObject::invokeMethod(this, [this, pages, task] { recognizeText(pages, task); }, Qt::QueuedConnection);
}

void RecognitionModel::cancelRecognition() {
    if (recognitionTask_) recognitionTask_->cancelled = true;
}

void RecognitionModel::recognizeText(const std::vector<int>& pages, const std::shared_ptr<RecognitionTask>& task) {
    PDFFileDocument* document = session().document();
    if (!document || recognition_) return;
    if (!session().mayEdit(DocumentViewModel::EditKind::Content)) return;
    document = session().document();  // the owner password's prompt may have run
    if (!document) return;
    auto run = std::make_shared<RecognitionRun>();
    run->task = task;
    run->pdf = document->pdf();
    run->start = document->data();
    run->pages = document->pageIds();
    if (!run->pdf) return;
    // Pages without text but with ink, every one asked for, in the order asked.
    Workers::run(Workers::reading, [pdf = run->pdf, pages] {
        return pagesToRecognize(*pdf, pages);
    }).then(qApp, [self = QPointer<RecognitionModel>(this), run, requested = pages.size()](std::vector<int> chosen) {
        // Gone with its document, or another run got there first.
        if (!self || self->recognition_) return;
        if (chosen.empty()) {
            self->session().presentError(requested == 1 ? QStringLiteral("This page already has text, or is blank.")
                                        : QStringLiteral("These pages already have text, or are blank."));
            return;
        }
        run->chosen = std::move(chosen);
        self->recognitionTask_ = run->task;
        self->recognition_ = RecognitionProgress{0, int(run->chosen.size())};
        emit self->recognitionChanged();
        self->recognizeNextPage(run);
    });
}

void RecognitionModel::recognizeNextPage(const std::shared_ptr<RecognitionRun>& run) {
    if (run->task->cancelled) return endRecognition();
    if (run->next == run->chosen.size()) return finishRecognition(run);
    const int page = run->chosen[run->next];
    // One page at a time, drawn and read off the main thread; a page being read
    // when the run is cancelled finishes first.
    Workers::run(Workers::reading, [pdf = run->pdf, page] {
        return recognizePage(*pdf, page);
    }).then(qApp, [self = QPointer<RecognitionModel>(this), run, page](const PageOutcome& outcome) {
        if (!self) return;
        switch (outcome.kind) {
        case PageOutcome::Kind::noPicture: return self->endRecognition();
        case PageOutcome::Kind::failed:
            self->session().presentError(QStringLiteral("Text recognition failed on page %1. ").arg(page + 1) +
                                         outcome.failure);
            return self->endRecognition();
        case PageOutcome::Kind::read: break;
        }
        if (!outcome.lines.empty()) run->results.emplace_back(page, outcome.lines);
        ++run->next;
        self->recognition_->done = int(run->next);
        emit self->recognitionChanged();
        self->recognizeNextPage(run);
    });
}

void RecognitionModel::finishRecognition(const std::shared_ptr<RecognitionRun>& run) {
    PDFFileDocument* document = session().document();
    if (!document || document->data() != run->start) {
        session().presentError(
            QStringLiteral("The document changed while its text was being recognized. Please try again."));
    } else if (run->results.empty()) {
        session().presentError(run->chosen.size() == 1 ? QStringLiteral("No text was found on this page.")
                                             : QStringLiteral("No text was found on these pages."));
    } else {
        // One step for every page: each page's layer goes onto the previous page's bytes.
        const auto kind = DocumentViewModel::EditKind::Content;
        // Pages that stay unsearchable are named once the layers landed: the edit
        // alone does not tell them. The progress goes first, not to stand behind the alert.
        std::set<int> empty(run->chosen.begin(), run->chosen.end());
        for (const auto& result : run->results) empty.erase(result.first);
        QPointer<RecognitionModel> self(this);
        // On the pages read, wherever changes still queued leave them.
        session().edit(
            QStringLiteral("Recognize Text"), kind, run->pages,
            [run](const QByteArray& pdf, PageMap& pages) {
                QByteArray bytes = pdf;
                for (const auto& [page, lines] : run->results)
                    bytes = CoreBridge::addTextLayer(lines, pages(page), bytes);
                return bytes;
            },
            [self, empty](bool added) {
                if (self && added && !empty.empty())
                    self->session().presentError(noTextFoundOn({empty.begin(), empty.end()}));
            });
    }
    endRecognition();
}

void RecognitionModel::endRecognition() {
    recognitionTask_.reset();
    if (!recognition_) return;
    recognition_.reset();
    emit recognitionChanged();
}
