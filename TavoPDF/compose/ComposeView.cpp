/*
 * Builds the compose screen once and then keeps it in step with a ComposeModel. The controls call
 * the model's setters, the model's changed signal runs refresh, and refresh writes the model's
 * state back into the widgets. The composed bytes leave through callbacks given at construction,
 * after which dismissRequested asks the host to close. ComposeDialog is that host, either as a
 * single shared window or as a sheet tied to one document, and the two differ in the callbacks
 * they pass.
 */
#include "compose/ComposeView.hpp"

#include "compose/ComposeDocument.hpp"
#include "compose/ComposePreview.hpp"
#include "marking/MarkingControls.hpp"
#include "session/DocumentHost.hpp"
#include "session/DocumentViewModel.hpp"
#include "ui/BusyBar.hpp"
#include "ui/DialogFolders.hpp"
#include "ui/LiteralTitle.hpp"
#include "ui/Symbols.hpp"
#include "ui/ThemeStore.hpp"
#include "window/DropUtil.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kWidth = 880;
constexpr int kHeight = 640;

QFrame* verticalDivider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The colour is a palette role rather than a fixed value, so the label follows a change of theme.
QLabel* secondary(const QString& text) {
    auto* label = new QLabel(text);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// "Label" and a control beside it.
QWidget* labelled(const QString& text, QWidget* control) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new QLabel(text));
    layout->addWidget(control);
    layout->addStretch();
    return row;
}

// Item i stands for cases[i]. The handlers and refreshOptions convert between index and value by
// that position, so the items must stay in the order of the list.
template <typename E>
QComboBox* picker(const std::vector<E>& cases, const std::function<QString(E)>& title) {
    auto* box = new QComboBox;
    for (E value : cases) box->addItem(title(value));
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return box;
}

// The empty source list: a dashed, rounded frame asking for files.
class DropZone : public QWidget {
public:
    DropZone() {
        setMinimumHeight(160);
        auto* layout = new QVBoxLayout(this);
        layout->setSpacing(6);
        layout->addStretch();
        auto* symbol = new QLabel;
        symbol->setPixmap(symbolIcon("tray.and.arrow.down").pixmap(28, 28));
        symbol->setAlignment(Qt::AlignCenter);
        layout->addWidget(symbol);
        auto* text = secondary(QStringLiteral("Drop PDFs here"));
        text->setAlignment(Qt::AlignCenter);
        layout->addWidget(text);
        layout->addStretch();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(palette().color(QPalette::PlaceholderText), 1);
        // Dash lengths count in pen widths: with a pen of 1, five units drawn and five left out.
        pen.setDashPattern({5, 5});
        painter.setPen(pen);
        // The pen is centred on its path, so the half-unit inset keeps the stroke inside the
        // widget: at a height of 160 the path runs from 0.5 to 159.5 and the stroke covers 0 to
        // 160.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

}  // namespace

// -- The view

ComposeView::ComposeView(OpenDocument openDocument, std::function<void(const QByteArray&)> onCompose,
                         std::optional<AppendTo> appendTo, QWidget* parent)
    : QWidget(parent),
      openDocument_(std::move(openDocument)),
      onCompose_(std::move(onCompose)),
      appendTo_(std::move(appendTo)),
      model_(new ComposeModel(this)) {
    // The callbacks and the model are set before this point because the make functions need them:
    // they decide which buttons exist, and the preview is given the model.
    setFixedSize(kWidth, kHeight);
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeHeader());
    layout->addWidget(Marking::divider());
    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    QWidget* controls = makeControls();
    // Of the 880 across, the controls take 360. The preview pane has the stretch, so it gets the
    // rest, a little under 520 after the divider.
    controls->setFixedWidth(360);
    body->addWidget(controls);
    body->addWidget(verticalDivider());
    body->addWidget(makePreviewPane(), 1);
    layout->addLayout(body, 1);
    connect(model_, &ComposeModel::changed, this, &ComposeView::refresh);
    // This first call fills the widgets before any change is signalled. It must follow all the
    // make functions, since it uses the widgets they create and most of those pointers have no
    // initial value.
    refresh();
}

