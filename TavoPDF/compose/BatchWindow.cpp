/*
 * Shows the batch window: a list of PDFs to reorder, an action with its options, and a button that
 * makes the copies. BatchView holds the choices as plain members, and the widgets are rebuilt from
 * them: refreshList for the rows, rebuildOptions for the action's controls, refresh for buttons,
 * messages and progress. run turns the choices into a job, asks for a folder and hands copies of
 * everything to a worker, whose progress and result come back through the application object. A
 * run can therefore end after its view is gone. BatchWindow is the dialog around the view, one at
 * a time.
 */
#include "compose/BatchWindow.hpp"

#include "display/DisplayDocument.hpp"
#include "marking/MarkingControls.hpp"
#include "marking/WatermarkLibrary.hpp"
#include "tools/Desktop.hpp"
#include "ui/BusyBar.hpp"
#include "ui/DialogFolders.hpp"
#include "ui/NumberField.hpp"
#include "ui/Symbols.hpp"
#include "ui/ThemeStore.hpp"
#include "ui/Workers.hpp"
#include "window/DropUtil.hpp"

#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Wraps by default, for the explanations. Callers with single-line text, such as the row details
// and the progress, switch that off.
QLabel* secondary(const QString& text) {
    auto* label = new QLabel(text);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(true);
    return label;
}

QFont smaller(QFont font) {
    // Scales the size the font already has, so 10 points become 8.5.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

// A null entry in items stands for a stretch at that place, and the flag adds one more at the end.
// The bottom row passes a null before Cancel and false for the flag, which pushes both buttons to
// the right edge.
QWidget* row(std::initializer_list<QWidget*> items, bool stretch = true) {
    auto* widget = new QWidget;
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QWidget* item : items) {
        if (item) layout->addWidget(item);
        else layout->addStretch();
    }
    if (stretch) layout->addStretch();
    return widget;
}

// The slots "Where" offers, in its order.
const std::vector<std::pair<HeaderFooterDesign::Slot, const char*>>& batesPlaces() {
    using Slot = HeaderFooterDesign::Slot;
    // batesOptions fills its combo box from this list and maps the chosen index back by position,
    // so both sides follow a new order by themselves.
    static const std::vector<std::pair<Slot, const char*>> places{{Slot::bottomRight, "Bottom Right"},
                                                                  {Slot::bottomCenter, "Bottom Centre"},
                                                                  {Slot::bottomLeft, "Bottom Left"},
                                                                  {Slot::topRight, "Top Right"}};
    return places;
}

// A Bates run's prefix, suffix and digits come back next time; its start does not.
void rememberBates(const BatchJob& job) {
    if (job.action != BatchAction::bates) return;
    // The stored design is loaded first and only three of its fields are replaced, so the words of
    // the last header and footer survive a Bates run.
    HeaderFooterDesign last = HeaderFooterDesign::last();
    last.batesPrefix = job.design.batesPrefix;
    last.batesSuffix = job.design.batesSuffix;
    last.batesDigits = job.design.batesDigits;
    HeaderFooterDesign::setLast(last);
}

}  // namespace

