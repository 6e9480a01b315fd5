#pragma once
// The "Export Pages" sheet: a format, a resolution for pictures and a range of
// pages, then a destination; the export runs in the background behind a progress
// bar, can be cancelled before its next picture, and ends with the written files
// shown in the file manager.
#include "tools/PageExport.hpp"

#include <QDialog>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class DocumentViewModel;
class QButtonGroup;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QWidget;

class ExportSheet : public QDialog {
    Q_OBJECT
public:
    enum class Range { all, selected, current };

    explicit ExportSheet(DocumentViewModel* model, QWidget* parent = nullptr);
    // A run still going stops before its next picture.
    ~ExportSheet() override;

    // The settings "exportFormat" (default PNG) and "exportDPI" (default 150).
    static PageExport::Format storedFormat();
    static void storeFormat(PageExport::Format format);
    static double storedDpi();

    Range range() const { return range_; }
    void setRange(Range range);
    std::vector<qint64> pages() const;
    QString progressTitle() const;
    bool running() const { return done_.has_value(); }
    // Whether the running export writes one file, in one step that Cancel doesn't cut.
    bool writesOneFile() const { return oneFile_; }

    // Export…: permission, destination, then the run.
    void exportPages();
    // The file or folder to write to, asked of the user; empty when cancelled.
    std::function<QString(const PageExport& job)> chooseDestination;

    QButtonGroup* formatButtons() const { return formats_; }
    QComboBox* resolutionPicker() const { return resolution_; }
    QRadioButton* rangeButton(Range range) const;
    QLabel* description() const { return description_; }
    QProgressBar* progressBar() const { return progress_; }
    QLabel* progressLabel() const { return progressLabel_; }
    QLabel* failureLine() const { return failure_; }
    QPushButton* exportButton() const { return export_; }
    QPushButton* cancelButton() const { return cancel_; }

public slots:
    // Cancel while an export runs stops it before its next picture; else it closes.
    void reject() override;

private:
    QString defaultDestination(const PageExport& job);
    void refresh();
    void finished(const QStringList& written, const std::optional<QString>& failure);

    QPointer<DocumentViewModel> model_;
    Range range_ = Range::all;
    std::optional<int> done_;
    int total_ = 0;
    bool oneFile_ = false;
    std::shared_ptr<std::atomic<bool>> cancelled_;
    std::optional<QString> failureText_;

    QWidget* form_;
    QButtonGroup* formats_;
    QComboBox* resolution_;
    QButtonGroup* ranges_;
    QRadioButton* all_;
    QRadioButton* selected_;
    QRadioButton* current_;
    QLabel* description_;
    QWidget* progressArea_;
    QProgressBar* progress_;
    QLabel* progressLabel_;
    QLabel* failure_;
    QPushButton* cancel_;
    QPushButton* export_;
};
