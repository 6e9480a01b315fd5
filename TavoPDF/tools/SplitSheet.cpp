/*
 * Cuts the document into files of a chosen number of pages and writes them to a folder, without
 * blocking the sheet. split() asks for the folder, has the model cut the parts, writes them on a
 * worker and brings the result back to finished() through a shared Outcome. The shared flag
 * cancelled_ has two roles: its existence means a split is running, its value that the user wants
 * it stopped. Callbacks hold the flag themselves and reach the sheet through a QPointer, since the
 * sheet may be destroyed first.
 */
#include "tools/SplitSheet.hpp"

#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "tools/Desktop.hpp"
#include "ui/BusyBar.hpp"
#include "ui/FileWriting.hpp"
#include "ui/NumberField.hpp"
#include "ui/SheetParts.hpp"
#include "ui/Workers.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

SplitSheet::SplitSheet(DocumentViewModel* model, QWidget* parent) : QDialog(parent), model_(model) {
    setWindowTitle(QStringLiteral("Split Document"));
    chooseFolder = [this](int parts) { return defaultFolder(parts); };
    QVBoxLayout* layout = SheetParts::column(this, 380);
    layout->addWidget(SheetParts::headline(QStringLiteral("Split Document")));

    auto* stepperRow = new QHBoxLayout;
    stepperLabel_ = new QLabel;
    stepper_ = new QSpinBox;
    // A new spin box stands at 0, and partCount() divides by this value, so it must be 1 or more
    // before anything reads it.
    stepper_->setValue(1);
    NumberField::explainRefusals(stepper_);
    stepperRow->addWidget(stepperLabel_, 1);
    stepperRow->addWidget(stepper_);
    layout->addLayout(stepperRow);

    summary_ = SheetParts::explanation(QString(), 11);
    layout->addWidget(summary_);

    progress_ = new QWidget;
    auto* progressRow = new QHBoxLayout(progress_);
    progressRow->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new BusyBar;
    spinner->setFixedSize(60, 10);
    progressLabel_ = SheetParts::explanation(QString(), 11);
    progressRow->addWidget(spinner);
    progressRow->addWidget(progressLabel_, 1);
    layout->addWidget(progress_);

    QHBoxLayout* buttons = SheetParts::buttonRow();
    QPushButton* cancel = SheetParts::addButton(buttons, QStringLiteral("Cancel"));
    split_ = SheetParts::addButton(buttons, QStringLiteral("Split…"), true);
    layout->addLayout(buttons);

    connect(stepper_, &QSpinBox::valueChanged, this, &SplitSheet::refresh);
    connect(cancel, &QPushButton::clicked, this, &SplitSheet::reject);
    connect(split_, &QPushButton::clicked, this, &SplitSheet::split);
    // Pages added or removed while the sheet is open change the stepper's limit and the number of
    // files.
    if (model) connect(model, &DocumentViewModel::pageCountChanged, this, &SplitSheet::refresh);
    refresh();
}

SplitSheet::~SplitSheet() {
    // A split under way finishes on its own, after its one long engine call, and takes
    // back what it wrote; the program's end waits for it.
    if (cancelled_) cancelled_->store(true);
}

int SplitSheet::pagesPerPart() const { return stepper_->value(); }

void SplitSheet::setPagesPerPart(int pages) { stepper_->setValue(pages); }

// Division rounded up, so leftover pages get a file of their own: 10 pages at 4 per file give (10
// + 3) / 4 = 3. The lower bound of 1 covers an empty or vanished document.
int SplitSheet::partCount() const {
    const int pageCount = model_ ? model_->pageCount() : 0;
    return std::max(1, (pageCount + pagesPerPart() - 1) / pagesPerPart());
}

QString SplitSheet::summary() const {
    const int parts = partCount();
    return QStringLiteral("Makes %1 file%2 from %3 pages. You'll choose a folder next.")
        .arg(parts)
        .arg(parts == 1 ? QString() : QStringLiteral("s"))
        .arg(model_ ? model_->pageCount() : 0);
}

// The wording follows the number of pages asked for, and part counts from 1.
QString SplitSheet::partName(const QString& base, int pagesPerPart, int part) {
    return base + QStringLiteral(" — ") + (pagesPerPart == 1 ? QStringLiteral("page") : QStringLiteral("part")) +
           QLatin1Char(' ') + QString::number(part);
}

