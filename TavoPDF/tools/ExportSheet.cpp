/*
 * Asks for a format, a resolution and a range of pages, then writes them to files on a pool
 * thread. Format and resolution live in the settings, not in members: the controls write them
 * there, and refresh() and exportPages() read them back. exportPages() gathers everything into one
 * job, and done_ holds a value from the start of the run until finished(). Progress and the
 * outcome come back to the main thread through the application object, while a shared flag carries
 * cancellation the other way.
 */
#include "tools/ExportSheet.hpp"

#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "tools/Desktop.hpp"
#include "ui/LiteralTitle.hpp"
#include "ui/SheetParts.hpp"
#include "ui/ThemeStore.hpp"
#include "ui/Workers.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {

const QString kFormatKey = QStringLiteral("exportFormat");
const QString kDpiKey = QStringLiteral("exportDPI");
constexpr double kDefaultDpi = 150;

QString describe(PageExport::Format format) {
    switch (format) {
    case PageExport::Format::png:
    case PageExport::Format::jpeg: return QStringLiteral("One file per page.");
    case PageExport::Format::text: return QStringLiteral("Plain text, pages separated by page breaks.");
    case PageExport::Format::word:
        return QStringLiteral("Text and pictures in reading order, each page starting a new page, for Word or "
                              "LibreOffice. Tables, columns and exact layout aren't kept.");
    }
    return {};
}

// When the run throws, written is never assigned, so a failure arrives with an empty list.
struct Outcome {
    QStringList written;
    std::optional<QString> failure;
};

}  // namespace

// A missing or unknown word in the settings gives PNG.
PageExport::Format ExportSheet::storedFormat() {
    return PageExport::formatFrom(QSettings().value(kFormatKey).toString()).value_or(PageExport::Format::png);
}

void ExportSheet::storeFormat(PageExport::Format format) {
    QSettings().setValue(kFormatKey, PageExport::rawValue(format));
}

// Text that is no number, such as "high", gives 150. A number is returned as it is, without
// comparing it with the resolutions on offer.
double ExportSheet::storedDpi() {
    bool ok = false;
    const double dpi = QSettings().value(kDpiKey, kDefaultDpi).toDouble(&ok);
    return ok ? dpi : kDefaultDpi;
}

ExportSheet::ExportSheet(DocumentViewModel* model, QWidget* parent)
    : QDialog(parent), model_(model), form_(new QWidget) {
    setWindowTitle(QStringLiteral("Export Pages"));
    chooseDestination = [this](const PageExport& job) { return defaultDestination(job); };
    QVBoxLayout* layout = SheetParts::column(this, 440);
    layout->addWidget(SheetParts::headline(QStringLiteral("Export Pages")));

    auto* form = new QFormLayout(form_);
    form->setContentsMargins(0, 0, 0, 0);
    auto* formatRow = new QHBoxLayout;
    formatRow->setSpacing(0);
    formats_ = new QButtonGroup(this);
    for (PageExport::Format format : PageExport::allFormats()) {
        // Each button's id is the format's int value, which the click handler casts back.
        auto* button = new QPushButton(literalTitle(PageExport::rawValue(format)));
        button->setCheckable(true);
        // Push buttons in a dialog otherwise become the default when focused, and Enter would then
        // press a format instead of Export.
        button->setAutoDefault(false);
        button->setChecked(format == storedFormat());
        formats_->addButton(button, int(format));
        formatRow->addWidget(button);
    }
    formatRow->addStretch();
    form->addRow(QStringLiteral("Format:"), formatRow);

    resolution_ = new QComboBox;
    for (const auto& [title, dpi] : {std::pair{"72 dpi (screen)", 72}, {"150 dpi", 150}, {"300 dpi (print)", 300}})
        resolution_->addItem(QString::fromUtf8(title), dpi);
    // The items hold ints, so the stored 150.0 is turned into 150 before the search. A number not
    // on offer finds no row and leaves none chosen.
    resolution_->setCurrentIndex(resolution_->findData(int(storedDpi())));
    form->addRow(QStringLiteral("Resolution:"), resolution_);

    auto* rangeColumn = new QVBoxLayout;
    ranges_ = new QButtonGroup(this);
    all_ = new QRadioButton;
    selected_ = new QRadioButton;
    current_ = new QRadioButton;
    for (auto [button, range] : {std::pair{all_, Range::all}, {selected_, Range::selected}, {current_, Range::current}}) {
        ranges_->addButton(button, int(range));
        rangeColumn->addWidget(button);
    }
    form->addRow(QStringLiteral("Pages:"), rangeColumn);
    layout->addWidget(form_);

    description_ = SheetParts::explanation(QString(), 11);
    layout->addWidget(description_);

    progressArea_ = new QWidget;
    auto* progressColumn = new QVBoxLayout(progressArea_);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    progress_ = new QProgressBar;
    progress_->setTextVisible(false);
    progressLabel_ = new QLabel;
    progressLabel_->setFont(ThemeStore::shared().font(12));
    progressColumn->addWidget(progress_);
    progressColumn->addWidget(progressLabel_);
    layout->addWidget(progressArea_);

    failure_ = SheetParts::failureLine();
    layout->addWidget(failure_);

    QHBoxLayout* buttons = SheetParts::buttonRow();
    cancel_ = SheetParts::addButton(buttons, QStringLiteral("Cancel"));
    export_ = SheetParts::addButton(buttons, QStringLiteral("Export…"), true);
    layout->addLayout(buttons);

    // The setting has to be written first, because refresh() reads the format from there.
    connect(formats_, &QButtonGroup::idClicked, this, [this](int id) {
        storeFormat(PageExport::Format(id));
        refresh();
    });
    connect(resolution_, &QComboBox::activated, this,
            [this](int index) { QSettings().setValue(kDpiKey, resolution_->itemData(index).toDouble()); });
    // The group's idClicked comes from clicks only, so the checking and unchecking in refresh()
    // does not lead back into setRange().
    connect(ranges_, &QButtonGroup::idClicked, this, [this](int id) { setRange(Range(id)); });
    connect(cancel_, &QPushButton::clicked, this, &ExportSheet::reject);
    connect(export_, &QPushButton::clicked, this, &ExportSheet::exportPages);
    if (model) {
        connect(model, &DocumentViewModel::pageCountChanged, this, &ExportSheet::refresh);
        connect(model, &DocumentViewModel::selectedPagesChanged, this, &ExportSheet::refresh);
        connect(model, &DocumentViewModel::currentPageIndexChanged, this, &ExportSheet::refresh);
        // One selected page does not change the starting range; from two on, the selection is
        // taken as what the user means to export.
        if (model->selectedPages().size() >= 2) range_ = Range::selected;
    }
    refresh();
}

