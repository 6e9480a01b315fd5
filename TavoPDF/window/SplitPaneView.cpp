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
    : QWidget(parent), model_(model), empty_(new QWidget) {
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
    area_->addWidget(&model->feature<SplitPane>().view());
    column->addWidget(area, 1);

    SplitPane& pane = model->feature<SplitPane>();
    together_->setChecked(pane.together());
    connect(sources_, &QComboBox::activated, this, [this](int index) {
        if (!model_ || refreshing_) return;
        SplitPane& pane = model_->feature<SplitPane>();
        const std::vector<SplitSource> sources = pane.splitSources();
        if (index >= 0 && index < int(sources.size())) pane.setSource(sources[size_t(index)].id);
    });
    connect(together_, &QCheckBox::toggled, this, [this](bool on) {
        if (!model_) return;
        model_->feature<SplitPane>().setTogether(on);
        if (on) model_->feature<SplitPane>().follow(model_->currentPageIndex());
    });
    connect(close_, &QToolButton::clicked, this, [this] {
        if (model_) model_->feature<SplitPane>().toggleSplitView();
    });
    connect(&pane, &SplitPane::sourceChanged, this, &SplitPaneView::refresh);
    connect(&pane, &SplitPane::togetherChanged, together_, &QCheckBox::setChecked);
    connect(&ThemeStore::shared(), &ThemeStore::changed, this, &SplitPaneView::applyTheme);
    applyTheme();
    refresh();
}

SplitPaneView::~SplitPaneView() {
    // The pane's view belongs to the pane and outlives this header.
    if (model_ && model_->feature<SplitPane>().hasView()) {
        area_->removeWidget(&model_->feature<SplitPane>().view());
        model_->feature<SplitPane>().view().setParent(nullptr);
    }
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
    int chosen = 0;
    for (int i = 0; i < int(sources.size()); ++i) {
        sources_->addItem(sources[size_t(i)].name);
        if (sources[size_t(i)].id == model_->feature<SplitPane>().source()) chosen = i;
    }
    sources_->setCurrentIndex(chosen);
    refreshing_ = false;

    // The pane follows the target document's every new version.
    DocumentViewModel* target = model_->feature<SplitPane>().splitModel();
    if (target != model_)
        connect(target, &QObject::destroyed, this, &SplitPaneView::refresh,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    PDFFileDocument* document = target ? target->document() : nullptr;
    if (document != shown_) {
        if (shown_) disconnect(shown_, nullptr, this, nullptr);
        shown_ = document;
        if (document)
            connect(document, &PDFFileDocument::pdfChanged, this,
                    [this](const std::shared_ptr<DisplayDocument>& pdf) {
                        if (model_) model_->feature<SplitPane>().display(pdf);
                    });
    }
    if (!document) {
        area_->setCurrentWidget(empty_);
        return;
    }
    model_->feature<SplitPane>().display(document->pdf());
    area_->setCurrentWidget(&model_->feature<SplitPane>().view());
}

void SplitPaneView::applyTheme() {
    ThemeStore& themes = ThemeStore::shared();
    QFont font = themes.font(12);
    sources_->setFont(font);
    together_->setFont(font);
    if (model_) {
        TavoPDFView& view = model_->feature<SplitPane>().view();
        QPalette palette = view.palette();
        palette.setColor(QPalette::Mid, themes.documentBackground());
        view.setPalette(palette);
        showPages(view.viewport(), themes.pageAppearance());
    }
}