QWidget* ComposeView::makeHeader() {
    auto* header = new QWidget;
    // The title and the button row share cell 0, 0, so the title is centred on the whole width and
    // not on what Cancel leaves free.
    auto* grid = new QGridLayout(header);
    grid->setContentsMargins(16, 10, 16, 10);
    auto* title = Marking::headline(QStringLiteral("Compose"));
    title->setAlignment(Qt::AlignCenter);
    grid->addWidget(title, 0, 0);
    auto* row = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setToolTip(QStringLiteral("Close Compose without making anything"));
    // Inside a dialog a push button is an auto-default one unless told otherwise, and would take
    // the Return key while focused. The other buttons turn this off as well, which leaves Return
    // to Compose.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &ComposeView::dismissRequested);
    row->addWidget(cancel);
    row->addStretch();
    grid->addLayout(row, 0, 0);
    return header;
}

QWidget* ComposeView::makeControls() {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    auto* intro = secondary(QStringLiteral("Combine PDFs onto shared pages. Drag files below to reorder."));
    // A copy of the label's font at 0.85 of its size, so 10 points become 8.5. The source count
    // below uses it too.
    QFont small = intro->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    intro->setFont(small);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    // The order of the pages matters: refreshSources shows index 0, the drop zone, for an empty
    // list and index 1, the source list, otherwise.
    sourceStack_ = new QStackedWidget;
    sourceStack_->addWidget(new DropZone);
    list_ = new SourceList;
    list_->setMinimumHeight(160);
    list_->setMaximumHeight(220);
    // Each changes the list the row lives in: applied once the row's own event is over.
    connect(list_, &SourceList::removeRequested, this, [this](QUuid id) {
        // The view is the context of the queued call, so a call still waiting when the view is
        // destroyed is dropped.
        QMetaObject::invokeMethod(this, [this, id] { model_->remove(id); }, Qt::QueuedConnection);
    });
    connect(list_, &SourceList::pageChosen, this, [this](QUuid id, qint64 page) {
        QMetaObject::invokeMethod(
            this,
            [this, id, page] {
                // The source is looked up by id when the call runs, since rows may have moved or
                // gone by then. An id no longer in the list changes no page.
                std::vector<ComposeSource> sources = model_->sources();
                for (ComposeSource& source : sources)
                    if (source.id == id) source.pageIndex = page;
                model_->setSources(std::move(sources));
            },
            Qt::QueuedConnection);
    });
    connect(list_, &SourceList::moveRequested, this, &ComposeView::moveSources);
    sourceStack_->addWidget(list_);
    sourceStack_->setMinimumHeight(160);
    sourceStack_->setMaximumHeight(220);
    layout->addWidget(sourceStack_);

    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("Add PDFs…"));
    add->setAutoDefault(false);
    connect(add, &QPushButton::clicked, this, &ComposeView::addPDFs);
    buttons->addWidget(add);
    // The compose window passes no callback, so it has no such button, and button() then returns
    // null for this title.
    if (openDocument_) {
        auto* open = new QPushButton(QStringLiteral("Add Open Document"));
        open->setAutoDefault(false);
        connect(open, &QPushButton::clicked, this, &ComposeView::addOpenDocument);
        buttons->addWidget(open);
    }
    buttons->addStretch();
    layout->addLayout(buttons);
    // The count and Clear on a row of their own: beside both add buttons they
    // squeezed them ("dd Open Documer").
    auto* sourcesRow = new QHBoxLayout;
    sourcesRow->addStretch();
    count_ = secondary(QString());
    count_->setFont(small);
    sourcesRow->addWidget(count_);
    clear_ = new QPushButton(QStringLiteral("Clear"));
    clear_->setAutoDefault(false);
    connect(clear_, &QPushButton::clicked, this, [this] { model_->clear(); });
    sourcesRow->addWidget(clear_);
    layout->addLayout(sourcesRow);
    layout->addWidget(Marking::divider());
    options_ = makeOptions();
    layout->addWidget(options_);
    layout->addStretch();
    return column;
}

