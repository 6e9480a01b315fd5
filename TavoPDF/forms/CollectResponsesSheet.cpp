/*
 * Turns returned PDF files into a table on screen and a CSV file on disk. addCopies reads the
 * files into memory, then hands the open document's bytes and the whole list of copies to
 * CoreBridge, which gives back the table and its CSV text together. refresh is the one place that
 * brings the widgets in line with copies_, table_ and failure_, so a method that changes one of
 * these calls it afterwards. saveCsv writes the text of the last successful collection and does
 * not rebuild it from the grid.
 */
#include "forms/CollectResponsesSheet.hpp"

#include "forms/FormEngine.hpp"
#include "forms/FormWidgets.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "session/PDFFileDocument.hpp"
#include "ui/DialogFolders.hpp"
#include "ui/FileWriting.hpp"
#include "ui/SharedFolder.hpp"
#include "ui/Symbols.hpp"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QStackedLayout>
#include <QStringDecoder>
#include <QStyle>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

CollectResponsesSheet::CollectResponsesSheet(DocumentViewModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    setWindowTitle(QStringLiteral("Collect Responses"));
    setAcceptDrops(true);
    setFixedWidth(760);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    layout->addWidget(Forms::label(QStringLiteral("Collect Responses"), 13, QFont::DemiBold));
    auto* intro = Forms::label(QStringLiteral("Add the filled-in copies people sent back. Each becomes a row: a column "
                                              "per question, ready to save for a spreadsheet."),
                               13, QFont::Normal, true);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* areaHolder = new QWidget;
    areaHolder->setMinimumHeight(220);
    // refresh picks a page by number, so the order in which the two pages are added is fixed: 0 is
    // the empty notice, 1 is the grid.
    area_ = new QStackedLayout(areaHolder);
    auto* empty = new QWidget;
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch();
    auto* tray = new QLabel;
    tray->setPixmap(symbolIcon("tray.and.arrow.down").pixmap(32, 32));
    emptyLayout->addWidget(tray, 0, Qt::AlignHCenter);
    emptyLayout->addWidget(Forms::label(QStringLiteral("No copies yet"), 13, QFont::Normal, true), 0, Qt::AlignHCenter);
    emptyLayout->addStretch();
    area_->addWidget(empty);
    grid_ = new QTableWidget;
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->verticalHeader()->hide();
    grid_->setWordWrap(true);
    grid_->horizontalHeader()->setMaximumSectionSize(180);
    // A long question is cut with "…" at the column's end (its whole text in the
    // tooltip), not clipped on both sides of its centre.
    grid_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Both a drag of the header edge and resizeColumnsToContents arrive here, so the cut text
    // follows the width.
    connect(grid_->horizontalHeader(), &QHeaderView::sectionResized, this,
            &CollectResponsesSheet::elideHeader);
    area_->addWidget(grid_);
    layout->addWidget(areaHolder, 1);

    message_ = new QLabel;
    message_->setWordWrap(true);
    message_->setStyleSheet(QStringLiteral("color: red;"));
    message_->hide();
    layout->addWidget(message_);

    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(symbolIcon("plus"), QStringLiteral("Add Copies…"));
    // Push buttons in a dialog are auto-default unless told otherwise and would take Return when
    // focused. With that off here and on Clear and Done, Return belongs to Save CSV.
    add->setAutoDefault(false);
    connect(add, &QPushButton::clicked, this, [this] {
        const QStringList paths = QFileDialog::getOpenFileNames(this, QStringLiteral("Add Copies"),
                                                                dialogStartFolder(model_.filePath()),
                                                                QStringLiteral("PDF documents (*.pdf *.PDF)"));
        if (paths.isEmpty()) return;
        rememberDialogFolder(paths.front());
        addCopies(paths);
    });
    buttons->addWidget(add);
    clear_ = new QPushButton(QStringLiteral("Clear"));
    clear_->setAutoDefault(false);
    connect(clear_, &QPushButton::clicked, this, &CollectResponsesSheet::clear);
    buttons->addWidget(clear_);
    buttons->addStretch();
    auto* done = new QPushButton(QStringLiteral("Done"));
    done->setAutoDefault(false);
    // Escape clicks Done, so the sheet closes through accept and not through the dialog's own
    // reject.
    done->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(done);
    save_ = new QPushButton(symbolIcon("tablecells"), QStringLiteral("Save CSV…"));
    save_->setDefault(true);
    connect(save_, &QPushButton::clicked, this, [this] {
        const QString suggested = QDir(dialogStartFolder(model_.filePath())).filePath(defaultCsvName(model_.filePath()) + ".csv");
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save CSV"), suggested,
                                                          QStringLiteral("CSV files (*.csv)"));
        if (path.isEmpty()) return;
        rememberDialogFolder(path);
        // The result can be ignored, because a failure has already been put in the message.
        saveCsv(path);
    });
    buttons->addWidget(save_);
    layout->addLayout(buttons);
    // This comes last because refresh uses area_, grid_, message_, clear_ and save_.
    refresh();
}

QByteArray CollectResponsesSheet::csvFileBytes(const QString& text) { return QByteArray("\xEF\xBB\xBF") + text.toUtf8(); }

QString CollectResponsesSheet::csvText(const QByteArray& bytes) {
    // The byte-order mark is kept as a character, as it is read.
    QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    // Reading back what csvFileBytes made gives one character more than the original text: U+FEFF,
    // then the text.
    return decode(bytes);
}

