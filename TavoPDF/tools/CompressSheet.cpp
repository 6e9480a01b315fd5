/*
 * Works out a compressed version of the open document away from the main thread and offers it as a
 * replacement or a copy. work() notes the chosen level and the document's bytes, passes them to a
 * pool thread, and the continuation stores the result together with both. current() compares that
 * pair with the present state, so a stored result counts only while level and bytes still match.
 * refresh() draws the whole sheet from the members, so it has to follow each change to them. The
 * functions in Compression map a level to its setting, its title and its engine options.
 */
#include "tools/CompressSheet.hpp"

#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "session/PDFFileDocument.hpp"
#include "tools/ToolsEngine.hpp"
#include "tools/ToolsModel.hpp"
#include "ui/BusyBar.hpp"
#include "ui/FileWriting.hpp"
#include "ui/SheetParts.hpp"
#include "ui/ThemeStore.hpp"
#include "ui/Workers.hpp"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <variant>

namespace Compression {

namespace {
const QString kLevelKey = QStringLiteral("compressionLevel");
}

// The order is that of the picker's rows. levelFrom() searches this list too, so a level left out
// here could neither be picked nor read back from the settings.
const std::vector<CompressionLevel>& allLevels() {
    static const std::vector<CompressionLevel> levels{CompressionLevel::smallest, CompressionLevel::balanced,
                                                      CompressionLevel::sharp, CompressionLevel::lossless};
    return levels;
}

// These words are what the settings hold. Changing one makes a choice stored under the old word
// unreadable, and storedLevel() then falls back to balanced.
QString rawValue(CompressionLevel level) {
    switch (level) {
    case CompressionLevel::smallest: return QStringLiteral("smallest");
    case CompressionLevel::balanced: return QStringLiteral("balanced");
    case CompressionLevel::sharp: return QStringLiteral("sharp");
    case CompressionLevel::lossless: return QStringLiteral("lossless");
    }
    return {};
}

// The match is exact and case-sensitive: "sharp" is found, "Sharp" is not. The empty text of a
// missing setting matches no level.
std::optional<CompressionLevel> levelFrom(const QString& raw) {
    for (CompressionLevel level : allLevels())
        if (rawValue(level) == raw) return level;
    return std::nullopt;
}

// The resolutions in these titles are written by hand and have to agree with the numbers in
// options().
QString title(CompressionLevel level) {
    switch (level) {
    case CompressionLevel::smallest: return QStringLiteral("Smallest (150 dpi)");
    case CompressionLevel::balanced: return QStringLiteral("Balanced (200 dpi)");
    case CompressionLevel::sharp: return QStringLiteral("Sharp (300 dpi)");
    case CompressionLevel::lossless: return QStringLiteral("Pictures unchanged");
    }
    return {};
}

// Each pair is resolution, then JPEG quality, in the field order of Options: balanced gives 200
// dpi at quality 75.
Options options(CompressionLevel level) {
    switch (level) {
    case CompressionLevel::smallest: return {150, 60};
    case CompressionLevel::balanced: return {200, 75};
    case CompressionLevel::sharp: return {300, 85};
    case CompressionLevel::lossless: return {0, 85};
    }
    return {};
}

CompressionLevel storedLevel() {
    return levelFrom(QSettings().value(kLevelKey).toString()).value_or(CompressionLevel::balanced);
}

void storeLevel(CompressionLevel level) { QSettings().setValue(kLevelKey, rawValue(level)); }

QString byteCount(qint64 bytes) {
    if (bytes == 0) return QStringLiteral("Zero KB");
    // Counts below 1000 are shown exactly. The absolute value lets a negative count take this path
    // too instead of being scaled.
    if (std::llabs(bytes) < 1000) return QString::number(bytes) + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    // KB whole, MB with one decimal, larger units with two; no trailing zeros.
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = double(bytes);
    int unit = -1;
    // Dividing goes on at 999.5 and not at 1000, because 999,600 bytes would otherwise round to
    // "1000 KB"; it becomes 0.9996 and prints as "1 MB", while 999,400 stays "999 KB". The bound
    // on unit keeps the index inside the table.
    do {
        value /= 1000;
        ++unit;
    } while (std::fabs(value) >= 999.5 && unit < 5);
    const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    QString number = QString::number(value, 'f', decimals);
    // Zeros go only after a decimal point, so "2.00" shrinks to "2." and then "2", while the whole
    // number "100" keeps its zeros.
    if (number.contains(QLatin1Char('.'))) {
        while (number.endsWith(QLatin1Char('0'))) number.chop(1);
        if (number.endsWith(QLatin1Char('.'))) number.chop(1);
    }
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

}  // namespace Compression

namespace {

// A run's outcome: the compressed bytes or the failure's description.
using Outcome = std::variant<QByteArray, QString>;

}  // namespace

// The engine call and the file question get their defaults here and can be replaced before the
// queued first run. The widgets must all exist before refresh() is called, since it uses them
// without checking.
CompressSheet::CompressSheet(DocumentViewModel* model, QWidget* parent)
    : QDialog(parent), model_(model), level_(Compression::storedLevel()) {
    setWindowTitle(QStringLiteral("Compress"));
    chooseCopyFile = [this](const QString& name) { return defaultCopyFile(name); };
    compress = [](const QByteArray& pdf, Compression::Options options) {
        return CoreBridge::toolsEngine().compress(pdf, options.imageDpi, options.jpegQuality);
    };
    QVBoxLayout* layout = SheetParts::column(this, 460);
    layout->addWidget(SheetParts::headline(QStringLiteral("Compress")));
    layout->addWidget(SheetParts::explanation(
        QStringLiteral("Makes the file smaller. Pictures with more detail than the chosen resolution needs are "
                       "scaled down; text, drawings, annotations, form fields and bookmarks stay as they are.")));

    auto* form = new QFormLayout;
    picker_ = new QComboBox;
    // The level travels as an int in the item's data, so the lookup below and the handler of a
    // choice depend on that data and not on the row number.
    for (CompressionLevel level : Compression::allLevels()) picker_->addItem(Compression::title(level), int(level));
    picker_->setCurrentIndex(picker_->findData(int(level_)));
    form->addRow(QStringLiteral("Pictures:"), picker_);
    layout->addLayout(form);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    auto* spinner = new BusyBar;
    spinner->setFixedSize(60, 10);
    spinner_ = spinner;
    status_ = new QLabel;
    status_->setTextFormat(Qt::PlainText);
    // A fixed least height keeps the row from collapsing while the text is empty.
    status_->setMinimumHeight(22);
    statusRow->addWidget(spinner_);
    statusRow->addWidget(status_, 1);
    layout->addLayout(statusRow);

    failureLine_ = SheetParts::failureLine();
    layout->addWidget(failureLine_);

    QHBoxLayout* buttons = SheetParts::buttonRow();
    QPushButton* cancel = SheetParts::addButton(buttons, QStringLiteral("Cancel"));
    saveCopy_ = SheetParts::addButton(buttons, QStringLiteral("Save Copy…"));
    compress_ = SheetParts::addButton(buttons, QStringLiteral("Compress"), true);
    layout->addLayout(buttons);

    // The activated signal comes only from a choice by the user, so the setCurrentIndex() in
    // setLevel() does not call back into setLevel().
    connect(picker_, &QComboBox::activated, this,
            [this](int index) { setLevel(CompressionLevel(picker_->itemData(index).toInt())); });
    connect(cancel, &QPushButton::clicked, this, &CompressSheet::reject);
    connect(saveCopy_, &QPushButton::clicked, this, &CompressSheet::saveCopy);
    connect(compress_, &QPushButton::clicked, this, &CompressSheet::apply);
    if (model) {
        // An edit or undo elsewhere makes the result stale; the row says so at once.
        connect(model, &DocumentViewModel::pageCountChanged, this, &CompressSheet::refresh);
        if (PDFFileDocument* document = model->document())
            connect(document, &PDFFileDocument::pdfChanged, this, &CompressSheet::refresh);
    }
    // No result exists yet, so this first drawing leaves both saving buttons disabled.
    refresh();
    // The first run starts once the sheet is up, after whoever made it set it up.
    QMetaObject::invokeMethod(this, &CompressSheet::work, Qt::QueuedConnection);
}

// Choosing the level already in use starts no run. Otherwise level_ has to change before work(),
// which reads it.
void CompressSheet::setLevel(CompressionLevel level) {
    if (level == level_) return;
    level_ = level;
    Compression::storeLevel(level);
    picker_->setCurrentIndex(picker_->findData(int(level)));
    work();
}

// The model is held by a QPointer, which turns null when the model is destroyed; the bytes are
// then empty.
QByteArray CompressSheet::documentBytes() const {
    PDFFileDocument* document = model_ ? model_->document() : nullptr;
    return document ? document->data() : QByteArray();
}

// The bytes are compared by content, so a result made stale by an edit becomes valid again once an
// undo restores exactly the same bytes.
std::optional<CompressSheet::Result> CompressSheet::current() const {
    if (result_ && result_->level == level_ && result_->source == documentBytes()) return result_;
    return std::nullopt;
}

// An equal size does not count as a saving, so the buttons stay disabled for it.
bool CompressSheet::saves() const {
    const std::optional<Result> now = current();
    return now && now->bytes.size() < now->source.size();
}

// From 4,000,000 to 1,000,000 bytes gives "4 MB → 1 MB, 75% smaller". The division is reached only
// when the source is larger than the result, so the source cannot be zero there.
QString CompressSheet::summary(qint64 source, qint64 compressed) {
    if (compressed < source) {
        const double percent = double(source - compressed) / double(source) * 100;
        return Compression::byteCount(source) + QStringLiteral(" \u2192 ") + Compression::byteCount(compressed) +
               QStringLiteral(", ") + QString::number(qint64(std::round(percent))) + QStringLiteral("% smaller");
    }
    // Equal sizes and a result that grew both end here.
    return Compression::byteCount(source) + QStringLiteral(": it's already as small as this makes it.");
}

// Only the latest result is kept. Going from one level to another and back reuses the first result
// if the second run has not landed; once it has, the first level is worked out again.
void CompressSheet::work() {
    const CompressionLevel runLevel = level_;
    const QByteArray source = documentBytes();
    if (current()) {
        // A run still out for another level would leave the indicator spinning.
        working_ = false;
        refresh();
        return;
    }
    working_ = true;
    failure_.reset();
    refresh();
    // The engine call cannot be interrupted; a run that ends for a level no longer
    // chosen is dropped, and one that ends after the sheet went is never seen.
    QPointer<CompressSheet> self(this);
    // The worker gets its own copies of the function, the bytes and the options, because it must
    // not touch the sheet, which lives on the main thread and may be gone.
    auto engineCall = compress;
    Workers::run(Workers::engine, [engineCall, source, options = Compression::options(runLevel)]() -> Outcome {
        try {
            // An exception becomes text here. Left in the future, it would skip the continuation,
            // and the indicator would never stop.
            return engineCall(source, options);
        } catch (...) {
            return CoreBridge::describe(std::current_exception());
        }
    }).then(qApp, [self, runLevel, source](const Outcome& outcome) {
        // This runs on the main thread, by way of the application object. Only the level is
        // checked; the source is stored with the result, so current() turns down a result whose
        // document has changed meanwhile.
        if (!self || self->level_ != runLevel) return;
        self->working_ = false;
        if (const QByteArray* bytes = std::get_if<QByteArray>(&outcome))
            self->result_ = Result{runLevel, source, *bytes};
        else
            self->failure_ = QStringLiteral("TavoPDF couldn't compress it. ") + std::get<QString>(outcome);
        self->refresh();
    });
}

void CompressSheet::refresh() {
    spinner_->setVisible(working_);
    const std::optional<Result> now = current();
    QFont font = ThemeStore::shared().font(13, working_ ? QFont::Normal : QFont::Medium);
    status_->setFont(font);
    if (working_) {
        status_->setForegroundRole(QPalette::PlaceholderText);
        status_->setText(QStringLiteral("Working it out…"));
    } else {
        status_->setForegroundRole(QPalette::WindowText);
        // The text is blank when no result matches, as after a failure or an edit made since the
        // run.
        status_->setText(now ? summary(now->source.size(), now->bytes.size()) : QString());
    }
    SheetParts::setFailure(failureLine_, failure_);
    saveCopy_->setEnabled(saves());
    compress_->setEnabled(saves());
}

void CompressSheet::apply() {
    const std::optional<Result> now = current();
    // The method can be called without the button, so it checks again for a current result. It
    // does not ask whether the result is smaller; only the button's state does.
    if (!now || !model_) return;
    // The sheet waits, greyed, for the change to land; a refusal keeps it open.
    setEnabled(false);
    model_->feature<ToolsModel>().applyCompressed(now->bytes, now->source,
                                                  [self = QPointer<CompressSheet>(this)](bool applied) {
                                                      // The answer may come after the sheet was destroyed,
                                                      // hence the guarded pointer.
                                                      if (!self) return;
                                                      self->setEnabled(true);
                                                      if (applied) self->accept();
                                                  });
}

void CompressSheet::saveCopy() {
    // This is a copy, so the bytes to be written stay the same while the file dialog is open, even
    // if result_ changes.
    const std::optional<Result> now = current();
    PDFFileDocument* document = model_ ? model_->document() : nullptr;
    if (!now || !document) return;
    const QString to = chooseCopyFile(model_->displayName() + QStringLiteral(" (compressed).pdf"));
    if (to.isEmpty()) return;
    try {
        // The snapshot joins the compressed bytes to the document's protection, and what it yields
        // as file bytes is what gets written.
        const PDFFileDocument::Snapshot snapshot{now->bytes, document->protection()};
        FileWriting::writeReplacing(to, snapshot.fileBytes());
    } catch (...) {
        // The result is kept, so the user can try another place without a new run.
        failure_ = QStringLiteral("TavoPDF couldn't save the copy. ") + CoreBridge::describe(std::current_exception());
        refresh();
        return;
    }
    accept();
}

// A document without a file path starts in the home folder. The empty answer for a cancelled
// dialog makes saveCopy() stop without a message.
QString CompressSheet::defaultCopyFile(const QString& proposedName) {
    const QString folder = model_ && !model_->filePath().isEmpty() ? QFileInfo(model_->filePath()).absolutePath()
                                                                   : QDir::homePath();
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("PDF documents (*.pdf)"));
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    dialog.setDirectory(folder);
    dialog.selectFile(proposedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}
