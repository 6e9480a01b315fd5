#include "window/SearchModel.hpp"

#include "display/PageViewport.hpp"
#include "ui/Workers.hpp"
#include "window/NavigationModel.hpp"

#include <QElapsedTimer>

#include <algorithm>

namespace {

constexpr int kHitsListed = 500;
constexpr int kContext = 40;  // UTF-16 units on each side of a match
constexpr qint64 kBatchMs = 100;  // how often a running search hands over what it found

// Splits at every white-space character and joins the non-empty parts with one space.
// Invisible format and control characters (soft hyphens at line ends, which PDFium
// also marks as U+0002, joiners, marks of direction) are dropped: a list shows them
// as boxes.
QString cleaned(QStringView piece) {
    QString out;
    bool pendingSpace = false;
    for (qsizetype i = 0; i < piece.size(); ++i) {
        const QChar c = piece[i];
        const bool pair = c.isHighSurrogate() && i + 1 < piece.size() && piece[i + 1].isLowSurrogate();
        const char32_t code = pair ? QChar::surrogateToUcs4(c, piece[i + 1]) : c.unicode();
        const QChar::Category category = QChar::category(code);
        if (category == QChar::Other_Format || (category == QChar::Other_Control && !c.isSpace())) {
            i += pair ? 1 : 0;
            // A soft hyphen before a line break split one word over two lines.
            if (code == 0x00AD || code == 0x0002) {
                qsizetype next = i + 1;
                while (next < piece.size() && (piece[next] == u' ' || piece[next] == u'\t')) ++next;
                if (next < piece.size() && (piece[next] == u'\r' || piece[next] == u'\n')) {
                    while (next < piece.size() && piece[next].isSpace()) ++next;
                    i = next - 1;
                }
            }
            continue;
        }
        if (c.isSpace()) {
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace) out.append(QLatin1Char(' '));
        pendingSpace = false;
        out.append(c);
        if (pair) out.append(piece[++i]);
    }
    return out;
}

bool startsWithSpace(QStringView s) { return !s.isEmpty() && s.front().isSpace(); }
bool endsWithSpace(QStringView s) { return !s.isEmpty() && s.back().isSpace(); }

SearchHit describe(const QString& text, const TextRange& range, int id) {
    const int length = int(text.size());
    const int start = std::max(range.location - kContext, 0);
    const int end = std::min(range.end() + kContext, length);
    const QStringView all(text);
    const QStringView before = all.mid(start, range.location - start);
    const QStringView match = all.mid(range.location, range.length);
    const QStringView after = all.mid(range.end(), end - range.end());
    const bool leadingGap = endsWithSpace(before) || startsWithSpace(match);
    const bool trailingGap = startsWithSpace(after) || endsWithSpace(match);

    SearchHit hit;
    hit.id = id;
    hit.page = range.page;
    hit.range = range;
    const QString cleanBefore = cleaned(before);
    const QString cleanAfter = cleaned(after);
    hit.before = (range.location > kContext ? QStringLiteral("…") : QString()) + cleanBefore +
                 (leadingGap && !cleanBefore.isEmpty() ? QStringLiteral(" ") : QString());
    hit.match = cleaned(match);
    hit.after = (trailingGap && !cleanAfter.isEmpty() ? QStringLiteral(" ") : QString()) + cleanAfter +
                (end < length ? QStringLiteral("…") : QString());
    return hit;
}

// Describes the matches of one page after those found so far, counting matches up
// to one past the listed ones.
void describePage(const PageText& text, const QString& folded, int page, int& found, std::vector<SearchHit>& out) {
    for (const TextRange& range : text.findAll(folded, page)) {
        if (++found > kHitsListed) return;
        out.push_back(describe(text.text, range, found - 1));
    }
}

std::shared_ptr<const PageText> readText(const DisplayDocument& pdf, int page) { return pdf.text(page); }

}  // namespace

