#pragma once
// Plain values of the document window's navigation state: the sidebar's mode, where
// search looks and what it found.
#include "display/PageText.hpp"

#include <QPointer>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

class DocumentViewModel;

// The first `count` user-perceived characters of a text.
QString firstCharacters(const QString& text, int count);
// Comparison in the file manager's order: letter case ignored, digit runs by value.
int compareNames(const QString& a, const QString& b);

enum class SidebarMode { thumbnails, outline, search };
QString rawValue(SidebarMode);
std::optional<SidebarMode> sidebarMode(const QString& rawValue);
const std::vector<SidebarMode>& allSidebarModes();

enum class SearchScope { document, allOpen };
QString rawValue(SearchScope);
const std::vector<SearchScope>& allSearchScopes();

// One match of a results-list search.
struct SearchHit {
    // A hit's identity across windows: the serial of the model whose document holds
    // it (serials are never reused) and the hit's id.
    struct Key {
        quint64 document = 0;
        int index = 0;
        bool operator==(const Key&) const = default;
    };

    int id = 0;    // position in its document's list, from 0
    int page = 0;  // from 0
    TextRange range;  // UTF-16 units of the page text
    QString before;
    QString match;
    QString after;
    bool operator==(const SearchHit&) const = default;
};

// The hits of one document.
struct SearchGroup {
    quint64 id = 0;  // the serial of the document's model
    QPointer<DocumentViewModel> model;
    QString name;
    std::vector<SearchHit> hits;  // at most 500
    bool more = false;            // the document had more than 500 matches
};

struct SearchMatches {
    std::vector<SearchHit> hits;
    bool more = false;
};

// An entry of the split pane's list of documents.
struct SplitSource {
    std::optional<quint64> id;  // none for the window's own document
    QString name;
    DocumentViewModel* model = nullptr;
};
