#pragma once
// The "Split Document" sheet: the document cut into files of a chosen number of
// pages, written into a folder the user picks; the document itself is unchanged.
#include <QDialog>
#include <QPointer>

#include <functional>

class DocumentViewModel;
class QLabel;
class QPushButton;
class QSpinBox;

class SplitSheet : public QDialog {
    Q_OBJECT
public:
    explicit SplitSheet(DocumentViewModel* model, QWidget* parent = nullptr);

    int pagesPerPart() const;
    void setPagesPerPart(int pages);
    // The number of files the split makes: at least one.
    int partCount() const;
    QString summary() const;
    // The part's file name without its extension: "Report — page 3", "Report — part 2".
    static QString partName(const QString& base, int pagesPerPart, int part);

    // Split…: a folder, the parts, one file each; the file manager shows them.
    void split();
    // The folder to write into, asked of the user; empty when cancelled.
    std::function<QString(int partCount)> chooseFolder;

    QSpinBox* stepper() const { return stepper_; }
    QLabel* stepperLabel() const { return stepperLabel_; }
    QLabel* summaryLabel() const { return summary_; }
    QPushButton* splitButton() const { return split_; }

private:
    QString defaultFolder(int partCount);
    void refresh();

    QPointer<DocumentViewModel> model_;
    QSpinBox* stepper_;
    QLabel* stepperLabel_;
    QLabel* summary_;
    QPushButton* split_;
};
