#pragma once
// The "Split Document" sheet: the document cut into files of a chosen number of
// pages, written into a folder the user picks; the document itself is unchanged.
// The engine's cutting and the writing run on a worker thread while the sheet shows
// its progress; Cancel stops before anything is written.
#include <QDialog>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class DocumentViewModel;
class QLabel;
class QPushButton;
class QSpinBox;

class SplitSheet : public QDialog {
    Q_OBJECT
public:
    explicit SplitSheet(DocumentViewModel* model, QWidget* parent = nullptr);
    // Waits for the work under way, which then writes nothing.
    ~SplitSheet() override;

    int pagesPerPart() const;
    void setPagesPerPart(int pages);
    // The number of files the split makes: at least one.
    int partCount() const;
    QString summary() const;
    // The part's file name without its extension: "Report — page 3", "Report — part 2".
    static QString partName(const QString& base, int pagesPerPart, int part);

    // Split…: a folder, the parts, one file each; the file manager shows them.
    void split();
    bool running() const { return cancelled_ != nullptr; }
    // Cancel while splitting: stops once the engine's call is over, writing nothing.
    void reject() override;
    // The folder to write into, asked of the user; empty when cancelled.
    std::function<QString(int partCount)> chooseFolder;

    QSpinBox* stepper() const { return stepper_; }
    QLabel* stepperLabel() const { return stepperLabel_; }
    QLabel* summaryLabel() const { return summary_; }
    QPushButton* splitButton() const { return split_; }
    QWidget* progressArea() const { return progress_; }

private:
    struct Outcome {
        QStringList written;
        std::optional<QString> failure;
        bool cancelled = false;
    };
    QString defaultFolder(int partCount);
    void refresh();
    void finished(const Outcome& outcome);

    QPointer<DocumentViewModel> model_;
    QSpinBox* stepper_;
    QLabel* stepperLabel_;
    QLabel* summary_;
    QPushButton* split_;
    QWidget* progress_;
    QLabel* progressLabel_;
    std::shared_ptr<std::atomic<bool>> cancelled_;  // set while running
};