BatchView::BatchView(std::function<void()> close, QWidget* parent)
    : QWidget(parent), close_(std::move(close)), action_(storedBatchAction()), bates_(initialBates(HeaderFooterDesign::last())) {
    // Told as a window of its own: the batch window may close at once.
    reveal = [](const QStringList& paths) { Desktop::showFiles(nullptr, paths); };
    setFixedWidth(600);
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    // Keeps the view at its size hint, so it grows and shrinks with the options and with the
    // failure text.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(Marking::headline(QStringLiteral("Batch")));
    layout->addWidget(secondary(
        QStringLiteral("One change made to every file below. Copies are saved; the files themselves aren't changed.")));

    // -- The file list
    list_ = new QListWidget;
    list_->setMinimumHeight(170);
    list_->setFixedWidth(560);
    list_->setDragDropMode(QAbstractItemView::InternalMove);
    list_->setDefaultDropAction(Qt::MoveAction);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Lets eventFilter see Delete and Backspace while the list has the focus.
    list_->installEventFilter(this);
    // A drag inside the list changes only the rows. files_ has to follow, since it decides the
    // order of the run and the Bates ranges.
    connect(list_->model(), &QAbstractItemModel::rowsMoved, this, [this] {
        // Queued because setFiles clears and refills the list, which must not happen while its
        // model is still reporting the move.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Each row carries its full path under Qt::UserRole, so the new order can be read
                // back even when two files share a name.
                QStringList ordered;
                for (int i = 0; i < list_->count(); ++i) ordered << list_->item(i)->data(Qt::UserRole).toString();
                setFiles(ordered);
            },
            Qt::QueuedConnection);
    });
    empty_ = secondary(QStringLiteral("Add PDFs, or drop them here."));
    empty_->setAlignment(Qt::AlignCenter);
    // Laid over the viewport, the hint appears inside the empty list and takes no space of its
    // own.
    auto* over = new QVBoxLayout(list_->viewport());
    over->addWidget(empty_);
    layout->addWidget(list_);
    auto* add = new QPushButton(QStringLiteral("Add PDFs…"));
    // In a dialog a push button is an auto-default one and would take over Return when focused.
    // With this off here and on the other buttons, Return stays with the run button.
    add->setAutoDefault(false);
    connect(add, &QPushButton::clicked, this, &BatchView::choose);
    clear_ = new QPushButton(QStringLiteral("Clear"));
    clear_->setAutoDefault(false);
    connect(clear_, &QPushButton::clicked, this, [this] { setFiles({}); });
    layout->addWidget(row({add, clear_}));
    layout->addWidget(Marking::divider());

    // -- The action and its options
    QStringList titles;
    for (BatchAction action : allBatchActions()) titles << title(action);
    actions_ = new Marking::Segments(titles);
    connect(actions_, &Marking::Segments::chosen, this,
            [this](int index) { setAction(allBatchActions().at(size_t(index))); });
    layout->addWidget(actions_);
    options_ = new QWidget;
    // Reserves some height, so that switching between short option panels doesn't make the window
    // jump.
    options_->setMinimumHeight(90);
    optionsLayout_ = new QVBoxLayout(options_);
    optionsLayout_->setContentsMargins(0, 0, 0, 0);
    optionsLayout_->setSpacing(6);
    layout->addWidget(options_);
    failureLabel_ = new QLabel;
    failureLabel_->setWordWrap(true);
    QPalette red = failureLabel_->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    failureLabel_->setPalette(red);
    layout->addWidget(failureLabel_);

    // -- The bottom row
    spinner_ = new BusyBar;
    spinner_->setFixedSize(60, 10);
    progress_ = secondary(QString());
    progress_->setWordWrap(false);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (close_) close_();
    });
    // Made without a title, because refresh sets it from the number of files.
    run_ = new QPushButton;
    run_->setDefault(true);
    connect(run_, &QPushButton::clicked, this, &BatchView::run);
    layout->addWidget(row({spinner_, progress_, nullptr, cancel, run_}, false));

    // The saved watermarks can change while the window is open. The pop-up is rebuilt only when it
    // is on show, but the run button is checked again in either case.
    connect(&WatermarkLibrary::shared(), &WatermarkLibrary::savedChanged, this, [this] {
        if (action_ == BatchAction::watermark) rebuildOptions();
        refresh();
    });
    // These come last because they use the list, labels and buttons made above.
    rebuildOptions();
    refreshList();
    refresh();
}

// Builds a fresh design, so no words of the last header and footer are carried into a Bates run.
// The start is 1 each time, as numbers from an earlier run would rarely fit the next set of files.
HeaderFooterDesign BatchView::initialBates(const HeaderFooterDesign& last) {
    HeaderFooterDesign design;
    for (HeaderFooterDesign::Slot slot : allSlots()) design[slot].clear();
    design.bottomRight = QStringLiteral("{bates}");
    // An empty remembered prefix counts as none, so the field then opens with ABC.
    design.batesPrefix = last.batesPrefix.isEmpty() ? QStringLiteral("ABC") : last.batesPrefix;
    design.batesSuffix = last.batesSuffix;
    design.batesDigits = last.batesDigits;
    design.batesStart = 1;
    return design;
}

