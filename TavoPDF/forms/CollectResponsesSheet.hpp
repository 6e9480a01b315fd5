#pragma once
// The sheet that gathers the answers of returned copies of a built form into one
// table, a row per copy and a column per question, and saves it as CSV.
#include "forms/FormDraft.hpp"

#include <QDialog>

#include <optional>
#include <vector>

class DocumentViewModel;
class QLabel;
class QPushButton;
class QStackedLayout;
class QTableWidget;

class CollectResponsesSheet : public QDialog {
    Q_OBJECT
public:
    CollectResponsesSheet(DocumentViewModel& model, QWidget* parent = nullptr);

    // Reads the files (those that cannot be read are named in the message) and
    // collects every copy added so far again.
    void addCopies(const QStringList& paths);
    void clear();
    // Writes the CSV (byte-order mark first); false, with the message set, when it
    // could not be written.
    bool saveCsv(const QString& path);

    // The file's bytes for a CSV text: EF BB BF, then the text in UTF-8.
    static QByteArray csvFileBytes(const QString& text);
    // A CSV file's text; a byte-order mark stays as U+FEFF, bad bytes become U+FFFD.
    static QString csvText(const QByteArray& bytes);
    // "<file name> Responses", or "Form Responses" for a document without a file.
    static QString defaultCsvName(const QString& documentPath);

    const std::optional<FormResponseTable>& table() const { return table_; }
    const QString& csv() const { return csv_; }
    qsizetype copyCount() const { return qsizetype(copies_.size()); }
    QTableWidget* tableView() const { return grid_; }
    QLabel* messageLabel() const { return message_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* clearButton() const { return clear_; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct Copy {
        QString name;
        QByteArray data;
    };
    void refresh();
    // The column's question as it fits its header, the whole of it in the tooltip.
    void elideHeader(int column);

    DocumentViewModel& model_;
    std::vector<Copy> copies_;
    std::optional<FormResponseTable> table_;
    QString csv_;
    std::optional<QString> failure_;
    QStackedLayout* area_ = nullptr;
    QTableWidget* grid_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* clear_ = nullptr;
    QPushButton* save_ = nullptr;
};
