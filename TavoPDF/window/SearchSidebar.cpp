/*
 * Shows a SearchModel's results as a list of hits under per-document headers, with scope buttons,
 * a progress bar and a page for when nothing is listed. The model's signals drive refresh(), which
 * either appends the rows a running search has added or rebuilds the list. Rows hold only indices
 * into the model's results, and the delegate looks the hit up again whenever it measures or paints
 * one. What has been put in the list so far is kept in listed_, which must match the rows exactly
 * because append() computes insert positions from it. A click takes the opposite path, through
 * choose() to the model of the document that owns the hit.
 */
#include "window/SearchSidebar.hpp"

#include "session/DocumentHost.hpp"
#include "session/DocumentViewModel.hpp"
#include "ui/Symbols.hpp"
#include "ui/ThemeStore.hpp"
#include "window/SearchModel.hpp"

#include <QAbstractTextDocumentLayout>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

// GroupRole and HitRole are positions in searchResults() and in that group's hits, not ids, and
// are set on hit rows only. Code must therefore test KindRole before reading them.
enum Role { KindRole = Qt::UserRole, GroupRole, HitRole };
enum Kind { HeaderRow, HitRow, NoteRow };

// The hit's text: before, the match in bold, after; at most three lines.
QTextDocument* snippet(const SearchHit& hit, double width) {
    // The caller owns the returned document; both callers here hold it in a unique_ptr. Nothing
    // limits its height here: sizeHint() caps the row and paint() clips to it.
    auto* document = new QTextDocument;
    document->setDefaultFont(ThemeStore::shared().font(12));
    document->setDocumentMargin(0);
    // The document's text is escaped because it goes through setHtml(). Its three parts are filled
    // in by one arg() call, so a literal "%4" inside the text before the match is not taken for a
    // placeholder.
    document->setHtml(QStringLiteral("<span style='font-size:%1px'>Page %2</span><br>%3<b>%4</b>%5")
                          .arg(ThemeStore::shared().font(10).pixelSize())
                          .arg(hit.page + 1)
                          .arg(hit.before.toHtmlEscaped(), hit.match.toHtmlEscaped(), hit.after.toHtmlEscaped()));
    document->setTextWidth(width);
    return document;
}

class ResultDelegate : public QStyledItemDelegate {
public:
    ResultDelegate(QListWidget* list, QPointer<DocumentViewModel> model)
        : QStyledItemDelegate(list), list_(list), model_(std::move(model)) {}

    // The pointer reaches into the model's own results, so use it at once and never keep it past a
    // change of them. Null means the model is gone or the row's indices no longer fit.
    const SearchHit* hitOf(const QModelIndex& index) const {
        if (!model_) return nullptr;
        const int group = index.data(GroupRole).toInt();
        const int hit = index.data(HitRole).toInt();
        const auto& results = model_->feature<SearchModel>().searchResults();
        // Rows can outlast the results they were made from until refresh() runs, so both indices
        // are checked before use.
        if (group < 0 || group >= int(results.size()) || hit < 0 || hit >= int(results[size_t(group)].hits.size()))
            return nullptr;
        return &results[size_t(group)].hits[size_t(hit)];
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (index.data(KindRole).toInt() != HitRow) return QStyledItemDelegate::sizeHint(option, index);
        const SearchHit* hit = hitOf(index);
        if (!hit) return {};
        // The 8 pixels are the 4 of margin paint() leaves on each side; both must wrap at the same
        // width or the measured height would not fit the drawn text.
        std::unique_ptr<QTextDocument> text(snippet(*hit, list_->viewport()->width() - 8));
        const QFontMetrics lines(ThemeStore::shared().font(12));
        // The cap is three lines of text, the smaller page line and 2 spare pixels. With line
        // spacings of 15 and 12 that is 45 + 12 + 2 = 59, so a text 80 high gets a row of 65 and
        // one 30.2 high gets 31 + 6 = 37.
        const double limit = lines.lineSpacing() * 3 + QFontMetrics(ThemeStore::shared().font(10)).lineSpacing() + 2;
        return QSize(list_->viewport()->width(), int(std::ceil(std::min(text->size().height(), limit))) + 6);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (index.data(KindRole).toInt() != HitRow) return QStyledItemDelegate::paint(painter, option, index);
        const SearchHit* hit = hitOf(index);
        if (!hit || !model_) return;
        painter->save();
        // Indexing without a check is fine here, since hitOf() has just checked the same group
        // index.
        const auto& group = model_->feature<SearchModel>().searchResults()[size_t(index.data(GroupRole).toInt())];
        // Compared by ids rather than row position, so the highlight stays on its hit when the
        // list is rebuilt. With no active hit the optional is empty and equals no key.
        if (model_->feature<SearchModel>().activeHit() == SearchHit::Key{group.id, hit->id}) {
            QColor accent = option.palette.color(QPalette::Highlight);
            accent.setAlphaF(0.25);
            QPainterPath path;
            path.addRoundedRect(QRectF(option.rect), 5, 5);
            painter->setRenderHint(QPainter::Antialiasing);
            // Filled before the text is drawn, so the tint lies behind it.
            painter->fillPath(path, accent);
        }
        std::unique_ptr<QTextDocument> text(snippet(*hit, option.rect.width() - 8));
        painter->translate(option.rect.left() + 4, option.rect.top() + 3);
        // Set after the translate, so it is relative to the text's corner. It cuts off lines
        // beyond the height sizeHint() allowed, which would otherwise run into the next row.
        painter->setClipRect(QRectF(0, 0, option.rect.width() - 8, option.rect.height() - 6));
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette = option.palette;
        text->documentLayout()->draw(painter, context);
        painter->restore();
    }

private:
    QListWidget* list_;
    // Becomes null when the model is destroyed, which the list may outlive.
    QPointer<DocumentViewModel> model_;
};

}  // namespace

