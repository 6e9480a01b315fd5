#pragma once
// The "Compress" sheet: the document's pictures re-encoded by the engine at one of
// four levels, worked out in the background as soon as the sheet opens and again
// for each level chosen; the result replaces the document as one undo step or is
// saved as a copy protected like the document. Nothing changes until then.
#include <QByteArray>
#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class DocumentViewModel;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

enum class CompressionLevel { smallest, balanced, sharp, lossless };

namespace Compression {
const std::vector<CompressionLevel>& allLevels();
QString rawValue(CompressionLevel level);
std::optional<CompressionLevel> levelFrom(const QString& raw);
// The picker's text: "Balanced (200 dpi)".
QString title(CompressionLevel level);
struct Options {
    float imageDpi = 0;  // 0 leaves every picture as it is
    int jpegQuality = 85;
};
Options options(CompressionLevel level);
// The setting "compressionLevel", balanced when missing or unknown.
CompressionLevel storedLevel();
void storeLevel(CompressionLevel level);
// A byte count in decimal units as file sizes are shown: "996 bytes", "1 KB",
// "1.5 MB", "2.25 GB".
QString byteCount(qint64 bytes);
}  // namespace Compression

class CompressSheet : public QDialog {
    Q_OBJECT
public:
    explicit CompressSheet(DocumentViewModel* model, QWidget* parent = nullptr);

    struct Result {
        CompressionLevel level;
        QByteArray source;
        QByteArray bytes;
    };

    CompressionLevel level() const { return level_; }
    void setLevel(CompressionLevel level);
    bool working() const { return working_; }
    const std::optional<QString>& failure() const { return failure_; }
    // The kept result when it is for the chosen level and the document's present bytes.
    std::optional<Result> current() const;
    bool saves() const;
    // "1 KB → 996 bytes, 0% smaller", or the source size with ": it's already as
    // small as this makes it."
    static QString summary(qint64 source, qint64 compressed);

    // Compress: the result becomes the document's bytes; the sheet closes when it did.
    void apply();
    // Save Copy…: the result, protected like the document, written where the user chooses.
    void saveCopy();
    // The file to write the copy to, asked of the user; empty when cancelled.
    std::function<QString(const QString& proposedName)> chooseCopyFile;
    // The engine call the runs make off the main thread (replaceable by tests).
    std::function<QByteArray(const QByteArray& pdf, Compression::Options options)> compress;

    QComboBox* levelPicker() const { return picker_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* failureLine() const { return failureLine_; }
    QPushButton* saveCopyButton() const { return saveCopy_; }
    QPushButton* compressButton() const { return compress_; }

private:
    void work();
    QByteArray documentBytes() const;
    QString defaultCopyFile(const QString& proposedName);
    void refresh();

    QPointer<DocumentViewModel> model_;
    CompressionLevel level_;
    std::optional<Result> result_;
    bool working_ = false;
    std::optional<QString> failure_;

    QComboBox* picker_;
    QWidget* spinner_;
    QLabel* status_;
    QLabel* failureLine_;
    QPushButton* saveCopy_;
    QPushButton* compress_;
};