// The handlers here only write to the model; refreshOptions brings the values back. An option
// added here needs its line there, or the control won't show what the model holds.
QWidget* ComposeView::makeOptions() {
    auto* area = new QWidget;
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    QStringList layouts;
    for (LayoutMode mode : allLayoutModes()) layouts << rawValue(mode);
    layout_ = new Marking::Segments(layouts);
    layout->addWidget(labelled(QStringLiteral("Layout"), layout_));
    // The segments were made from allLayoutModes, so the index is a position in that list: 1 is
    // grid.
    connect(layout_, &Marking::Segments::chosen, this,
            [this](int index) { model_->setLayout(allLayoutModes().at(size_t(index))); });

    columns_ = new Marking::Stepper([](double v) { return QStringLiteral("Columns: %1").arg(qint64(v)); });
    rows_ = new Marking::Stepper([](double v) { return QStringLiteral("Rows: %1").arg(qint64(v)); });
    for (Marking::Stepper* stepper : {columns_, rows_}) {
        // The range keeps a grid between one cell and 8 x 8 = 64.
        stepper->setRange(1, 8);
        layout->addWidget(stepper);
    }
    connect(columns_, &Marking::Stepper::valueChanged, this, [this](double v) { model_->setColumns(int(v)); });
    connect(rows_, &Marking::Stepper::valueChanged, this, [this](double v) { model_->setRows(int(v)); });

    packedHint_ = Marking::caption(QStringLiteral(
        "Items pack tightly and scale to fill the page. Check “Allow enlarging” to let small receipts grow."));
    layout->addWidget(packedHint_);

    landscape_ = new QCheckBox(QStringLiteral("Landscape page"));
    // clicked comes from the user and not from setChecked, so refreshOptions can set the box
    // without writing to the model again.
    connect(landscape_, &QCheckBox::clicked, this, [this](bool on) { model_->setLandscape(on); });
    layout->addWidget(landscape_);

    // The enum is named in the call because a lambda gives the template nothing to deduce it from.
    // The lambda in turn picks the right overload of rawValue.
    crop_ = picker<CropMode>(allCropModes(), [](CropMode m) { return rawValue(m); });
    crop_->setToolTip(QStringLiteral(
        "Auto trims each page to what's on it. Scans are trimmed to the paper's edge, straightened, and blank backs "
        "left out."));
    // activated is sent for a user's choice and not for setCurrentIndex, so a refresh does not
    // come back here as a new setting.
    connect(crop_, &QComboBox::activated, this, [this](int i) { model_->setCropMode(allCropModes().at(size_t(i))); });
    layout->addWidget(labelled(QStringLiteral("Crop"), crop_));

    // Shows title() and not rawValue(), which for this enum is a fraction such as 0.05.
    edges_ = picker<EdgeTrim>(allEdgeTrims(), [](EdgeTrim t) { return title(t); });
    edges_->setToolTip(QStringLiteral(
        "Ignore the edges of each page when finding its content, so a scanner's dark edge shadow isn't kept (where "
        "the paper fills the scan; otherwise Auto finds the paper's edge itself)"));
    connect(edges_, &QComboBox::activated, this, [this](int i) { model_->setEdgeTrim(allEdgeTrims().at(size_t(i))); });
    layout->addWidget(labelled(QStringLiteral("Scanner edges"), edges_));

    pageSize_ = picker<OutputPageSize>(allOutputPageSizes(), [](OutputPageSize s) { return rawValue(s); });
    connect(pageSize_, &QComboBox::activated, this,
            [this](int i) { model_->setPageSizeOption(allOutputPageSizes().at(size_t(i))); });
    layout->addWidget(labelled(QStringLiteral("Page Size"), pageSize_));

    // The labels drop any fraction: 6.0 reads "6 pt".
    margin_ = new Marking::Stepper([](double v) { return QStringLiteral("Margin: %1 pt").arg(qint64(v)); });
    gap_ = new Marking::Stepper([](double v) { return QStringLiteral("Gap: %1 pt").arg(qint64(v)); });
    for (Marking::Stepper* stepper : {margin_, gap_}) {
        stepper->setRange(0, 72);
        // Twelve steps of 6 points lead from 0 to 72, which is one inch.
        stepper->setStep(6);
        layout->addWidget(stepper);
    }
    connect(margin_, &Marking::Stepper::valueChanged, this, [this](double v) { model_->setMargin(v); });
    connect(gap_, &Marking::Stepper::valueChanged, this, [this](double v) { model_->setGap(v); });

    enlarge_ = new QCheckBox(QStringLiteral("Allow enlarging content"));
    connect(enlarge_, &QCheckBox::clicked, this, [this](bool on) { model_->setAllowEnlarge(on); });
    layout->addWidget(enlarge_);
    return area;
}