// Accepts a null model: the widgets are built but no model signals are connected. The closing
// refresh() sets the initial state, so it has to come after every widget exists.
SearchSidebar::SearchSidebar(DocumentViewModel* model, QWidget* parent)
    : QWidget(parent), model_(model), scopes_(new QButtonGroup(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* picker = new QWidget;
    picker->setAccessibleName(QStringLiteral("Search in"));
    auto* row = new QHBoxLayout(picker);
    row->setContentsMargins(8, 0, 8, 6);
    row->setSpacing(0);
    for (SearchScope scope : allSearchScopes()) {
        auto* button = new QPushButton(scope == SearchScope::document ? QStringLiteral("This Document")
                                                                       : QStringLiteral("All Open"));
        button->setCheckable(true);
        // The style's smallest button width would clip the longer text at the
        // sidebar's width; each may shrink to what its text needs instead.
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // The scope's number is the button's id; the click handler turns it back into a scope and
        // refresh() finds the button to check by it.
        scopes_->addButton(button, int(scope));
        row->addWidget(button);
    }
    column->addWidget(picker);
    // Needs the buttons to be in scopes_ already, as it walks that group.
    fitScopeButtons();

    progress_ = new QWidget;
    auto* progressColumn = new QVBoxLayout(progress_);
    progressColumn->setContentsMargins(8, 0, 8, 6);
    progressColumn->setSpacing(3);
    progressLabel_ = new QLabel;
    progressLabel_->setFont(ThemeStore::shared().font(11));
    progressLabel_->setForegroundRole(QPalette::PlaceholderText);
    progressLabel_->setWordWrap(true);  // a narrow sidebar takes it on two lines
    progressBar_ = new QProgressBar;
    progressBar_->setTextVisible(false);
    progressBar_->setFixedHeight(4);
    progressColumn->addWidget(progressLabel_);
    progressColumn->addWidget(progressBar_);
    column->addWidget(progress_);

    auto* area = new QWidget;
    stack_ = new QStackedLayout(area);
    list_ = new QListWidget;
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setWordWrap(true);
    // Rows are measured by laying out their text; many at once would stall the window.
    list_->setLayoutMode(QListView::Batched);
    // Rows are laid out 40 at a time, with the event loop running in between.
    list_->setBatchSize(40);
    list_->setItemDelegate(new ResultDelegate(list_, model));
    stack_->addWidget(list_);

    empty_ = new QWidget;
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setSpacing(10);
    emptyColumn->addStretch();
    auto* icon = new QLabel;
    const int iconSize = ThemeStore::shared().font(28).pixelSize();
    icon->setPixmap(symbolIcon("magnifyingglass").pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignCenter);
    title_ = new QLabel;
    title_->setFont(ThemeStore::shared().font(13, QFont::DemiBold));
    title_->setAlignment(Qt::AlignCenter);
    message_ = new QLabel;
    message_->setFont(ThemeStore::shared().font(12));
    message_->setForegroundRole(QPalette::PlaceholderText);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    emptyColumn->addWidget(icon);
    emptyColumn->addWidget(title_);
    emptyColumn->addWidget(message_);
    emptyColumn->addStretch();
    stack_->addWidget(empty_);
    column->addWidget(area, 1);

    // Emitted for clicks but not for setChecked(), so refresh() can check the current scope's
    // button without setting the scope again.
    connect(scopes_, &QButtonGroup::idClicked, this, [this](int id) {
        if (model_) model_->feature<SearchModel>().setSearchScope(SearchScope(id));
    });
    connect(list_, &QListWidget::itemClicked, this, &SearchSidebar::choose);
    if (model) {
        // A new scope searches again once something was searched.
        SearchModel& search = model->feature<SearchModel>();
        // The search is restarted before the refresh, so the list is compared with the new search
        // and not the old one. If nothing was searched yet, only the button and the empty page's
        // text are brought up to date.
        connect(&search, &SearchModel::searchScopeChanged, this, [this, search = &search] {
            if (!search->searchedText().isEmpty()) search->search();
            refresh();
        });
        connect(&search, &SearchModel::searchResultsChanged, this, &SearchSidebar::refresh);
        connect(&search, &SearchModel::progressChanged, this, &SearchSidebar::showProgress);
        // A repaint is enough, because the highlight changes neither the rows nor their heights.
        connect(&search, &SearchModel::activeHitChanged, list_->viewport(), [this] { list_->viewport()->update(); });
    }
    refresh();
}

// Gives each button a minimum width of its text plus what the style draws around it. If the style
// answers 1024 for a content 1000 wide, 24 is around it, and a text 90 wide gets a minimum of 114.
void SearchSidebar::fitScopeButtons() {
    for (QAbstractButton* button : scopes_->buttons()) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        // Measured around a wide text, so the style's smallest width does not count.
        constexpr int kWide = 1000;
        const QFontMetrics metrics = button->fontMetrics();
        const int around = button->style()
                               ->sizeFromContents(QStyle::CT_PushButton, &option, QSize(kWide, metrics.height()), button)
                               .width() - kWide;
        button->setMinimumWidth(metrics.horizontalAdvance(button->text()) + around);
    }
}