QString CollectResponsesSheet::defaultCsvName(const QString& documentPath) {
    if (documentPath.isEmpty()) return QStringLiteral("Form Responses");
    // Only the last suffix is dropped: "Survey.v2.pdf" gives "Survey.v2 Responses".
    return QFileInfo(documentPath).completeBaseName() + QStringLiteral(" Responses");
}

void CollectResponsesSheet::addCopies(const QStringList& paths) {
    QStringList unreadable;
    for (const QString& path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            unreadable << QFileInfo(path).fileName();
            continue;
        }
        // The bytes stay in memory, so later calls collect this copy again without its file. A
        // path given twice becomes two copies.
        copies_.push_back({QFileInfo(path).fileName(), file.readAll()});
    }
    failure_.reset();
    if (!unreadable.isEmpty())
        failure_ = QStringLiteral("Couldn't read %1.").arg(unreadable.join(QStringLiteral(", ")));
    // Without a document there is nothing to collect against, and the table stays as it was.
    if (PDFFileDocument* document = model_.document()) {
        std::vector<CoreBridge::ReturnedCopy> returned;
        for (const Copy& copy : copies_) returned.push_back({copy.name, copy.data});
        try {
            CoreBridge::CollectedResponses collected = CoreBridge::collectResponses(document->data(), returned);
            // Both results are stored only after the call has returned, so an exception leaves the
            // earlier table and CSV text in place as a matching pair. The new copies remain in
            // copies_ and take part in the next attempt.
            table_ = std::move(collected.table);
            csv_ = std::move(collected.csv);
        } catch (...) {
            const QString text =
                QStringLiteral("Couldn't read the responses. ") + CoreBridge::describe(std::current_exception());
            // Two failures share one message: the collection's comes first, then the names of the
            // files that could not be opened.
            failure_ = failure_ ? text + u' ' + *failure_ : text;
        }
    }
    refresh();
}

void CollectResponsesSheet::clear() {
    copies_.clear();
    table_.reset();
    refresh();
}

bool CollectResponsesSheet::saveCsv(const QString& path) {
    try {
        FileWriting::writeReplacing(path, csvFileBytes(csv_));
    } catch (const FileError& error) {
        failure_ = QStringLiteral("Couldn't save the CSV file. ") + error.reason();
        refresh();
        return false;
    }
    return true;
}

void CollectResponsesSheet::refresh() {
    const bool rows = table_ && !table_->rows.empty();
    area_->setCurrentIndex(rows ? 1 : 0);
    save_->setEnabled(rows);
    clear_->setVisible(!copies_.empty());
    message_->setVisible(failure_.has_value());
    message_->setText(failure_.value_or(QString()));
    // Clearing removes the cells and header items but keeps the row and column counts, which is
    // why the empty case sets both to zero.
    grid_->clear();
    if (!rows) {
        grid_->setRowCount(0);
        grid_->setColumnCount(0);
        return;
    }
    const QStringList& columns = table_->columns;
    grid_->setColumnCount(int(columns.size()));
    grid_->setHorizontalHeaderLabels(columns);
    // elideHeader cuts the tooltip's text, so the tooltip must be there before the widths change
    // below.
    for (int c = 0; c < int(columns.size()); ++c) grid_->horizontalHeaderItem(c)->setToolTip(columns[c]);
    grid_->setRowCount(int(table_->rows.size()));
    for (int r = 0; r < int(table_->rows.size()); ++r) {
        const FormResponseTable::Row& row = table_->rows[size_t(r)];
        for (int c = 0; c < int(columns.size()); ++c) {
            // A row with an error shows its first value, the error in red in the second column,
            // and blanks after that. A good row with fewer values than columns is filled up with
            // blanks.
            QString text;
            if (!row.error.isEmpty() && c == 1) text = QStringLiteral("Couldn't read: ") + row.error;
            else if (row.error.isEmpty() || c == 0) text = c < row.values.size() ? row.values[c] : QString();
            auto* cell = new QTableWidgetItem(text);
            if (!row.error.isEmpty() && c == 1) cell->setForeground(Qt::red);
            grid_->setItem(r, c, cell);
        }
    }
    grid_->resizeColumnsToContents();
    // sectionResized is sent only for columns whose width changed, so the others are cut here.
    for (int c = 0; c < int(columns.size()); ++c) elideHeader(c);
}

void CollectResponsesSheet::elideHeader(int column) {
    QTableWidgetItem* item = grid_->horizontalHeaderItem(column);
    // A section can change size while its column has no header item yet.
    if (!item) return;
    QHeaderView* header = grid_->horizontalHeader();
    const int room = header->sectionSize(column) - 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin) - 2;
    // The cut starts from the whole question and not from the text on show, so widening a column
    // brings words back. With a section of 180 and a margin of 4, the room is 180 - 8 - 2 = 170
    // pixels.
    const QString shown = header->fontMetrics().elidedText(item->toolTip(), Qt::ElideRight, std::max(room, 0));
    if (shown != item->text()) item->setText(shown);
}

void CollectResponsesSheet::dragEnterEvent(QDragEnterEvent* event) {
    // A drag with any URL is let in; dropEvent sorts out which ones are used.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CollectResponsesSheet::dropEvent(QDropEvent* event) {
    event->acceptProposedAction();
    for (const QUrl& url : event->mimeData()->urls()) {
        const QString path = url.toLocalFile();
        // A URL that is not a local file gives an empty path and is skipped. The suffix is
        // compared in lower case, so "A.PDF" counts.
        if (!path.isEmpty() && QFileInfo(path).suffix().toLower() == QLatin1String("pdf")) addCopies({path});
    }
}