SearchModel::SearchModel(DocumentViewModel& session) : FeatureModel(session), reader_(readText) {
    // One search at a time; PDFium serves one caller at a time anyway.
    pool_.setMaxThreadCount(1);
    connect(&session, &DocumentViewModel::displayed, this, [this] { lastFound_.reset(); });
}

SearchModel::~SearchModel() {
    cancelled_->store(true);
    pool_.clear();
    pool_.waitForDone();
}

void SearchModel::setPageTextReader(PageTextReader reader) { reader_ = reader ? std::move(reader) : readText; }

void SearchModel::setSearchText(const QString& text) {
    if (text == searchText_) return;
    searchText_ = text;
    lastFound_.reset();
    emit searchTextChanged(text);
}

void SearchModel::setSearchScope(SearchScope scope) {
    if (scope == searchScope_) return;
    searchScope_ = scope;
    emit searchScopeChanged(scope);
}

void SearchModel::setActiveHit(const std::optional<SearchHit::Key>& key) {
    if (key == activeHit_) return;
    activeHit_ = key;
    emit activeHitChanged();
}

void SearchModel::requestSearchFocus() {
    session().feature<NavigationModel>().showSidebarIn(SidebarMode::search);
    ++focusSearch_;
    emit focusSearchChanged(focusSearch_);
}

std::shared_ptr<DisplayDocument> SearchModel::searchable() const {
    const PDFFileDocument* document = session().document();
    if (!document || document->isLocked()) return nullptr;
    const std::shared_ptr<DisplayDocument>& shown = session().shownVersion();
    return shown ? shown : document->pdf();
}

SearchMatches SearchModel::matches(const QString& query) const {
    SearchMatches result;
    const std::shared_ptr<DisplayDocument> pdf = searchable();
    const QString folded = PageText::fold(query);
    if (!pdf || folded.isEmpty()) return result;
    int found = 0;
    for (int page = 0; page < pdf->pageCount() && found <= kHitsListed; ++page)
        describePage(*reader_(*pdf, page), folded, page, found, result.hits);
    result.more = found > kHitsListed;
    return result;
}

void SearchModel::cancelSearch() {
    // The worker stops at its next page; what it already sent is recognised as stale.
    cancelled_->store(true);
    cancelled_ = std::make_shared<std::atomic<bool>>(false);
    pool_.clear();
    ++generation_;
    searching_ = false;
    progress_ = {};
    findWhenFound_ = false;
    searched_.clear();
}