void SearchSidebar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Both the text's width and the style's frame enter the minimum widths, so a change of either
    // makes them stale.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fitScopeButtons();
}

// The plus marks a group with matches beyond those listed: 12 hits read "Name — 12", while 500
// with more to come read "Name — 500+".
QString SearchSidebar::header(const SearchGroup& group) {
    return group.name + QStringLiteral(" — ") + QString::number(group.hits.size()) +
           (group.more ? QStringLiteral("+") : QString());
}

QString SearchSidebar::emptyTitle(const DocumentViewModel& model) {
    const SearchModel& search = model.feature<SearchModel>();
    // Tests the text last searched for, not what stands in the search field, so typing alone does
    // not change the page.
    if (search.searchedText().isEmpty()) return QStringLiteral("Search");
    return search.isSearching() ? QStringLiteral("Searching…") : QStringLiteral("No Matches");
}

QString SearchSidebar::emptyMessage(const DocumentViewModel& model) {
    const SearchModel& search = model.feature<SearchModel>();
    if (search.searchedText().isEmpty()) return QStringLiteral("Type in the search field and press Return (Ctrl+F).");
    if (search.isSearching()) return QStringLiteral("Looking for “") + search.searchedText() + QStringLiteral("”.");
    return QStringLiteral("Nothing matches “") + search.searchedText() + QStringLiteral("”") +
           (search.searchScope() == SearchScope::document ? QStringLiteral(" in this document")
                                                          : QStringLiteral(" in the open documents")) +
           QStringLiteral(".");
}

// An empty result means no search is running; showProgress() hides the bar on that.
QString SearchSidebar::progressText(const DocumentViewModel& model) {
    const SearchModel& search = model.feature<SearchModel>();
    if (!search.isSearching()) return {};
    return QStringLiteral("Searching… %1 of %2 pages")
        .arg(search.progress().pagesRead)
        .arg(search.progress().pageCount);
}

void SearchSidebar::showProgress() {
    const QString text = model_ ? progressText(*model_) : QString();
    progress_->setVisible(!text.isEmpty());
    // Also guards the line below: a missing model gives an empty text, so model_ is not
    // dereferenced.
    if (text.isEmpty()) return;
    const SearchModel::Progress& progress = model_->feature<SearchModel>().progress();
    progressLabel_->setText(text);
    progressLabel_->setAccessibleName(text);
    // A range of 0 to 0 would turn the bar into a busy indicator, so a search with no page count
    // yet shows 0 of 1.
    progressBar_->setRange(0, std::max(progress.pageCount, 1));
    progressBar_->setValue(progress.pagesRead);
}

QString SearchSidebar::accessibleName(const SearchHit& hit) {
    return QStringLiteral("Page %1: %2%3%4").arg(hit.page + 1).arg(hit.before, hit.match, hit.after);
}

