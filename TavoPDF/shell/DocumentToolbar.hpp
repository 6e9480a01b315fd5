#pragma once
// The document window's toolbar, shared by its tabs and following the current
// one's model: sidebar, compose and form buttons at the start; the editing toolbar
// of the current mode in the centre; the protection badge, the page indicator,
// zoom, rotate and the search field at the end. A locked document shows none.
// The search field never goes to the overflow menu: it stands in a toolbar of its
// own after this one, so this one's items overflow before it.
#include <QPointer>
#include <QToolBar>

class DocumentView;
class DocumentViewModel;
class PDFFileDocument;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

class DocumentToolbar : public QToolBar {
    Q_OBJECT
public:
    explicit DocumentToolbar(QWidget* parent = nullptr);

    // The toolbar of the search field, to stand right after this one.
    QToolBar* searchBar() const { return searchBar_; }
    // As wide as the line allows: it takes all the room the search bar leaves, which
    // centres the mode toolbar between the two ends.
    QSize sizeHint() const override;

    // Follows this document, or shows nothing without one.
    void setView(DocumentView* view);

    // The badge's symbol and help for a document's protection; none when unprotected.
    struct Badge {
        const char* symbol;
        QString help;
    };
    static std::optional<Badge> badge(const PDFFileDocument& document);

    QToolButton* sidebarButton() const { return sidebar_; }
    QToolButton* composeButton() const { return compose_; }
    QToolButton* formButton() const { return form_; }
    QLabel* badgeLabel() const { return badge_; }
    QPushButton* pageIndicator() const { return page_; }
    QLineEdit* searchField() const { return search_; }
    QToolButton* button(const QString& help) const;

private:
    void refresh();
    // The indicator as wide as its widest text for this many pages, so the items
    // before it stay put as the page number grows.
    void fixPageIndicatorWidth(int pageCount);
    void refreshCentre();
    void applyTheme();
    QToolButton* addButton(const char* symbol, const QString& help);

    QPointer<DocumentView> view_;
    QPointer<DocumentViewModel> model_;
    QList<QMetaObject::Connection> connections_;
    QToolButton* sidebar_;
    QToolButton* compose_;
    QToolButton* form_;
    QWidget* centre_;
    QWidget* centreContent_ = nullptr;
    QLabel* badge_;
    QPushButton* page_;
    QLineEdit* search_;
    QToolBar* searchBar_;
    QList<QAction*> items_;
    int indicatorPages_ = -1;  // the page count the indicator's width was fixed for
};