QWidget* ComposeView::makePreviewPane() {
    auto* pane = new QWidget;
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    auto* title = Marking::headline(QStringLiteral("Preview"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    // refresh picks these pages by number: 0 is the preview, 1 the error and 2 the hint for an
    // empty list. Adding or moving a page means changing the numbers there.
    previewStack_ = new QStackedWidget;
    preview_ = new ComposePreview(model_);
    previewStack_->addWidget(preview_);
    error_ = new QLabel;
    error_->setAlignment(Qt::AlignCenter);
    error_->setWordWrap(true);
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    error_->setPalette(red);
    previewStack_->addWidget(error_);
    auto* empty = secondary(QStringLiteral("Add PDFs to see a preview"));
    empty->setAlignment(Qt::AlignCenter);
    previewStack_->addWidget(empty);
    layout->addWidget(previewStack_, 1);

    pageRow_ = new QWidget;
    auto* pages = new QHBoxLayout(pageRow_);
    pages->setContentsMargins(0, 0, 0, 0);
    pages->addStretch();
    previous_ = new QToolButton;
    previous_->setIcon(symbolIcon("chevron.left"));
    next_ = new QToolButton;
    next_->setIcon(symbolIcon("chevron.right"));
    pageLabel_ = new QLabel;
    pages->addWidget(previous_);
    pages->addWidget(pageLabel_);
    pages->addWidget(next_);
    pages->addStretch();
    // The page index counts from 0. Both handlers clamp it: on the first page max(0 - 1, 0) stays
    // 0, and on the last of three min(2 + 1, 3 - 1) stays 2. The row is hidden below two pages, so
    // the upper limit is at least 1 when it is used.
    connect(previous_, &QToolButton::clicked, this,
            [this] { model_->setPreviewPageIndex(std::max(model_->previewPageIndex() - 1, 0)); });
    connect(next_, &QToolButton::clicked, this, [this] {
        model_->setPreviewPageIndex(std::min(model_->previewPageIndex() + 1, model_->composedPageCount() - 1));
    });
    layout->addWidget(pageRow_);

    // While a run is out: what it does, and a way to stop it. The engine tells no
    // count, so the bar only shows that it works.
    working_ = new QWidget;
    auto* workingRow = new QHBoxLayout(working_);
    workingRow->setContentsMargins(0, 0, 0, 0);
    progress_ = new BusyBar;
    progress_->setFixedHeight(8);
    workingRow->addWidget(progress_, 1);
    progressLabel_ = Marking::caption(QString());
    progressLabel_->setWordWrap(false);
    workingRow->addWidget(progressLabel_);
    stop_ = new QPushButton(QStringLiteral("Stop"));
    stop_->setToolTip(QStringLiteral("Stop composing and keep the pages and options as they were"));
    stop_->setAutoDefault(false);
    connect(stop_, &QPushButton::clicked, this, [this] { model_->stop(); });
    workingRow->addWidget(stop_);
    layout->addWidget(working_);

    auto* actions = new QHBoxLayout;
    reset_ = new QPushButton(QStringLiteral("Reset Layout"));
    reset_->setToolTip(QStringLiteral("Put the pieces you moved back where Compose placed them"));
    reset_->setAutoDefault(false);
    connect(reset_, &QPushButton::clicked, this, [this] { model_->resetMoved(); });
    actions->addWidget(reset_);
    dragHint_ = Marking::caption(QStringLiteral("Drag a piece to move it; drag its corner to resize it."));
    dragHint_->setWordWrap(true);  // two lines in a narrow window rather than a cut sentence
    actions->addWidget(dragHint_, 1);
    actions->addStretch();
    // Without a document to append to, append_ stays null, and refresh tests for that before using
    // it.
    if (appendTo_) {
        append_ = new QPushButton(literalTitle(QStringLiteral("Append to “") + appendTo_->name + QStringLiteral("”")));
        append_->setToolTip(QStringLiteral("Add the composed pages after the last page of “") + appendTo_->name +
                            QStringLiteral("”"));
        append_->setAutoDefault(false);
        connect(append_, &QPushButton::clicked, this, &ComposeView::append);
        actions->addWidget(append_);
    }
    compose_ = new QPushButton(QStringLiteral("Compose"));
    compose_->setToolTip(QStringLiteral("Open the composition as a new document"));
    // Return presses this button from anywhere in the dialog that does not use the key itself.
    compose_->setDefault(true);
    connect(compose_, &QPushButton::clicked, this, &ComposeView::compose);
    actions->addWidget(compose_);
    layout->addLayout(actions);
    return pane;
}

// The model is a child of the view, and left alone it would be deleted by the QObject destructor,
// after the view's own members are gone. Deleting it here also takes it off the list of children,
// so it is not deleted twice.
ComposeView::~ComposeView() {
    // The run under way reads the sources' files, some of them in a folder that goes
    // with this view's members: it ends first.
    delete model_;
}

// The order of the tests decides the text: reading comes before laying out, and "Composing…" is
// what remains. An idle model gives an empty string.
QString ComposeView::progressText(const ComposeModel& model) {
    if (!model.working()) return {};
    if (model.reading()) return QStringLiteral("Adding the pages…");
    return model.layingOut() ? QStringLiteral("Laying out the pages…") : QStringLiteral("Composing…");
}

// Callers pass the plain title. It goes through literalTitle because the Append button's label
// did, and the two would otherwise differ for some document names. Nested and hidden buttons are
// searched too, and the first match is returned.
QPushButton* ComposeView::button(const QString& text) const {
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b->text() == literalTitle(text)) return b;
    return nullptr;
}

// Runs on each change the model signals and sets everything from the model again, so no caller has
// to say what changed.
void ComposeView::refresh() {
    refreshSources();
    refreshOptions();
    const ComposeModel& m = *model_;
    // An existing preview wins over an error, and an error wins over the hint. With no preview, an
    // error shows page 1 even during a run; with neither preview, error nor run, page 2 appears.
    const std::optional<QString> error = m.errorMessage();
    // While a run is out with nothing to show yet, the area stays empty: the pages are added.
    if (!m.preview().isNull() || (!error && m.working())) previewStack_->setCurrentIndex(0);
    else if (error) previewStack_->setCurrentIndex(1);
    else previewStack_->setCurrentIndex(2);
    error_->setText(error.value_or(QString()));
    const int count = m.composedPageCount();
    pageRow_->setVisible(count >= 2);
    // The index counts from 0 and the label from 1: index 0 of 3 reads "Page 1 of 3".
    pageLabel_->setText(QStringLiteral("Page %1 of %2").arg(m.previewPageIndex() + 1).arg(count));
    previous_->setEnabled(m.previewPageIndex() > 0);
    next_->setEnabled(m.previewPageIndex() < count - 1);
    // Reset and the drag hint take turns: once a piece has been moved the hint goes and the button
    // appears.
    reset_->setVisible(!m.moved().empty());
    dragHint_->setVisible(m.moved().empty() && !m.preview().isNull() && !m.working());
    // While a run is out the preview is an earlier one's: nothing is taken from it.
    working_->setVisible(m.working());
    progressLabel_->setText(progressText(m));
    progressLabel_->setAccessibleName(progressLabel_->text());
    // The same test guards compose() and append(), so the buttons and the actions agree.
    compose_->setEnabled(ready());
    if (append_) append_->setEnabled(ready());
    preview_->update();
}

void ComposeView::refreshSources() {
    const auto& sources = model_->sources();
    sourceStack_->setCurrentIndex(sources.empty() ? 0 : 1);
    clear_->setVisible(!sources.empty());
    count_->setVisible(!sources.empty());
    count_->setText(QString::number(sources.size()));
    // Sent on every refresh, so also when just an option has changed.
    list_->sources().setSources(sources);
}

void ComposeView::refreshOptions() {
    const ComposeModel& m = *model_;
    // The distance from the start of the list is the control's index: grid, second of the three,
    // gives 1. The page size and edge pickers below do the same.
    layout_->setCurrent(int(std::find(allLayoutModes().begin(), allLayoutModes().end(), m.layout()) -
                            allLayoutModes().begin()));
    columns_->setValue(m.columns());
    rows_->setValue(m.rows());
    columns_->setVisible(m.layout() == LayoutMode::grid);
    rows_->setVisible(m.layout() == LayoutMode::grid);
    packedHint_->setVisible(m.layout() == LayoutMode::packed);
    landscape_->setChecked(m.landscape());
    // One local list supplies both begin and end, so the iterators belong to the same container
    // whether or not allCropModes returns a new list on each call.
    const auto crops = allCropModes();
    crop_->setCurrentIndex(int(std::find(crops.begin(), crops.end(), m.cropMode()) - crops.begin()));
    edges_->setCurrentIndex(
        int(std::find(allEdgeTrims().begin(), allEdgeTrims().end(), m.edgeTrim()) - allEdgeTrims().begin()));
    // The scanner edges apply to Auto only. In other modes the picker is greyed but still shows
    // the model's trim.
    edges_->setEnabled(m.cropMode() == CropMode::Auto);
    pageSize_->setCurrentIndex(int(std::find(allOutputPageSizes().begin(), allOutputPageSizes().end(),
                                             m.pageSizeOption()) -
                                   allOutputPageSizes().begin()));
    margin_->setValue(m.margin());
    gap_->setValue(m.gap());
    enlarge_->setChecked(m.allowEnlarge());
}

// A choosePDFs set by the owner replaces the file panel. An empty answer, as after a cancel,
// leaves the model alone.
void ComposeView::addPDFs() {
    const QStringList paths = choosePDFs ? choosePDFs() : choosePdfFiles(this, QString());
    if (!paths.isEmpty()) model_->add(paths);
}

void ComposeView::addOpenDocument() {
    if (!openDocument_) return;
    // The work is in two steps. This call happens now and fixes the crop mode, so a later change
    // of the option does not reach this source; the function it returns does the writing when the
    // model runs it. An empty function means there is no document.
    auto write = openDocument_(model_->cropMode());
    if (!write) return;
    model_->add([write = std::move(write)](const std::atomic<bool>&) -> std::optional<std::vector<ComposeSource>> {
        const auto source = write();
        // A copy that could not be made is passed on as nullopt and not as an empty list, so the
        // model can tell failure from a document without pages.
        if (!source) return std::nullopt;
        return source->everyPage();
    });
}

bool ComposeView::ready() const {
    // While a run is out there is nothing to hand over yet (the buttons are disabled).
    // Bytes that did not open as a PDF when composed (on the worker) hand over nothing.
    return !model_->working() && model_->composed() && model_->composedData();
}

// Public, so it can be called without the button and tests ready() itself. A call made too early
// does nothing and leaves the view open.
void ComposeView::compose() {
    if (!ready()) return;
    // A copy held here, so the bytes stay valid whatever the callback does to the model. The
    // request to close comes last, once they have been handed over.
    const QByteArray bytes = *model_->composedData();
    if (onCompose_) onCompose_(bytes);
    emit dismissRequested();
}

void ComposeView::append() {
    if (!ready() || !appendTo_) return;
    const QByteArray bytes = *model_->composedData();
    if (appendTo_->append) appendTo_->append(bytes);
    emit dismissRequested();
}

// The target counts rows of the list before the move. With A B C D, rows {3, 0} and to 2, A and D
// are taken out, B and C stay, and the result is B A D C: the moved rows land before C in their
// list order, not in the order given.
void ComposeView::moveSources(const std::vector<int>& rows, int to) {
    const auto& sources = model_->sources();
    std::vector<ComposeSource> moving, staying;
    // Flags by row make the order of rows irrelevant, count a repeated row once and leave out rows
    // outside the list.
    std::vector<bool> picked(sources.size(), false);
    for (int row : rows)
        if (row >= 0 && size_t(row) < sources.size()) picked[size_t(row)] = true;
    int insertAt = 0;
    for (size_t i = 0; i < sources.size(); ++i) {
        if (picked[i]) {
            moving.push_back(sources[i]);
        } else {
            // Counts the staying rows ahead of the target, which is where the moved ones go once
            // the others have closed up. A target of 0 or less gives the front, one past the last
            // row the end.
            if (int(i) < to) ++insertAt;
            staying.push_back(sources[i]);
        }
    }
    staying.insert(staying.begin() + insertAt, moving.begin(), moving.end());
    model_->setSources(std::move(staying));
}

void ComposeView::dragEnterEvent(QDragEnterEvent* event) {
    // Without this acceptance Qt would not deliver the drop. Here only the kind of data is tested;
    // the files themselves are looked at in dropEvent.
    if (DropUtil::offersFiles(event->mimeData())) event->acceptProposedAction();
}

void ComposeView::dropEvent(QDropEvent* event) {
    const bool taken = DropUtil::loadPDFURLs(event->mimeData(), this, [this](const QStringList& paths) {
        model_->add(paths);
    });
    // Ignoring a drop that held nothing usable tells the drag's source that it was not taken.
    if (taken) event->acceptProposedAction();
    else event->ignore();
}

// -- Hosts

ComposeDialog::ComposeDialog(ComposeView* view, QWidget* parent) : QDialog(parent), view_(view) {
    setWindowTitle(QStringLiteral("Compose"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Adding the view to the layout makes it a child of the dialog, so the two are deleted
    // together.
    layout->addWidget(view);
    // The dialog takes the size its content asks for and cannot be resized, matching the view's
    // fixed size.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Compose and Append close the dialog this way too, so its result is Rejected even after a
    // success. What was made is known from the callbacks alone.
    connect(view, &ComposeView::dismissRequested, this, &QDialog::reject);
}

ComposeDialog* ComposeDialog::openWindow() {
    // Becomes null by itself when the closed dialog is deleted, so the next call builds a new
    // window with an empty model. It depends on WA_DeleteOnClose below: a dialog that was merely
    // hidden would come back with its old sources.
    static QPointer<ComposeDialog> window;
    if (!window) {
        auto* view = new ComposeView({}, [](const QByteArray& bytes) { DocumentHost::openAsNew(bytes); }, std::nullopt);
        window = new ComposeDialog(view);
        window->setObjectName(QStringLiteral("compose"));
        window->setAttribute(Qt::WA_DeleteOnClose);
        ThemeStore::shared().themed(window);
    }
    // Needed for a window that is already open as well, to bring it in front of the others and
    // give it the keyboard.
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

ComposeDialog* ComposeDialog::sheet(DocumentViewModel& model, QWidget* parent) {
    // The callbacks below can outlive the document's model. The pointer then turns null, and each
    // of them tests it before use.
    QPointer<DocumentViewModel> session(&model);
    // The open document's copies are kept in memory, with the sheet and until the
    // last of them is written, even when the sheet has gone.
    auto copies = std::make_shared<MemoryFiles>();
    ComposeView::OpenDocument openDocument = [session, copies](CropMode crop) {
        std::function<std::optional<ComposeSource>()> write;
        // With the document gone the function stays empty, which addOpenDocument takes as nothing
        // to add.
        if (session) write = ComposeDocument::source(*session, crop, copies);
        return write;
    };
    auto onCompose = [session](const QByteArray& bytes) {
        // The model's own handler opens the result, and it may be unset; the bytes are then not
        // passed on.
        if (session && session->openNewDocument) session->openNewDocument(bytes);
    };
    // The name is read once, here, so the button keeps it while the sheet is open even if the
    // document is renamed.
    ComposeView::AppendTo appendTo{model.displayName(), [session](const QByteArray& bytes) {
                                       if (session) session->appendComposition(bytes, QStringLiteral("Append Composition"));
                                   }};
    auto* view = new ComposeView(std::move(openDocument), std::move(onCompose), std::move(appendTo));
    // Returned without being shown, and without WA_DeleteOnClose: showing it is left to the
    // caller, and a parent, if given, owns it.
    return new ComposeDialog(view, parent);
}