void SearchModel::search() {
    cancelSearch();
    const QString query = searchText_.trimmed();
    searchedText_ = query;
    setActiveHit(std::nullopt);
    searchResults_.clear();
    if (query.isEmpty()) {
        emit searchResultsChanged();
        return;
    }
    DocumentViewModel* own = &session();
    std::vector<DocumentViewModel*> models{own};
    if (searchScope_ == SearchScope::allOpen) {
        std::vector<DocumentViewModel*> others;
        for (DocumentViewModel* model : DocumentViewModel::open())
            if (model != own && model->document()) others.push_back(model);
        std::stable_sort(others.begin(), others.end(), [](DocumentViewModel* a, DocumentViewModel* b) {
            return compareNames(a->displayName(), b->displayName()) < 0;
        });
        models.insert(models.end(), others.begin(), others.end());
    }
    // Everything the worker needs is taken here, on the main thread.
    std::vector<std::shared_ptr<DisplayDocument>> documents;
    for (DocumentViewModel* model : models) {
        searched_.push_back({model->serial(), model, model->displayName()});
        documents.push_back(model->feature<SearchModel>().searchable());
        if (documents.back()) progress_.pageCount += documents.back()->pageCount();
    }
    searchedPdf_ = documents.front();
    // This document always has its group, from the start.
    searchResults_.push_back({own->serial(), own, own->displayName(), {}, false});
    searching_ = true;
    const quint64 generation = generation_;
    const QString folded = PageText::fold(query);
    Workers::start(pool_, [this, generation, folded, documents = std::move(documents), pageText = reader_,
                           cancelled = cancelled_] {
        // Queued to the main thread; the model waits for this worker before it goes.
        // Pages read before this document's, and in all.
        int before = 0;
        int read = 0;
        QElapsedTimer sinceSent;
        sinceSent.start();
        auto send = [&](size_t document, std::vector<SearchHit> hits, bool more) {
            QMetaObject::invokeMethod(
                this,
                [=, this, hits = std::move(hits)]() mutable {
                    receive(generation, document, std::move(hits), more);
                    advance(generation, read);
                },
                Qt::QueuedConnection);
            sinceSent.restart();
        };
        for (size_t d = 0; d < documents.size() && !folded.isEmpty(); ++d) {
            const DisplayDocument* pdf = documents[d].get();
            const int pages = pdf ? pdf->pageCount() : 0;
            int found = 0;
            bool sent = false;
            std::vector<SearchHit> hits;
            for (int page = 0; page < pages && found <= kHitsListed; ++page) {
                if (cancelled->load()) return;
                describePage(*pageText(*pdf, page), folded, page, found, hits);
                read = before + page + 1;
                // The first hits at once, so the view can show them; then, with how far
                // the reading got, in batches.
                if ((!hits.empty() && !sent) || sinceSent.elapsed() >= kBatchMs) {
                    sent = sent || !hits.empty();
                    send(d, std::exchange(hits, {}), false);
                }
            }
            before += pages;
            read = before;
            send(d, std::move(hits), found > kHitsListed);
        }
        if (cancelled->load()) return;
        QMetaObject::invokeMethod(this, [this, generation] { finish(generation); }, Qt::QueuedConnection);
    });
    emit progressChanged();
    emit searchResultsChanged();
}

void SearchModel::receive(quint64 generation, size_t document, std::vector<SearchHit> hits, bool more) {
    if (generation != generation_ || document >= searched_.size()) return;
    const Searched& from = searched_[document];
    // The documents are read in order, so a group only ever grows at the end.
    if (searchResults_.empty() || searchResults_.back().id != from.id) {
        if (hits.empty()) return;  // another document without hits has no group
        searchResults_.push_back({from.id, from.model, from.name, {}, false});
    }
    SearchGroup& group = searchResults_.back();
    if (hits.empty() && group.more == more) return;
    const bool found = !hits.empty();
    group.hits.insert(group.hits.end(), std::make_move_iterator(hits.begin()), std::make_move_iterator(hits.end()));
    group.more = more;
    emit searchResultsChanged();
    if (findWhenFound_ && document == 0 && found) {
        findWhenFound_ = false;
        findNext();
    }
}

void SearchModel::advance(quint64 generation, int pagesRead) {
    if (generation != generation_ || !searching_ || pagesRead == progress_.pagesRead) return;
    progress_.pagesRead = pagesRead;
    emit progressChanged();
}

void SearchModel::finish(quint64 generation) {
    if (generation != generation_) return;
    searching_ = false;
    progress_ = {};
    emit progressChanged();
    emit searchResultsChanged();
    if (findWhenFound_) {
        // Nothing in this document: the step-wise find says so.
        findWhenFound_ = false;
        findNext();
    }
}

void SearchModel::submitSearch() {
    const QString query = searchText_.trimmed();
    if (query.isEmpty()) return;
    const bool fresh = query != searchedText_;
    if (fresh) search();
    session().feature<NavigationModel>().showSidebarIn(SidebarMode::search);
    // A new search shows its first match when the worker finds it.
    if (fresh && searching_) findWhenFound_ = true;
    else findNext();
}