QString BatchView::runTitle(qsizetype count) {
    if (count == 0) return QStringLiteral("Make Copies…");
    if (count == 1) return QStringLiteral("Make 1 Copy…");
    return QStringLiteral("Make %1 Copies…").arg(count);
}

// One line for each slot that has text, its position first. Empty slots are left out, so a design
// without words gives an empty list.
QStringList BatchView::headerFooterLines(const HeaderFooterDesign& design) {
    QStringList lines;
    for (HeaderFooterDesign::Slot slot : allSlots()) {
        const QString& text = design[slot];
        if (text.isEmpty()) continue;
        QString name = rowWord(slot);
        name[0] = name[0].toUpper();
        QString shown = text;
        // Keeps a slot of several lines on one: "A", line break, "B" is shown as "A / B".
        shown.replace(QLatin1Char('\n'), QStringLiteral(" / "));
        lines << name + QLatin1Char(' ') + columnWord(slot).toLower() + QStringLiteral(": ") + shown;
    }
    return lines;
}

void BatchView::setAction(BatchAction action) {
    action_ = action;
    // Stored at once, not when a run starts, so the choice is kept even if the window is closed
    // without running.
    setStoredBatchAction(action);
    rebuildOptions();
    // The rows change with the action as well: Bates shows number ranges, the others show page
    // counts.
    refreshList();
    refresh();
}

// Replaces the whole list; clearing, deleting and reordering all come through here. It counts no
// pages, so paths that are new to the view should go through add.
void BatchView::setFiles(QStringList files) {
    files_ = std::move(files);
    refreshList();
    refresh();
}

void BatchView::setBates(const HeaderFooterDesign& design) {
    bates_ = design;
    refreshList();
}

void BatchView::setWatermark(const std::optional<QUuid>& id) {
    watermark_ = id;
    // The pop-up has to show the new choice, but the options of another action don't depend on it
    // and stay as they are.
    if (action_ == BatchAction::watermark) rebuildOptions();
    refresh();
}

void BatchView::add(const QStringList& paths) {
    QStringList added;
    for (const QString& path : paths) {
        // Made absolute so that one file reached by two relative paths is listed once. The path is
        // also the key for its page count.
        const QString file = QFileInfo(path).absoluteFilePath();
        // files_ grows inside the loop, so this catches repeats within one call as well as files
        // already listed.
        if (files_.contains(file)) continue;
        files_ << file;
        added << file;
    }
    // Shows the new rows before counting; their details stay empty until takeCounts fills them in.
    refreshList();
    refresh();
    if (added.isEmpty()) return;
    // The work captures the paths by value and touches no member of the view. It looks at dropped
    // before each file, so it can stop early and return the counts it has.
    counts_.add([added](const std::atomic<bool>& dropped) {
        Counts counts;
        for (const QString& file : added) {
            if (dropped) break;
            QFile reading(file);
            std::shared_ptr<DisplayDocument> document;
            try {
                // Only the count is wanted: no page is read ahead.
                if (reading.open(QIODevice::ReadOnly))
                    document = DisplayDocument::display(reading.readAll(), DisplayDocument::LaterSizes::whenAsked);
            } catch (...) {
            }
            // A file that can't be opened or parsed gets an entry without a count, which lets
            // takeCounts remove an older count for the same path.
            counts.emplace_back(file, document ? std::optional(document->pageCount()) : std::nullopt);
        }
        return counts;
    });
}

// Counts are kept by path, not by row, so they still fit after the list was reordered or shortened
// in the meantime.
void BatchView::takeCounts(const Counts& counts) {
    for (const auto& [file, count] : counts) {
        if (count) pageCounts_[file] = *count;
        else pageCounts_.erase(file);
    }
    refreshList();
}

void BatchView::choose() {
    // chooseFiles, when set, takes the place of the file dialog.
    const QStringList paths = chooseFiles ? chooseFiles() : choosePdfFiles(this, QStringLiteral("Add"));
    if (!paths.isEmpty()) add(paths);
}

