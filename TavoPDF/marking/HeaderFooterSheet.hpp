#pragma once
// The header-and-footer sheet of a document window: six slot texts with
// placeholders, type, colour, margins, date style, pages and Bates numbers, a live
// preview of the current page, and Apply or Remove as one undo step each.
#include "marking/HeaderFooterDesign.hpp"
#include "marking/MarkingControls.hpp"

#include <QDialog>
#include <QPlainTextEdit>
#include <QPointer>

#include <map>
#include <optional>
#include <tuple>
#include <vector>

class DocumentViewModel;
class QComboBox;
class QLabel;
class NumberField;
class QLineEdit;
class QPushButton;
class QToolButton;
class SlotField;

class HeaderFooterSheet : public QDialog {
    Q_OBJECT
public:
    using Pages = Marking::PageChoice;

    explicit HeaderFooterSheet(DocumentViewModel* model, QWidget* parent = nullptr,
                               std::optional<Marking::SizeClass> sizeClass = std::nullopt);
    ~HeaderFooterSheet() override;

    const HeaderFooterDesign& design() const { return design_; }
    Pages pages() const { return pages_; }
    int first() const { return first_; }
    int last() const { return last_; }
    HeaderFooterDesign::Slot lastSlot() const { return lastSlot_; }
    const std::optional<QImage>& preview() const;
    Marking::SizeClass sizeClass() const { return sizeClass_; }

    // Starts from the design stored in the document, if any (run when shown). The
    // document is read on a worker: until it has been, the preview waits and the
    // form is the remembered design; settings that land after the user changed the
    // form leave it alone.
    void load();
    // Whether the document's stored settings are still being read.
    bool loading() const { return loading_; }
    // The pages counted from 0 (empty: every page); none when a range holds no page
    // of the document.
    std::optional<std::vector<qint64>> chosenPages() const;
    // Appends a placeholder to the slot that last had focus, after a space.
    void insert(const QString& placeholder);
    // Replaces the whole design with a "Start From" preset.
    void startFrom(const HeaderFooterDesign& preset);
    static std::vector<std::pair<QString, HeaderFooterDesign>> presets();
    void apply();
    void remove();

    // The form's controls.
    SlotField* slotField(HeaderFooterDesign::Slot slot) const { return slots_.at(slot); }
    QToolButton* insertButton() const { return insertButton_; }
    QLabel* insertCaption() const { return insertCaption_; }
    QToolButton* startFromButton() const { return startFrom_; }
    QComboBox* fontChoice() const { return font_; }
    Marking::Stepper* fontSizeStepper() const { return fontSize_; }
    Marking::InkSwatches* swatches() const { return swatches_; }
    Marking::Stepper* marginYStepper() const { return marginY_; }
    Marking::Stepper* marginXStepper() const { return marginX_; }
    QComboBox* dateChoice() const { return date_; }
    Marking::Segments* pagesControl() const { return pagesControls_->segments(); }
    Marking::PageRangeSteppers* rangeSteppers() const { return pagesControls_->range(); }
    Marking::Stepper* firstNumberStepper() const { return firstNumber_; }
    QPushButton* addBatesButton() const { return addBates_; }
    QLineEdit* prefixField() const { return prefix_; }
    QLineEdit* suffixField() const { return suffix_; }
    NumberField* startField() const { return start_; }
    Marking::Stepper* digitsStepper() const { return digits_; }
    QLabel* sampleLine() const { return sample_; }
    QLabel* note() const { return note_; }
    QPushButton* removeButton() const { return removeButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* applyButton() const { return applyButton_; }
    Marking::PreviewPane* previewPane() const { return pane_; }
    Marking::PreviewRunner* previewRunner() const { return runner_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct PreviewKey {
        HeaderFooterDesign design;
        std::optional<std::vector<qint64>> pages;
        int page;
        bool operator==(const PreviewKey&) const = default;
    };

    QWidget* makeForm();
    QWidget* makeBatesControls();
    void refresh();
    // The stored settings and whether there are any, once the document has been read.
    void marksArrived();
    Marking::PreviewRunner::Work collectPreview();

    QPointer<DocumentViewModel> model_;
    Marking::SizeClass sizeClass_;
    HeaderFooterDesign design_;
    Pages pages_ = Pages::all;
    int first_ = 1;
    int last_ = 1;
    HeaderFooterDesign::Slot lastSlot_ = HeaderFooterDesign::Slot::bottomCenter;
    std::optional<PreviewKey> shownKey_;
    bool appeared_ = false;
    bool loading_ = false;
    // The form as load() found it, to tell whether the user changed it since.
    std::optional<std::tuple<HeaderFooterDesign, Pages, int, int>> loadedForm_;

    std::map<HeaderFooterDesign::Slot, SlotField*> slots_;
    QToolButton* insertButton_;
    QLabel* insertCaption_;
    QToolButton* startFrom_;
    QComboBox* font_;
    Marking::Stepper* fontSize_;
    Marking::InkSwatches* swatches_;
    Marking::Stepper* marginY_;
    Marking::Stepper* marginX_;
    QComboBox* date_;
    Marking::PagesControls* pagesControls_;
    Marking::Stepper* firstNumber_;
    QPushButton* addBates_;
    QLineEdit* prefix_;
    QLineEdit* suffix_;
    NumberField* start_;
    Marking::Stepper* digits_;
    QLabel* sample_;
    QLabel* note_ = nullptr;
    QPushButton* removeButton_;
    QPushButton* cancelButton_;
    QPushButton* applyButton_;
    Marking::PreviewPane* pane_;
    Marking::PreviewRunner* runner_;
};

// A slot's text field: one to three lines high as its text wraps, at least 100
// wide. Return goes to the sheet; Shift or Alt with Return starts a new line.
class SlotField : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit SlotField(const QString& placeholder, QWidget* parent = nullptr);
    QString text() const { return toPlainText(); }
    void setText(const QString& text);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void edited(const QString& text);
    void focused();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();
    bool setting_ = false;
};
