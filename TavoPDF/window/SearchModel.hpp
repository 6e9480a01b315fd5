#pragma once
// Search of a window's document: the results list over this or every open
// document, step-wise find, and showing a chosen match.
#include "display/TextSelection.hpp"
#include "session/DocumentViewModel.hpp"
#include "ui/Workers.hpp"
#include "window/Navigation.hpp"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DisplayDocument;
class PageViewport;
struct PageText;
struct TextRange;

class SearchModel : public FeatureModel {
    Q_OBJECT
public:
    explicit SearchModel(DocumentViewModel& session);
    // Cancels a running search and waits for its worker.
    ~SearchModel() override;

    const QString& searchText() const { return searchText_; }
    // A changed text also forgets the last match, so Find Next starts at the top.
    void setSearchText(const QString& text);
    SearchScope searchScope() const { return searchScope_; }
    void setSearchScope(SearchScope scope);
    const std::vector<SearchGroup>& searchResults() const { return searchResults_; }
    const QString& searchedText() const { return searchedText_; }
    const std::optional<SearchHit::Key>& activeHit() const { return activeHit_; }
    void setActiveHit(const std::optional<SearchHit::Key>& key);
    int focusSearch() const { return focusSearch_; }
    // The Find… command: search results shown, the search field focused.
    void requestSearchFocus();
    // Forgotten when a new version of the document is shown.
    const std::optional<TextSelection>& lastFound() const { return lastFound_; }
    // Every match of the query in this document: 500 described, the rest counted.
    SearchMatches matches(const QString& query) const;
    // Starts a results-list search, cancelling the one before: the pages are read
    // on a worker and the results grow as they are found.
    void search();
    bool isSearching() const { return searching_; }
    // How far the running search has got: pages read of the pages of every document
    // it reads (a document that reaches its last listed hit counts as read through).
    struct Progress {
        int pagesRead = 0;
        int pageCount = 0;
        bool operator==(const Progress&) const = default;
    };
    const Progress& progress() const { return progress_; }
    // Counts the searches started, so a listing can tell growth from a new search.
    quint64 searchGeneration() const { return generation_; }
    // How the worker reads a page's text (called off the main thread).
    using PageTextReader = std::function<std::shared_ptr<const PageText>(const DisplayDocument&, int page)>;
    void setPageTextReader(PageTextReader reader);
    void submitSearch();
    void select(const SearchHit& hit);
    // Step-wise find from the last match, wrapping once; nothingFound() when there is none.
    void findNext();
    void findPrevious();
    void useSelectionForFind();

signals:
    void searchTextChanged(const QString& text);
    void searchScopeChanged(SearchScope scope);
    // The results grew, were replaced, or the search finished.
    void searchResultsChanged();
    // The running search read further.
    void progressChanged();
    void activeHitChanged();
    void focusSearchChanged(int count);
    // A step of Find Next or Find Previous found no match (the window beeps).
    void nothingFound();

private:
    struct Searched {
        quint64 id = 0;
        QPointer<DocumentViewModel> model;
        QString name;
    };
    void findStep(bool backwards);
    void showFound(PageViewport& view, const TextRange& range);
    // The document searched: the version shown, else the file's; none when locked.
    std::shared_ptr<DisplayDocument> searchable() const;
    void cancelSearch();
    void receive(quint64 generation, size_t document, std::vector<SearchHit> hits, bool more);
    void advance(quint64 generation, int pagesRead);
    void finish(quint64 generation);

    QString searchText_;
    SearchScope searchScope_ = SearchScope::document;
    std::vector<SearchGroup> searchResults_;
    QString searchedText_;
    std::optional<SearchHit::Key> activeHit_;
    int focusSearch_ = 0;
    std::optional<TextSelection> lastFound_;

    std::vector<Searched> searched_;  // the documents of the running search, in order
    quint64 generation_ = 0;
    bool searching_ = false;
    Progress progress_;
    std::weak_ptr<DisplayDocument> searchedPdf_;  // this document's, as the running search reads it
    bool findWhenFound_ = false;  // a step forward waits for the next match in this document
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
    PageTextReader reader_;
    Workers::OwnPool pool_;
};