// Brings the whole sidebar in line with the model and may be called at any time. Progress comes
// first so that the bar is hidden even when the model is gone.
void SearchSidebar::refresh() {
    showProgress();
    if (!model_) return;
    const SearchModel& search = model_->feature<SearchModel>();
    scopes_->button(int(search.searchScope()))->setChecked(true);
    const auto& results = search.searchResults();
    size_t hits = 0;
    for (const SearchGroup& group : results) hits += group.hits.size();
    // Counts hits, not groups: documents without a match can have groups, and headers alone would
    // not be worth showing.
    if (search.searchedText().isEmpty() || hits == 0) {
        list_->clear();
        // Cleared together with the list, since append() would otherwise insert at rows that no
        // longer exist.
        listed_.clear();
        title_->setText(emptyTitle(*model_));
        message_->setText(emptyMessage(*model_));
        stack_->setCurrentWidget(empty_);
        return;
    }
    // A running search only adds: its rows are appended, the rest stay.
    bool grows = listedSearch_ == search.searchGeneration() && listed_.size() <= results.size();
    // Rows may stay only if each listed group is still at its place with no fewer hits, and a
    // shown note still applies. With 40 hits listed and 55 found, the last 15 are appended; with
    // 40 listed and 10 found, everything is rebuilt.
    for (size_t g = 0; grows && g < listed_.size(); ++g)
        grows = listed_[g].id == results[g].id && listed_[g].hits <= int(results[g].hits.size()) &&
                (!listed_[g].note || results[g].more);
    if (!grows) {
        list_->clear();
        listed_.clear();
    }
    listedSearch_ = search.searchGeneration();
    append();
    stack_->setCurrentWidget(list_);
}

// Adds what listed_ lacks, walking groups and rows in step. If a group at row 0 had 3 hits and now
// has 5, row moves to 4, the new hits go in at 4 and 5, and the next header belongs at 6.
void SearchSidebar::append() {
    const auto& results = model_->feature<SearchModel>().searchResults();
    const QFont headerFont = ThemeStore::shared().font(11, QFont::DemiBold);
    int row = 0;
    for (int g = 0; g < int(results.size()); ++g) {
        const SearchGroup& group = results[size_t(g)];
        // A group not listed yet gets its header and an entry with no hits, which the steps below
        // then fill like any grown group.
        if (g == int(listed_.size())) {
            auto* head = new QListWidgetItem;
            head->setData(KindRole, HeaderRow);
            head->setFont(headerFont);
            head->setFlags(Qt::ItemIsEnabled);
            list_->insertItem(row, head);
            listed_.push_back({group.id, 0, false});
        }
        Listed& listed = listed_[size_t(g)];
        // Set on every pass, because the count and the plus change as the group grows.
        list_->item(row)->setText(header(group));
        // Skips the header and the hits already there but not the note, so further hits are
        // inserted above an existing note.
        row += 1 + listed.hits;
        for (int h = listed.hits; h < int(group.hits.size()); ++h, ++row) {
            auto* item = new QListWidgetItem;
            item->setData(KindRole, HitRow);
            item->setData(GroupRole, g);
            item->setData(HitRole, h);
            item->setData(Qt::AccessibleTextRole, accessibleName(group.hits[size_t(h)]));
            list_->insertItem(row, item);
        }
        listed.hits = int(group.hits.size());
        if (group.more && !listed.note) {
            auto* note = new QListWidgetItem(QStringLiteral("Only the first 500 are listed."));
            note->setData(KindRole, NoteRow);
            note->setFont(ThemeStore::shared().font(11));
            note->setForeground(palette().color(QPalette::PlaceholderText));
            note->setFlags(Qt::ItemIsEnabled);
            list_->insertItem(row, note);
            listed.note = true;
        }
        // Steps over the note whether it was added just now or on an earlier pass.
        row += listed.note ? 1 : 0;
    }
}

void SearchSidebar::choose(QListWidgetItem* item) {
    // Header and note rows are enabled and so report clicks too; they are ignored here.
    if (!model_ || !item || item->data(KindRole).toInt() != HitRow) return;
    const auto& results = model_->feature<SearchModel>().searchResults();
    const int g = item->data(GroupRole).toInt();
    const int h = item->data(HitRole).toInt();
    if (g >= int(results.size()) || h >= int(results[size_t(g)].hits.size())) return;
    const SearchGroup& group = results[size_t(g)];
    // Copied, because the calls below run other code that may change the results while the hit is
    // still needed.
    const SearchHit hit = group.hits[size_t(h)];
    DocumentViewModel* owner = group.model;
    if (!owner) return;  // that window has closed
    // Only a hit in another document that has a viewport needs its window raised, and only when
    // there is a host to do it.
    if (owner != model_ && owner->viewport())
        if (DocumentHost* host = DocumentHost::shared()) host->bringForward(*owner);
    // Read before select(), so the key can be built afterwards without touching the owner again.
    const quint64 id = owner->serial();
    owner->feature<SearchModel>().select(hit);
    // The active hit is set on this sidebar's model, even when another document owns the hit,
    // because this list draws the highlight. The model is tested again since the calls above may
    // have ended it.
    if (model_) model_->feature<SearchModel>().setActiveHit(SearchHit::Key{id, hit.id});
}