// The range is accepted even if it holds no pages; refresh() then leaves Export disabled.
void ExportSheet::setRange(Range range) {
    range_ = range;
    refresh();
}

QRadioButton* ExportSheet::rangeButton(Range range) const {
    switch (range) {
    case Range::all: return all_;
    case Range::selected: return selected_;
    case Range::current: return current_;
    }
    return nullptr;
}

// Page numbers here count from zero, unlike those in the labels. Without a model, or with nothing
// selected for that range, the list is empty.
std::vector<qint64> ExportSheet::pages() const {
    std::vector<qint64> pages;
    if (!model_) return pages;
    switch (range_) {
    case Range::all:
        for (int page = 0; page < model_->pageCount(); ++page) pages.push_back(page);
        break;
    case Range::selected: pages.assign(model_->selectedPages().begin(), model_->selectedPages().end()); break;
    case Range::current: pages.push_back(model_->currentPageIndex()); break;
    }
    return pages;
}

QString ExportSheet::progressTitle() const {
    switch (storedFormat()) {
    case PageExport::Format::png:
    case PageExport::Format::jpeg:
        // The page being worked on is one past those done. With 5 pages, 0 done shows "page 1 of
        // 5", and 5 done still shows "page 5 of 5" because of the limit.
        return QStringLiteral("Exporting page %1 of %2…").arg(std::min(done_.value_or(0) + 1, total_)).arg(total_);
    case PageExport::Format::text: return QStringLiteral("Exporting %1 pages…").arg(total_);
    case PageExport::Format::word: return QStringLiteral("Making the Word document…");
    }
    return {};
}

// Runs after clicks, model signals and progress messages alike, and works everything out anew from
// the settings, the model and the members. It emits no choice of its own, so it can be called at
// any time on the main thread once the widgets exist.
void ExportSheet::refresh() {
    const PageExport::Format format = storedFormat();
    const int pageCount = model_ ? model_->pageCount() : 0;
    const int selected = model_ ? int(model_->selectedPages().size()) : 0;
    all_->setText(QStringLiteral("All %1 pages").arg(pageCount));
    selected_->setText(QStringLiteral("The %1 selected").arg(selected));
    // This has to come before the loop below, which asks whether the row is visible.
    selected_->setVisible(selected >= 1);
    current_->setText(QStringLiteral("This page (%1)").arg((model_ ? model_->currentPageIndex() : 0) + 1));
    // A range whose row went away leaves no row chosen.
    ranges_->setExclusive(false);
    // An exclusive group refuses to uncheck its checked button, so exclusivity is off during the
    // loop. isVisibleTo() is asked instead of isVisible() because the constructor calls this
    // before the sheet is shown, when no child is visible yet.
    for (QAbstractButton* button : ranges_->buttons())
        button->setChecked(ranges_->id(button) == int(range_) && button->isVisibleTo(this));
    ranges_->setExclusive(true);

    // The buttons lie outside form_, so Cancel can still be pressed while the choices are locked.
    form_->setEnabled(!running());
    resolution_->setEnabled(PageExport::isPicture(format));
    description_->setText(describe(format));
    progressArea_->setVisible(running());
    if (running()) {
        const bool pictures = PageExport::isPicture(format);
        // A range from 0 to 0 turns the bar into a busy indicator, which is what text and Word
        // get. The minimum of 1 keeps picture exports from falling into that mode.
        progress_->setRange(0, pictures ? std::max(total_, 1) : 0);
        if (pictures) progress_->setValue(*done_);
        progressLabel_->setText(progressTitle());
    }
    SheetParts::setFailure(failure_, failureText_);
    export_->setEnabled(!running() && !pages().empty());
}

