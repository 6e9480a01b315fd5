#pragma once
// The search results page of the sidebar: where to search (this document or all
// open ones), the hits grouped by document with their context, or why there is
// nothing to list. A chosen hit shows in its own document's window.
#include "window/Navigation.hpp"

#include <QPointer>
#include <QWidget>

#include <vector>

class DocumentViewModel;
class QButtonGroup;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QStackedLayout;

class SearchSidebar : public QWidget {
    Q_OBJECT
public:
    explicit SearchSidebar(DocumentViewModel* model, QWidget* parent = nullptr);

    // The section header of a group: its name, " — ", the hit count and "+" for more.
    static QString header(const SearchGroup& group);
    // The empty state's title and message.
    static QString emptyTitle(const DocumentViewModel& model);
    static QString emptyMessage(const DocumentViewModel& model);
    // While a search runs: that it does and how far it has got; else empty.
    static QString progressText(const DocumentViewModel& model);

    QListWidget* list() const { return list_; }
    QButtonGroup* scopes() const { return scopes_; }
    QLabel* emptyTitleLabel() const { return title_; }
    QLabel* emptyMessageLabel() const { return message_; }
    // Shown while a search runs.
    QWidget* progressRow() const { return progress_; }
    // Shows the hit of a row in its own window and marks the row (a click does this).
    void choose(QListWidgetItem* item);

    // The spoken name of a hit's row: its page and its text.
    static QString accessibleName(const SearchHit& hit);

protected:
    void changeEvent(QEvent* event) override;

private:
    // Each scope button at least as wide as its text needs; the rest shared.
    void fitScopeButtons();
    void refresh();
    void showProgress();
    // Adds the rows of hits found since the last refresh of the same search.
    void append();

    QPointer<DocumentViewModel> model_;
    QButtonGroup* scopes_;
    QStackedLayout* stack_;
    QListWidget* list_;
    QWidget* empty_;
    QLabel* title_;
    QLabel* message_;
    QWidget* progress_;
    QLabel* progressLabel_;
    QProgressBar* progressBar_;
    // What the list shows: the search it came from and, per group, the hits listed
    // and whether its note is there.
    struct Listed {
        quint64 id = 0;
        int hits = 0;
        bool note = false;
    };
    quint64 listedSearch_ = 0;
    std::vector<Listed> listed_;
};