namespace {

// The next match after (or, backwards, the last before) a position, over the pages
// from there to the end (or the start).
std::optional<TextRange> findFrom(const DisplayDocument& pdf, const QString& folded, TextPosition from,
                                  bool backwards) {
    if (!backwards) {
        for (int page = std::max(0, from.page); page < pdf.pageCount(); ++page)
            if (auto range = pdf.text(page)->findForward(folded, page, page == from.page ? from.unit : 0))
                return range;
        return std::nullopt;
    }
    for (int page = std::min(from.page, pdf.pageCount() - 1); page >= 0; --page) {
        const auto text = pdf.text(page);
        if (auto range = text->findBackward(folded, page, page == from.page ? from.unit : int(text->text.size())))
            return range;
    }
    return std::nullopt;
}

}  // namespace

void SearchModel::findNext() { findStep(false); }
void SearchModel::findPrevious() { findStep(true); }

void SearchModel::findStep(bool backwards) {
    findWhenFound_ = false;  // a step of the reader's own comes first
    PageViewport* view = session().viewport();
    const std::shared_ptr<DisplayDocument>& shown = session().shownVersion();
    if (!view || !shown || searchText_.isEmpty()) return;
    // While the results list still reads this document for the same text, a step
    // forward goes to the next match it found, or waits for it, rather than reading
    // the pages on this thread.
    if (!backwards && searching_ && searchText_ == searchedText_ && searchedPdf_.lock() == shown &&
        !searchResults_.empty()) {
        TextPosition from{0, 0};
        if (lastFound_ && !lastFound_->isEmpty()) from = {lastFound_->ranges().back().page, lastFound_->ranges().back().end()};
        for (const SearchHit& hit : searchResults_.front().hits) {
            if (hit.page > from.page || (hit.page == from.page && hit.range.location >= from.unit)) {
                showFound(*view, hit.range);
                return;
            }
        }
        findWhenFound_ = true;
        return;
    }
    const DisplayDocument& pdf = *shown;
    const QString folded = PageText::fold(searchText_);
    const TextPosition start{backwards ? pdf.pageCount() - 1 : 0, backwards ? std::numeric_limits<int>::max() : 0};
    std::optional<TextRange> found;
    if (!folded.isEmpty()) {
        if (lastFound_ && !lastFound_->isEmpty()) {
            const TextRange first = lastFound_->ranges().front();
            const TextRange last = lastFound_->ranges().back();
            found = backwards ? findFrom(pdf, folded, {first.page, first.location}, true)
                              : findFrom(pdf, folded, {last.page, last.end()}, false);
            if (!found) found = findFrom(pdf, folded, start, backwards);
        } else {
            found = findFrom(pdf, folded, start, backwards);
        }
    }
    if (!found) {
        emit nothingFound();
        return;
    }
    showFound(*view, *found);
}

void SearchModel::showFound(PageViewport& view, const TextRange& range) {
    TextSelection selection({range});
    selection.setColor(TextSelection::findYellow());
    lastFound_ = selection;
    view.setCurrentSelection(selection);
    view.scrollSelectionToVisible();
}

void SearchModel::select(const SearchHit& hit) {
    PageViewport* view = session().viewport();
    const DisplayDocument* shown = session().shownDocument();
    if (!view || !shown) return;
    const DisplayDocument& pdf = *shown;
    if (hit.page < 0 || hit.page >= pdf.pageCount()) return;
    const int length = int(pdf.text(hit.page)->text.size());
    if (length < hit.range.end()) {
        // The document changed since the search: show the page at least.
        session().goToPage(hit.page);
        return;
    }
    TextSelection selection({TextRange{hit.page, hit.range.location, hit.range.length}});
    selection.setColor(TextSelection::findYellow());
    lastFound_ = selection;
    view->setCurrentSelection(selection);
    view->goToSelection(selection);
}

void SearchModel::useSelectionForFind() {
    PageViewport* view = session().viewport();
    const DisplayDocument* shown = session().shownDocument();
    if (!view || !shown) return;
    const TextSelection& selection = view->currentSelection();
    if (selection.isEmpty()) return;
    const QString text = selection.string(*shown).trimmed();
    if (text.isEmpty()) return;
    setSearchText(firstCharacters(text, 200));
    lastFound_.reset();
    submitSearch();
}