void SplitSheet::refresh() {
    // Narrowing the range can lower the value, which emits valueChanged and enters refresh()
    // again; the inner call finds the range already set and goes no deeper. The upper limit stays
    // at 1 or more, so the value can't reach 0.
    stepper_->setRange(1, std::max(model_ ? model_->pageCount() : 0, 1));
    const int pages = pagesPerPart();
    stepperLabel_->setText(pages == 1 ? QStringLiteral("Every page as its own file")
                                      : QStringLiteral("%1 pages per file").arg(pages));
    summary_->setText(summary());
    stepper_->setEnabled(!running());
    split_->setEnabled(!running());
    progress_->setVisible(running());
    // The flag may be read only while running; otherwise cancelled_ is null.
    if (running())
        progressLabel_->setText(cancelled_->load() ? QStringLiteral("Cancelling…")
                                                   : QStringLiteral("Splitting %1 pages…").arg(model_ ? model_->pageCount() : 0));
}

void SplitSheet::split() {
    if (!model_ || running()) return;
    const QString folder = chooseFolder(partCount());
    if (folder.isEmpty()) return;
    const int pages = pagesPerPart();
    const QString base = model_->displayName();
    // Shared with the callbacks, so the worker can still read it after the sheet is gone.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // From here running() is true, so this has to come before refresh() for the controls to lock
    // and the progress to show.
    cancelled_ = cancelled;
    refresh();
    // The parts come once the changes asked for before have landed, cut on a worker;
    // the files are written on a worker too. No parts and no failure (the owner's
    // restrictions hold, the document went): nothing is written, and the sheet stays
    // for another try.
    model_->splitParts(pages, [self = QPointer<SplitSheet>(this), cancelled, folder, base,
                               pages](const QList<QByteArray>& parts, std::exception_ptr failure) {
        // The sheet may go (with its document) while the split ends.
        if (!self) return;
        // The worker fills this and finished() reads it only after the worker has ended, so it
        // needs no lock.
        auto outcome = std::make_shared<Outcome>();
        if (failure) outcome->failure = CoreBridge::describe(failure);
        if (cancelled->load()) outcome->cancelled = true;
        if (failure || parts.isEmpty() || outcome->cancelled) return self->finished(*outcome);
        Workers::run(Workers::writing, [parts, cancelled, outcome, folder, base, pages] {
            try {
                for (qsizetype k = 0; k < parts.size(); ++k) {
                    // Looked at before each file, not during one. A cancel noticed before the
                    // fourth file removes the three already written, so a cancelled split leaves
                    // none behind.
                    if (cancelled->load()) {
                        for (const QString& path : std::as_const(outcome->written)) QFile::remove(path);
                        outcome->written.clear();
                        outcome->cancelled = true;
                        return;
                    }
                    const QString name = partName(base, pages, int(k + 1)) + QStringLiteral(".pdf");
                    // The returned path is recorded, as that is the file to remove on cancel or to
                    // show at the end.
                    outcome->written << FileWriting::writeUnused(QDir(folder).filePath(name), parts[k]);
                }
            } catch (...) {
                // An exception must not leave the worker; it is kept as text for finished() to
                // present.
                outcome->failure = CoreBridge::describe(std::current_exception());
            }
        }).then(qApp, [self, outcome] {
            if (self) self->finished(*outcome);
        });
    });
}

// Reads the flag before resetting it, and resets it before refresh(), which then unlocks the
// controls. A cancel that arrives after the last file was written comes too late: written isn't
// empty, so the split counts as done.
void SplitSheet::finished(const Outcome& outcome) {
    const bool cancelled = outcome.cancelled || (cancelled_->load() && outcome.written.isEmpty());
    cancelled_.reset();
    refresh();
    // The base version is named because this is the real closing, not a request to cancel.
    if (cancelled) return QDialog::reject();
    if (outcome.failure) {
        if (model_) model_->presentError(QStringLiteral("Couldn't split the document. ") + *outcome.failure);
        return;
    }
    if (outcome.written.isEmpty()) return;
    // Told over the window: the sheet closes now.
    Desktop::showFiles(parentWidget(), outcome.written);
    accept();
}

// Escape and the window's close button come here too. During a split the first call only raises
// the flag and keeps the sheet open; finished() closes it once the work has stopped.
void SplitSheet::reject() {
    if (running()) {
        cancelled_->store(true);
        refresh();
        return;
    }
    QDialog::reject();
}

QString SplitSheet::defaultFolder(int partCount) {
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // Starts beside the document when it has a file; an unsaved one leaves the dialog's own
    // starting folder.
    if (model_ && !model_->filePath().isEmpty()) dialog.setDirectory(QFileInfo(model_->filePath()).absolutePath());
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Split Here"));
    dialog.setWindowTitle(QStringLiteral("Choose where to save the %1 files").arg(partCount));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}