// Works out the numbers a file will get from the page counts before it. With files of 3 and 5
// pages and a start of 1, the second has offset 3 and shows numbers 4 to 8.
QString BatchView::range(int index) const {
    if (index < 0 || index >= files_.size()) return {};
    qint64 offset = 0;
    for (int i = 0; i < index; ++i) {
        auto found = pageCounts_.find(files_[i]);
        // One unknown count makes the start of every later file unknown, so nothing is shown
        // rather than a wrong range.
        if (found == pageCounts_.end()) return {};
        offset += found->second;
    }
    auto own = pageCounts_.find(files_[index]);
    if (own == pageCounts_.end() || own->second < 1) return {};
    return bates_.batesNumber(offset) + QStringLiteral("–") + bates_.batesNumber(offset + own->second - 1);
}

// Gathers the current choices into a job. refresh calls it too, to learn whether there is anything
// to run, so it must not change the view or ask the user.
std::optional<BatchJob> BatchView::job() const {
    BatchChoices choices;
    choices.action = action_;
    choices.watermark = watermark_;
    choices.saved = WatermarkLibrary::shared().saved();
    choices.pictureData = [](const WatermarkDesign& design) { return WatermarkLibrary::shared().pictureData(design); };
    // Read from the settings at this moment, so a header and footer used in a document since the
    // window opened is the one applied.
    if (action_ == BatchAction::headerFooter) choices.lastHeaderFooter = HeaderFooterDesign::last();
    choices.level = level_;
    choices.bates = bates_;
    choices.batesSlot = batesSlot_;
    return makeBatchJob(choices);
}

void BatchView::run() {
    const auto made = job();
    // The same conditions that enable the button in refresh, checked again because run can be
    // called without it.
    if (!made || working_ || files_.isEmpty()) return;
    // Checked before the folder is asked for, so the user isn't sent through a dialog for a run
    // that can't start.
    if (auto problem = pictureProblem(*made)) {
        failure_ = *problem;
        refresh();
        return;
    }
    QString folder;
    if (chooseFolder) {
        folder = chooseFolder();
    } else {
        QFileDialog dialog(this, QStringLiteral("Choose where to save the copies"), dialogStartFolder(QString()));
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Save Here"));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            folder = dialog.selectedFiles().front();
    }
    // An empty folder means the choice was cancelled. Nothing has been changed yet, so the view
    // needs no repair.
    if (folder.isEmpty()) return;
    working_ = true;
    done_ = 0;
    // The total is fixed here. The list can still be edited during the run, and "2 of 5" must go
    // on counting the files that were handed over.
    runCount_ = files_.size();
    failure_.reset();
    refresh();

    // Becomes null when the view is destroyed, which the callbacks below test before they touch
    // it.
    QPointer<BatchView> self(this);
    // Copies for the worker, which must not read members that the window may change during the
    // run.
    const QStringList files = files_;
    const BatchJob job = *made;
    // Called on the worker's thread. Sending the call through qApp moves it to the main thread,
    // the only one where the view may be tested and its widgets changed.
    auto progress = [self](int n) {
        QMetaObject::invokeMethod(qApp, [self, n] {
            if (!self) return;
            self->done_ = n;
            self->refresh();
        });
    };
    // The result comes back to the application, not to the view: a run outlives its window.
    auto* watcher = new QFutureWatcher<BatchResult>(qApp);
    // Taken out of the view now, since the copies are still to be shown when the view no longer
    // exists.
    const auto revealCopies = reveal;
    // Connected before setFuture, so that even a run that ends at once is noticed.
    connect(watcher, &QFutureWatcher<BatchResult>::finished, qApp, [watcher, self, job, revealCopies] {
        const BatchResult result = watcher->result();
        watcher->deleteLater();
        if (self) {
            self->finish(result, job);
            return;
        }
        // Without a view, the two steps that finish would have taken for written copies are done
        // here.
        if (!result.written.isEmpty()) {
            rememberBates(job);
            if (revealCopies) revealCopies(result.written);
        }
    });
    watcher->setFuture(Workers::run(Workers::writing,
                                    [files, job, folder, progress] { return runBatch(files, job, folder, progress); }));
}