void ExportSheet::exportPages() {
    if (!model_ || running()) return;
    if (!model_->mayExport()) return;
    PDFFileDocument* document = model_->document();
    if (!document) return;
    // The job holds its own copy of the bytes, pages and settings, taken before the dialog opens,
    // so later edits or choices do not change what this run writes.
    PageExport job;
    job.data = document->data();
    job.pages = pages();
    job.format = storedFormat();
    job.dpi = storedDpi();
    job.name = model_->displayName();
    if (job.pages.empty()) return;
    const QString to = chooseDestination(job);
    if (to.isEmpty()) return;

    failureText_.reset();
    // Each run gets a new flag, so an earlier cancel cannot stop it. It must exist before done_ is
    // set, since reject() uses it without checking once a run is on. Shared ownership lets the
    // worker read it after the sheet is gone.
    cancelled_ = std::make_shared<std::atomic<bool>>(false);
    total_ = int(job.pages.size());
    oneFile_ = job.makesOneFile();
    done_ = 0;
    refresh();
    // Read here because the worker must not touch the model, which belongs to the main thread.
    const qint64 pageCount = model_->pageCount();
    QPointer<ExportSheet> self(this);
    // The worker reads the flag itself before each picture; progress goes to the
    // main thread without waiting.
    Workers::run(Workers::writing, [job, to, pageCount, self, cancelled = cancelled_] {
        Outcome outcome;
        try {
            outcome.written = job.run(
                to, pageCount,
                [self](int done) {
                    QMetaObject::invokeMethod(
                        qApp,
                        [self, done] {
                            // A queued message can arrive after finished() has cleared done_.
                            // Without this check it would set done_ again, and the sheet would
                            // seem to run forever.
                            if (self && self->running()) {
                                self->done_ = done;
                                self->refresh();
                            }
                        },
                        Qt::QueuedConnection);
                },
                [cancelled] { return cancelled->load(); });
        } catch (...) {
            // The exception is turned into text on the worker, because a future that holds one
            // would skip the continuation and finished() would never be called.
            outcome.failure = CoreBridge::describe(std::current_exception());
        }
        return outcome;
    }).then(qApp, [self](const Outcome& outcome) {
        // The sheet may go (with its document) while the run ends.
        if (self) self->finished(outcome.written, outcome.failure);
    });
}

void ExportSheet::finished(const QStringList& written, const std::optional<QString>& failure) {
    // Cleared first, so that the refresh() on either path unlocks the form and hides the progress.
    done_.reset();
    if (failure) {
        // The sheet stays open with its choices intact, ready for another try.
        failureText_ = QStringLiteral("The export stopped. ") + *failure;
        refresh();
        return;
    }
    // Told over the window: the sheet closes now.
    Desktop::showFiles(parentWidget(), written);
    // The sheet closes whether or not the files could be shown. With no files written, showFiles()
    // does nothing and the sheet closes silently.
    refresh();
    accept();
}

// The destructor does not wait for the worker. It only raises the flag, of which the run holds its
// own share.
ExportSheet::~ExportSheet() {
    if (cancelled_) cancelled_->store(true);
}

// Escape and closing the window come here as well as Cancel. During a run they only ask the worker
// to stop; the sheet stays until the outcome arrives, and finished() decides whether it closes.
void ExportSheet::reject() {
    if (running()) {
        cancelled_->store(true);
        return;
    }
    QDialog::reject();
}

QString ExportSheet::defaultDestination(const PageExport& job) {
    const QString folder =
        model_ && !model_->filePath().isEmpty() ? QFileInfo(model_->filePath()).absolutePath() : QDir::homePath();
    QFileDialog dialog(this);
    // A job that makes one file asks for a file name; one that makes several asks for a folder.
    // The answer goes to the job's run() as its destination in both cases.
    if (job.makesOneFile()) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilter(PageExport::nameFilter(job.format));
        dialog.setDefaultSuffix(PageExport::extension(job.format));
        dialog.setDirectory(folder);
        dialog.selectFile(job.singleFileName());
    } else {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setDirectory(folder);
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Export"));
        dialog.setWindowTitle(QStringLiteral("Choose a folder for the %1 %2 files.")
                                  .arg(job.pages.size())
                                  .arg(PageExport::rawValue(job.format)));
    }
    // The empty answer makes exportPages() return before any state of a run is set.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}
