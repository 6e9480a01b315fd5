#pragma once
// The window "batch": PDF files gathered in a list, one change chosen with its
// options, and a copy of every file made with that change in a folder the user
// picks. The run goes on off the main thread and cannot be stopped; closing the
// window while it runs still lets it write and reveal its copies.
#include "compose/BatchJob.hpp"
#include "compose/ReadQueue.hpp"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
namespace Marking {
class Segments;
}  // namespace Marking

class BatchView : public QWidget {
    Q_OBJECT
public:
    explicit BatchView(std::function<void()> close, QWidget* parent = nullptr);

    // Appends the files not listed yet; their page counts are read off the main thread
    // and shown when they arrive.
    void add(const QStringList& paths);
    // Page counts are still being read.
    bool readingCounts() const { return counts_.busy(); }
    void choose();
    // The Bates numbers of the file at a position ("ABC000001–ABC000002"); empty
    // while its count or an earlier one's is unknown.
    QString range(int index) const;
    void run();
    std::optional<BatchJob> job() const;

    // State, for tests.
    BatchAction action() const { return action_; }
    void setAction(BatchAction action);
    const QStringList& files() const { return files_; }
    void setFiles(QStringList files);
    const HeaderFooterDesign& bates() const { return bates_; }
    void setBates(const HeaderFooterDesign& design);
    HeaderFooterDesign::Slot batesSlot() const { return batesSlot_; }
    CompressionLevel level() const { return level_; }
    const std::optional<QUuid>& watermark() const { return watermark_; }
    void setWatermark(const std::optional<QUuid>& id);
    bool working() const { return working_; }
    int done() const { return done_; }
    const std::optional<QString>& failure() const { return failure_; }

    // "Make 1 Copy…", "Make Copies…", "Make 3 Copies…".
    static QString runTitle(qsizetype count);
    // "Bottom centre: Page {page} of {pages}" for each slot with text.
    static QStringList headerFooterLines(const HeaderFooterDesign& design);
    // The initial Bates design: "ABC", start 1, 6 digits, with the last design's
    // prefix (when not empty), suffix and digits.
    static HeaderFooterDesign initialBates(const HeaderFooterDesign& last);

    // Replaceable: the open panel, the destination panel, showing the copies.
    std::function<QStringList()> chooseFiles;
    std::function<QString()> chooseFolder;
    std::function<void(const QStringList& paths)> reveal;  // the desktop's by default

    QListWidget* list() const { return list_; }
    QPushButton* runButton() const { return run_; }
    QPushButton* clearButton() const { return clear_; }
    QLabel* progressLabel() const { return progress_; }
    QLabel* failureLabel() const { return failureLabel_; }
    QWidget* optionsArea() const { return options_; }

signals:
    // A run ended and its result was applied.
    void finished();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void refreshList();
    void rebuildOptions();
    QWidget* watermarkOptions();
    QWidget* headerFooterOptions();
    QWidget* batesOptions();
    QWidget* compressOptions();
    void finish(const BatchResult& result, const BatchJob& job);
    // Each file read with its page count, none when it does not open.
    using Counts = std::vector<std::pair<QString, std::optional<int>>>;
    void takeCounts(const Counts& counts);

    std::function<void()> close_;
    BatchAction action_;
    QStringList files_;
    std::map<QString, int> pageCounts_;
    std::optional<QUuid> watermark_;
    CompressionLevel level_ = CompressionLevel::balanced;
    HeaderFooterDesign bates_;
    HeaderFooterDesign::Slot batesSlot_ = HeaderFooterDesign::Slot::bottomRight;
    int done_ = 0;
    qsizetype runCount_ = 0;
    bool working_ = false;
    std::optional<QString> failure_;

    QListWidget* list_;
    QLabel* empty_;
    QPushButton* clear_;
    Marking::Segments* actions_;
    QWidget* options_;
    QVBoxLayout* optionsLayout_;
    QLabel* failureLabel_;
    QProgressBar* spinner_;
    QLabel* progress_;
    QPushButton* run_;
    ReadQueue<Counts> counts_{[this](const Counts& counts) { takeCounts(counts); }};
};

class BatchWindow : public QDialog {
    Q_OBJECT
public:
    explicit BatchWindow(QWidget* parent = nullptr);
    BatchView* view() const { return view_; }
    // The one window "batch", opened or raised.
    static BatchWindow* openWindow();

private:
    BatchView* view_;
};