// The end of a run whose view still exists. The job is the one that ran, so what rememberBates
// stores is what was stamped, whatever the fields say by now.
void BatchView::finish(const BatchResult& result, const BatchJob& job) {
    // Cleared before refresh, which otherwise would leave the spinner visible and the button
    // disabled.
    working_ = false;
    if (!result.problems.isEmpty()) failure_ = result.problems.join(QLatin1Char('\n'));
    refresh();
    if (!result.written.isEmpty()) {
        rememberBates(job);
        if (reveal) reveal(result.written);
    }
    emit finished();
    // Closes only when every file was changed. With any problem the window stays open so its lines
    // can be read. This comes last because closing can lead to the view's deletion.
    if (!result.written.isEmpty() && result.problems.isEmpty() && close_) close_();
}

// Brings everything except the rows and the options into line with the members. It only sets
// widget states, so it can be called after any change and as often as needed.
void BatchView::refresh() {
    clear_->setVisible(!files_.isEmpty());
    empty_->setVisible(files_.isEmpty());
    // The action's position in allBatchActions is also the index of its segment.
    actions_->setCurrent(int(std::find(allBatchActions().begin(), allBatchActions().end(), action_) -
                             allBatchActions().begin()));
    failureLabel_->setVisible(failure_.has_value());
    failureLabel_->setText(failure_.value_or(QString()));
    spinner_->setVisible(working_);
    progress_->setVisible(working_);
    progress_->setText(QStringLiteral("%1 of %2").arg(done_).arg(runCount_));
    run_->setText(runTitle(files_.size()));
    // job() gives none without a saved watermark or without words in the last header and footer,
    // so the button is disabled in those cases too.
    run_->setEnabled(!files_.isEmpty() && !working_ && job().has_value());
}

// Rebuilds every row from files_, so row i is always file i afterwards. A selection in the list is
// lost.
void BatchView::refreshList() {
    list_->clear();
    for (int i = 0; i < files_.size(); ++i) {
        auto* item = new QListWidgetItem(symbolIcon("doc.richtext"), QFileInfo(files_[i]).fileName());
        // The row's text is only the file name; the reorder handler needs the full path.
        item->setData(Qt::UserRole, files_[i]);
        QString detail;
        if (action_ == BatchAction::bates) {
            detail = range(i);
        } else if (auto found = pageCounts_.find(files_[i]); found != pageCounts_.end()) {
            detail = found->second == 1 ? QStringLiteral("1 page") : QStringLiteral("%1 pages").arg(found->second);
        }
        // The row says its detail (the Bates range, the page count) after its name.
        if (!detail.isEmpty()) item->setData(Qt::AccessibleTextRole, item->text() + QStringLiteral(", ") + detail);
        // The item has to be in the list before setItemWidget can attach the label to it.
        list_->addItem(item);
        auto* label = secondary(detail);
        label->setWordWrap(false);
        label->setFont(smaller(label->font()));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The label covers the row, so without this it would catch the clicks and drags meant for
        // selecting and moving.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setContentsMargins(0, 0, 8, 0);
        list_->setItemWidget(item, label);
    }
}

