/*
 * Builds the second pane and keeps its page view on the document that SplitPane picks. Choices in
 * the header go to SplitPane, whose signals come back to refresh or follow. refresh fills the
 * menu, finds the target document, listens for its new versions and hands the current one to
 * display, which keeps the page index. Showing the widget refreshes it too, so the menu catches up
 * with documents opened or closed while it was hidden.
 */
#include "window/SplitPaneView.hpp"

#include "display/TavoPDFView.hpp"
#include "session/DocumentViewModel.hpp"
#include "ui/Symbols.hpp"
#include "ui/ThemeStore.hpp"
#include "window/SplitPane.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

SplitPaneView::SplitPaneView(DocumentViewModel* model, QWidget* parent)
    : QWidget(parent), model_(model), empty_(new QWidget), view_(new TavoPDFView) {
    setMinimumWidth(280);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(10);
    sources_ = new QComboBox;
    sources_->setAccessibleName(QStringLiteral("Show"));
    sources_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    together_ = new QCheckBox(QStringLiteral("Scroll Together"));
    close_ = new QToolButton;
    close_->setAutoRaise(true);
    close_->setIcon(symbolIcon("xmark"));
    close_->setToolTip(QStringLiteral("Close Split View (Ctrl+Alt+\\)"));
    row->addWidget(sources_);
    row->addWidget(together_);
    row->addStretch();
    row->addWidget(close_);
    column->addWidget(header);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    column->addWidget(divider);

    auto* area = new QWidget;
    area_ = new QStackedLayout(area);
    area_->addWidget(empty_);
    area_->addWidget(view_);
    column->addWidget(area, 1);

    SplitPane& pane = model->feature<SplitPane>();
    together_->setChecked(pane.together());
    // activated comes only with a user's choice, unlike currentIndexChanged, so selecting an entry
    // in refresh doesn't set the source.
    connect(sources_, &QComboBox::activated, this, [this](int index) {
        if (!model_ || refreshing_) return;
        SplitPane& pane = model_->feature<SplitPane>();
        const std::vector<SplitSource> sources = pane.splitSources();
        if (index >= 0 && index < int(sources.size())) pane.setSource(sources[size_t(index)].id);
    });
    connect(together_, &QCheckBox::toggled, this, [this](bool on) {
        if (!model_) return;
        model_->feature<SplitPane>().setTogether(on);
        // Jumps to the main view's page at once instead of waiting for its next page change.
        if (on) model_->feature<SplitPane>().follow(model_->currentPageIndex());
    });
    connect(close_, &QToolButton::clicked, this, [this] {
        if (model_) model_->feature<SplitPane>().toggleSplitView();
    });
    connect(&pane, &SplitPane::sourceChanged, this, &SplitPaneView::refresh);
    // setChecked emits toggled only when the state differs, and setTogether ignores an equal
    // value, so the two connections don't loop.
    connect(&pane, &SplitPane::togetherChanged, together_, &QCheckBox::setChecked);
    connect(&pane, &SplitPane::pageRequested, this, &SplitPaneView::follow);
    connect(&ThemeStore::shared(), &ThemeStore::changed, this, &SplitPaneView::applyTheme);
    applyTheme();
    refresh();
}

// The page index comes from the main view, whose document may be longer: index 7 is ignored in a
// document of 5 pages, and the pane stays where it was.
void SplitPaneView::follow(int page) {
    const auto& document = view_->document();
    if (!document || page < 0 || page >= document->pageCount()) return;
    if (view_->currentPageIndex() == page) return;
    view_->goToPage(page);
}

void SplitPaneView::display(const std::shared_ptr<DisplayDocument>& document) {
    // The same version is left alone, so repeated calls of refresh don't move the pane.
    if (view_->document() == document) return;
    const bool hadDocument = view_->document() != nullptr;
    // Read before setDocument, which replaces the document the index belongs to. At index 6, a new
    // version of 5 pages opens at index 4.
    const std::optional<int> at =
        hadDocument && view_->document()->pageCount() > 0 ? std::optional<int>(view_->currentPageIndex()) : std::nullopt;
    view_->setDocument(document);
    // The first document has no earlier place to keep, and none at all has no page to turn to.
    if (!hadDocument || !document) return;
    if (const std::optional<int> page = SplitPane::keptPage(at, document->pageCount())) view_->goToPage(*page);
}

void SplitPaneView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

void SplitPaneView::refresh() {
    if (!model_) return;
    refreshing_ = true;
    const std::vector<SplitSource> sources = model_->feature<SplitPane>().splitSources();
    sources_->clear();
    // Stays at 0, the window's own document, when the source is no longer listed, which matches
    // what splitModel falls back to.
    int chosen = 0;
    for (int i = 0; i < int(sources.size()); ++i) {
        sources_->addItem(sources[size_t(i)].name);
        if (sources[size_t(i)].id == model_->feature<SplitPane>().source()) chosen = i;
    }
    sources_->setCurrentIndex(chosen);
    refreshing_ = false;

    // The pane follows the target document's every new version.
    DocumentViewModel* target = model_->feature<SplitPane>().splitModel();
    // Queued, so that the model's destruction has finished before refresh reads the open documents
    // again; unique, since each refresh comes through here and would otherwise add one more
    // connection. The window's own model needs none, as model_ turns null with it.
    if (target != model_)
        connect(target, &QObject::destroyed, this, &SplitPaneView::refresh,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    PDFFileDocument* document = target ? target->document() : nullptr;
    if (document != shown_) {
        // Without this, a new version of the document shown before would still replace the pages
        // of the present one.
        if (shown_) disconnect(shown_, nullptr, this, nullptr);
        shown_ = document;
        if (document)
            connect(document, &PDFFileDocument::pdfChanged, this,
                    [this](const std::shared_ptr<DisplayDocument>& pdf) {
                        display(pdf);
                    });
    }
    if (!document) {
        // view_ keeps its last document behind the empty page, so display can still carry the page
        // index over when a document returns.
        area_->setCurrentWidget(empty_);
        return;
    }
    // pdfChanged tells only of later versions, so the current one is fetched here.
    display(document->pdf());
    area_->setCurrentWidget(view_);
}

void SplitPaneView::applyTheme() {
    ThemeStore& themes = ThemeStore::shared();
    QFont font = themes.font(12);
    sources_->setFont(font);
    together_->setFont(font);
    // Starts from the view's own palette, so its other colours stay as they are.
    QPalette palette = view_->palette();
    palette.setColor(QPalette::Mid, themes.documentBackground());
    view_->setPalette(palette);
    showPages(view_->viewport(), themes.pageAppearance());
}
