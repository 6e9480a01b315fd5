#pragma once
// The sheet in which a word stamp is designed: words, shape, colour, opacity and a
// date line of the placing date or a fixed one, with a live preview. Saving adds it
// to the stamp library and makes it the stamp to place.
#include "library/StampDesign.hpp"

#include <QDialog>
#include <QPointer>

#include <optional>

class DocumentViewModel;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QWidget;
class StampLibrary;

namespace Marking {
class Segments;
}

class NewStampSheet : public QDialog {
    Q_OBJECT
public:
    NewStampSheet(DocumentViewModel* model, StampLibrary* library, QWidget* parent = nullptr);

    // The state.
    const StampDesign& design() const { return design_; }
    bool chooseDate() const { return chooseDate_; }
    const QDateTime& chosen() const { return chosen_; }
    const std::optional<QString>& failure() const { return failure_; }
    void setWords(const QString& words);
    void setShape(StampDesign::Shape shape);
    void setInk(StampDesign::Ink ink);
    void setOpacity(double opacity);
    void setDateLine(StampDesign::DateLine line);
    void setChooseDate(bool fixed);
    void setChosen(const QDateTime& date);

    // What is previewed and saved: the words trimmed of spaces and tabs and
    // upper-cased, no date line but on a badge, the fixed date only when chosen.
    StampDesign previewDesign() const;
    bool canSave() const;
    void save();

    // The controls (for tests and screenshots).
    QLineEdit* wordsField() const { return words_; }
    QComboBox* dateLinePicker() const { return dateLine_; }
    QWidget* showsRow() const { return shows_; }
    QDateTimeEdit* datePicker() const { return datePicker_; }
    QLabel* opacityText() const { return opacityText_; }
    QSlider* opacitySlider() const { return opacity_; }
    QLabel* preview() const { return preview_; }
    QLabel* failureLabel() const { return failureLabel_; }
    QPushButton* saveButton() const { return save_; }

private:
    QWidget* makeForm();
    void refresh();

    QPointer<DocumentViewModel> model_;
    QPointer<StampLibrary> library_;
    StampDesign design_;
    bool chooseDate_ = false;
    QDateTime chosen_;
    std::optional<QString> failure_;

    QLineEdit* words_;
    Marking::Segments* shape_;
    QComboBox* ink_;
    QSlider* opacity_;
    QLabel* opacityText_;
    QComboBox* dateLine_;
    QWidget* shows_;
    QRadioButton* whenPlaced_;
    QRadioButton* thisOne_;
    QDateTimeEdit* datePicker_;
    QLabel* preview_;
    QLabel* failureLabel_;
    QPushButton* save_;
};
