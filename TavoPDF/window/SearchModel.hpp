#pragma once
// Search of a window's document: the results list over this or every open
// document, step-wise find, and showing a chosen match.
#include "session/DocumentViewModel.hpp"
#include "window/Navigation.hpp"

#include <QString>

#include <optional>
#include <vector>

class SearchModel : public FeatureModel {
    Q_OBJECT
public:
    explicit SearchModel(DocumentViewModel& session);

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
    void search();
    void submitSearch();
    void select(const SearchHit& hit);
    // Step-wise find from the last match, wrapping once; beeps when there is none.
    void findNext();
    void findPrevious();
    void useSelectionForFind();

signals:
    void searchTextChanged(const QString& text);
    void searchScopeChanged(SearchScope scope);
    void searchResultsChanged();
    void activeHitChanged();
    void focusSearchChanged(int count);

private:
    void findStep(bool backwards);

    QString searchText_;
    SearchScope searchScope_ = SearchScope::document;
    std::vector<SearchGroup> searchResults_;
    QString searchedText_;
    std::optional<SearchHit::Key> activeHit_;
    int focusSearch_ = 0;
    std::optional<TextSelection> lastFound_;
};