void BatchView::rebuildOptions() {
    // takeAt hands over the layout item, which has to be deleted here. Its widget is a separate
    // object, and deleteLater lets an event that is still being handled in it finish first. The
    // stretch at the end has no widget.
    while (QLayoutItem* item = optionsLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    QWidget* content = nullptr;
    switch (action_) {
    case BatchAction::watermark: content = watermarkOptions(); break;
    case BatchAction::headerFooter: content = headerFooterOptions(); break;
    case BatchAction::bates: content = batesOptions(); break;
    case BatchAction::compress: content = compressOptions(); break;
    }
    optionsLayout_->addWidget(content);
    // Keeps the content at the top when it is lower than the reserved height.
    optionsLayout_->addStretch();
}

QWidget* BatchView::watermarkOptions() {
    const auto& saved = WatermarkLibrary::shared().saved();
    // Without a saved design there is nothing to choose, so a hint takes the place of the pop-up.
    // The savedChanged connection rebuilds this once one is saved.
    if (saved.empty())
        return secondary(QStringLiteral("Save a watermark first: Page › Watermark › New Watermark… on any document, "
                                        "with Save for one-click use."));
    auto* area = new QWidget;
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* popUp = new QComboBox;
    popUp->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    int current = -1;
    for (size_t i = 0; i < saved.size(); ++i) {
        // The id travels with the entry, so the handler below doesn't depend on the library still
        // having the same order.
        popUp->addItem(saved[i].title(), saved[i].id);
        if (watermark_ && saved[i].id == *watermark_) current = int(i);
    }
    popUp->setCurrentIndex(current);
    // activated comes only from the user's choice, not from setCurrentIndex above, so building the
    // panel doesn't change watermark_.
    connect(popUp, &QComboBox::activated, this, [this, popUp](int index) {
        watermark_ = popUp->itemData(index).toUuid();
        refresh();
    });
    layout->addWidget(row({new QLabel(QStringLiteral("Watermark")), popUp}));
    auto* note = Marking::caption(QStringLiteral("On every page, replacing any watermark TavoPDF put there before."));
    layout->addWidget(note);
    return area;
}

// Only displays the last design, which is read again each time the panel is built; there is
// nothing to edit here.
QWidget* BatchView::headerFooterOptions() {
    auto* area = new QWidget;
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(new QLabel(QStringLiteral("The header and footer you used last:")));
    for (const QString& line : headerFooterLines(HeaderFooterDesign::last())) {
        auto* label = secondary(line);
        label->setWordWrap(false);
        label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        // The text is the user's own. Left to detect the format, a label could take something like
        // "<b>" for markup and not show it.
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
    }
    layout->addWidget(Marking::caption(
        QStringLiteral("Change it with Page › Header & Footer… on any document. {file} is each file's own name.")));
    return area;
}

// Each field starts from bates_ and writes back to it, so the values survive a switch to another
// action and back. The handlers call refreshList to renew the ranges but never rebuildOptions,
// which would replace the field being typed in. refresh isn't needed either: a Bates job can be
// made with any of these values.
QWidget* BatchView::batesOptions() {
    auto* area = new QWidget;
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* prefix = new QLineEdit(bates_.batesPrefix);
    prefix->setPlaceholderText(QStringLiteral("Prefix"));
    prefix->setObjectName(QStringLiteral("batesPrefix"));
    connect(prefix, &QLineEdit::textEdited, this, [this](const QString& text) {
        bates_.batesPrefix = text;
        refreshList();
    });
    auto* suffix = new QLineEdit(bates_.batesSuffix);
    suffix->setPlaceholderText(QStringLiteral("Suffix"));
    suffix->setObjectName(QStringLiteral("batesSuffix"));
    connect(suffix, &QLineEdit::textEdited, this, [this](const QString& text) {
        bates_.batesSuffix = text;
        refreshList();
    });
    // Whole numbers the engine can stamp; an empty field leaves the start as it was.
    auto* start = new NumberField(0, kLastBatesNumber);
    // Zero is allowed as a start. The upper bound here covers only the first number; runBatch
    // checks each file's last one.
    start->setValue(bates_.batesStart);
    start->setPlaceholderText(QStringLiteral("1"));
    start->setObjectName(QStringLiteral("batesStart"));
    start->setFixedWidth(90);
    connect(start, &NumberField::valueEdited, this, [this](qint64 value) {
        bates_.batesStart = value;
        refreshList();
    });
    auto* fields = new QWidget;
    auto* fieldRow = new QHBoxLayout(fields);
    fieldRow->setContentsMargins(0, 0, 0, 0);
    fieldRow->setSpacing(8);
    // Equal stretch factors let prefix and suffix share the width that the label and the number
    // field leave over.
    fieldRow->addWidget(prefix, 1);
    fieldRow->addWidget(suffix, 1);
    fieldRow->addWidget(new QLabel(QStringLiteral("Start at")));
    fieldRow->addWidget(start);
    layout->addWidget(fields);

    auto* digits = new Marking::Stepper([](double v) { return QStringLiteral("%1 digits").arg(qint64(v)); });
    digits->setObjectName(QStringLiteral("batesDigits"));
    // The stepper works with doubles, so the digits are converted on the way in and back to a
    // whole number in the handler.
    digits->setRange(1, 12);
    digits->setValue(double(bates_.batesDigits));
    connect(digits, &Marking::Stepper::valueChanged, this, [this](double v) {
        bates_.batesDigits = qint64(v);
        refreshList();
    });
    auto* where = new QComboBox;
    where->setObjectName(QStringLiteral("batesWhere"));
    for (const auto& [slot, name] : batesPlaces()) {
        where->addItem(QString::fromUtf8(name));
        if (slot == batesSlot_) where->setCurrentIndex(where->count() - 1);
    }
    // No refresh follows, because the place changes neither the ranges in the list nor whether a
    // run is possible.
    connect(where, &QComboBox::activated, this,
            [this](int index) { batesSlot_ = batesPlaces().at(size_t(index)).first; });
    layout->addWidget(row({digits, nullptr, new QLabel(QStringLiteral("Where")), where}, false));
    layout->addWidget(
        Marking::caption(QStringLiteral("Each file carries on from the one before; the copies are named with their range.")));
    return area;
}

// The index of an entry is its position in Compression::allLevels, which is how the handler finds
// the level again.
QWidget* BatchView::compressOptions() {
    auto* area = new QWidget;
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* quality = new QComboBox;
    quality->setObjectName(QStringLiteral("quality"));
    for (CompressionLevel level : Compression::allLevels()) {
        quality->addItem(Compression::title(level));
        if (level == level_) quality->setCurrentIndex(quality->count() - 1);
    }
    // Rows and run button don't depend on the level, so storing it is enough; job() reads it when
    // the run starts.
    connect(quality, &QComboBox::activated, this,
            [this](int index) { level_ = Compression::allLevels().at(size_t(index)); });
    layout->addWidget(row({new QLabel(QStringLiteral("Quality")), quality}));
    layout->addWidget(Marking::caption(QStringLiteral("A file that wouldn't get smaller is copied as it is.")));
    return area;
}

// Catches up with what was saved or used elsewhere before the window is shown. A watermark already
// chosen is kept, since the first branch needs watermark_ to be empty.
void BatchView::showEvent(QShowEvent* event) {
    // Nothing chosen yet: the first saved design.
    if (!watermark_ && !WatermarkLibrary::shared().saved().empty())
        setWatermark(WatermarkLibrary::shared().saved().front().id);
    else if (action_ == BatchAction::headerFooter)
        rebuildOptions();  // the last design may have changed meanwhile
    QWidget::showEvent(event);
}

bool BatchView::eventFilter(QObject* watched, QEvent* event) {
    // The filter sits on the list alone, so the same keys keep their usual meaning in the prefix
    // and suffix fields.
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
            QStringList kept;
            // Relies on row i standing for file i, as refreshList builds them. The files are kept
            // in order and only leave the list; nothing on disk is touched.
            for (int i = 0; i < list_->count(); ++i)
                if (!list_->item(i)->isSelected()) kept << files_.value(i);
            setFiles(kept);
            // Marks the key as handled, so the list doesn't act on it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void BatchView::dragEnterEvent(QDragEnterEvent* event) {
    // Any URLs are let in at this point; which of them are PDFs is decided in dropEvent.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void BatchView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void BatchView::dropEvent(QDropEvent* event) {
    // Always taken; only the PDFs are kept.
    event->acceptProposedAction();
    // Goes through add like the file dialog, so dropped files are made absolute, checked for
    // repeats and counted too.
    add(DropUtil::pdfPaths(event->mimeData()));
}

// Only a frame: the view gets a callback that closes this dialog, and so needs to know nothing
// about its window.
BatchWindow::BatchWindow(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Batch"));
    view_ = new BatchView([this] { close(); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Makes the dialog follow the view, whose height changes with the options and messages.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(view_);
}

BatchWindow* BatchWindow::openWindow() {
    // Holds the one window without owning it. When the closed window is deleted the pointer
    // becomes null, and the next call makes a new one.
    static QPointer<BatchWindow> window;
    if (!window) {
        window = new BatchWindow;
        window->setObjectName(QStringLiteral("batch"));
        // Closing destroys the dialog and its view. A run still going on isn't affected, because
        // its watcher belongs to the application.
        window->setAttribute(Qt::WA_DeleteOnClose);
        ThemeStore::shared().themed(window);
    } else {
        // "Bates Number Files…" may have chosen another action meanwhile.
        window->view()->setAction(storedBatchAction());
    }
    // Needed for a window that already exists as well: it may lie behind others, so it is raised
    // and given the focus.
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}
