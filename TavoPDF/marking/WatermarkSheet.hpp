#pragma once
// The watermark sheet of a document window: the design form, a live preview of the
// current page, the saved designs, and Apply, which can keep the design for
// one-click use and writes it into the chosen pages as one undo step.
#include "marking/MarkingControls.hpp"
#include "marking/WatermarkDesign.hpp"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

class DocumentViewModel;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QVBoxLayout;
class WatermarkLibrary;

class WatermarkSheet : public QDialog {
    Q_OBJECT
public:
    enum class Kind { words, picture };
    using Pages = Marking::PageChoice;

    WatermarkSheet(DocumentViewModel* model, WatermarkLibrary* library, QWidget* parent = nullptr,
                   std::optional<Marking::SizeClass> sizeClass = std::nullopt);
    ~WatermarkSheet() override;

    // The working state.
    const WatermarkDesign& design() const { return design_; }
    Kind kind() const { return kind_; }
    const std::optional<QByteArray>& picture() const { return picture_; }
    Pages pages() const { return pages_; }
    int first() const { return first_; }
    int last() const { return last_; }
    bool save() const { return save_; }
    const std::optional<QString>& failure() const { return failure_; }
    const std::optional<QImage>& preview() const;
    Marking::SizeClass sizeClass() const { return sizeClass_; }

    // Apply is enabled: words that are more than spaces and tabs, or picture bytes.
    bool ready() const;
    // The pages Apply marks, counted from 0 (empty: every page); none when a range
    // holds no page of the document.
    std::optional<std::vector<qint64>> chosenPages() const;

    void load(const WatermarkDesign& design);
    void choosePicture();
    void loadPicture(const QString& path);
    void apply();

    // The open panel; an empty answer is a cancel. Tests answer it themselves.
    std::function<QString()> choosePictureFile;

    // The form's controls.
    Marking::Segments* kindControl() const { return kindControl_; }
    QLineEdit* wordsField() const { return words_; }
    Marking::InkSwatches* swatches() const { return swatches_; }
    QPushButton* pictureButton() const { return pictureButton_; }
    QSlider* opacitySlider() const { return opacity_; }
    QLabel* opacityReadout() const { return opacityReadout_; }
    QLabel* sizeReadout() const { return sizeReadout_; }
    QLabel* angleReadout() const { return angleReadout_; }
    QPushButton* diagonalButton() const { return diagonal_; }
    QPushButton* levelButton() const { return level_; }
    Marking::Segments* positionControl() const { return positionControl_; }
    QCheckBox* behindBox() const { return behind_; }
    Marking::Segments* pagesControl() const { return pagesControls_->segments(); }
    Marking::PageRangeSteppers* rangeSteppers() const { return pagesControls_->range(); }
    QCheckBox* saveBox() const { return saveBox_; }
    QLineEdit* nameField() const { return name_; }
    QWidget* savedList() const { return savedBox_; }
    QPushButton* applyButton() const { return applyButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QLabel* failureLabel() const { return failureLabel_; }
    Marking::PreviewPane* previewPane() const { return pane_; }
    Marking::PreviewRunner* previewRunner() const { return runner_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct PreviewKey {
        WatermarkDesign design;
        Kind kind;
        std::optional<size_t> picture;
        int page;
        bool operator==(const PreviewKey&) const = default;
    };

    QWidget* makeForm();
    QWidget* sliderRow(const QString& title, double minimum, double maximum, QSlider*& slider, QLabel*& readout,
                       std::function<void(double)> write);
    void rebuildSavedList();
    // Shows the state in the controls, then starts a new preview when its key changed.
    void refresh();
    PreviewKey previewKey() const;
    Marking::PreviewRunner::Work collectPreview();

    QPointer<DocumentViewModel> model_;
    QPointer<WatermarkLibrary> library_;
    Marking::SizeClass sizeClass_;

    WatermarkDesign design_;
    Kind kind_ = Kind::words;
    std::optional<QByteArray> picture_;
    Pages pages_ = Pages::all;
    int first_ = 1;
    int last_ = 1;
    bool save_ = true;
    std::optional<QString> failure_;
    std::optional<PreviewKey> shownKey_;
    bool previewIsPlain_ = false;
    bool appeared_ = false;

    Marking::Segments* kindControl_;
    QWidget* wordsRows_;
    QLineEdit* words_;
    Marking::InkSwatches* swatches_;
    QWidget* pictureRows_;
    QPushButton* pictureButton_;
    QSlider* opacity_;
    QLabel* opacityReadout_;
    QSlider* size_;
    QLabel* sizeReadout_;
    QSlider* angle_;
    QLabel* angleReadout_;
    QPushButton* diagonal_;
    QPushButton* level_;
    Marking::Segments* positionControl_;
    QCheckBox* behind_;
    Marking::PagesControls* pagesControls_;
    QCheckBox* saveBox_;
    QLineEdit* name_;
    QWidget* savedBox_;
    QVBoxLayout* savedRows_;
    QLabel* failureLabel_;
    QPushButton* applyButton_;
    QPushButton* cancelButton_;
    Marking::PreviewPane* pane_;
    Marking::PreviewRunner* runner_;
};
