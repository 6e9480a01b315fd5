#include "window/SearchModel.hpp"

#include "display/TavoPDFView.hpp"
#include "window/NavigationModel.hpp"

#include <QApplication>

#include <algorithm>

namespace {

constexpr int kHitsListed = 500;
constexpr int kContext = 40;  // UTF-16 units on each side of a match

// Splits at every white-space character and joins the non-empty parts with one space.
QString cleaned(QStringView piece) {
    QString out;
    bool pendingSpace = false;
    for (QChar c : piece) {
        if (c.isSpace()) {
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace) out.append(QLatin1Char(' '));
        pendingSpace = false;
        out.append(c);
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

}  // namespace

SearchModel::SearchModel(DocumentViewModel& session) : FeatureModel(session) {
    connect(&session, &DocumentViewModel::displayed, this, [this] { lastFound_.reset(); });
}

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

SearchMatches SearchModel::matches(const QString& query) const {
    SearchMatches result;
    const PDFFileDocument* document = session().document();
    if (!document || document->isLocked()) return result;
    const TavoPDFView* view = session().pdfView();
    const std::shared_ptr<DisplayDocument> pdf = view && view->document() ? view->document() : document->pdf();
    const QString folded = PageText::fold(query);
    if (!pdf || folded.isEmpty()) return result;
    int found = 0;
    for (int page = 0; page < pdf->pageCount() && found <= kHitsListed; ++page) {
        const std::shared_ptr<const PageText> text = pdf->text(page);
        for (const TextRange& range : text->findAll(folded, page)) {
            if (++found > kHitsListed) break;
            result.hits.push_back(describe(text->text, range, int(result.hits.size())));
        }
    }
    result.more = found > kHitsListed;
    return result;
}

void SearchModel::search() {
    const QString query = searchText_.trimmed();
    searchedText_ = query;
    setActiveHit(std::nullopt);
    if (query.isEmpty()) {
        searchResults_.clear();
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
    std::vector<SearchGroup> groups;
    for (DocumentViewModel* model : models) {
        SearchMatches found = model->feature<SearchModel>().matches(query);
        if (model != own && found.hits.empty()) continue;
        groups.push_back({model->serial(), model, model->displayName(), std::move(found.hits), found.more});
    }
    searchResults_ = std::move(groups);
    emit searchResultsChanged();
}

void SearchModel::submitSearch() {
    const QString query = searchText_.trimmed();
    if (query.isEmpty()) return;
    if (query != searchedText_) search();
    session().feature<NavigationModel>().showSidebarIn(SidebarMode::search);
    findNext();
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
    TavoPDFView* view = session().pdfView();
    if (!view || !view->document() || searchText_.isEmpty()) return;
    const DisplayDocument& pdf = *view->document();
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
        QApplication::beep();
        return;
    }
    TextSelection selection({*found});
    selection.setColor(TextSelection::findYellow());
    lastFound_ = selection;
    view->setCurrentSelection(selection);
    view->scrollSelectionToVisible();
}

void SearchModel::select(const SearchHit& hit) {
    TavoPDFView* view = session().pdfView();
    if (!view || !view->document()) return;
    const DisplayDocument& pdf = *view->document();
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
    TavoPDFView* view = session().pdfView();
    if (!view || !view->document()) return;
    const TextSelection& selection = view->currentSelection();
    if (selection.isEmpty()) return;
    const QString text = selection.string(*view->document()).trimmed();
    if (text.isEmpty()) return;
    setSearchText(firstCharacters(text, 200));
    lastFound_.reset();
    submitSearch();
}
