#pragma once
// The sheet in which a new signature or set of initials is drawn on a pad, typed in
// a handwriting font or taken from a photo of ink on paper; saving adds it to the
// signature library and makes it the document's signature to place.
#include "library/SignatureImage.hpp"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

class DocumentViewModel;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class SignatureLibrary;

namespace Marking {
class Segments;
}

class NewSignatureSheet : public QDialog {
    Q_OBJECT
public:
    enum class Mode { draw, type, image };
    enum class Ink { black, blue };
    static QColor color(Ink ink);
    // The pad's size in points.
    static constexpr double kPadWidth = 480;
    static constexpr double kPadHeight = 170;

    NewSignatureSheet(DocumentViewModel* model, SignatureLibrary* library, QWidget* parent = nullptr);

    // The state.
    Mode mode() const { return mode_; }
    void setMode(Mode mode);
    const std::vector<SignatureImage::Stroke>& strokes() const { return strokes_; }
    const SignatureImage::Stroke& current() const { return current_; }
    Ink ink() const { return ink_; }
    void setInk(Ink ink);
    const std::optional<QByteArray>& photoPng() const { return photoPng_; }
    const QString& typed() const { return typed_; }
    void setTyped(const QString& text);
    SignatureFont typeface() const { return typeface_; }
    void setTypeface(SignatureFont font);
    bool initials() const { return initials_; }
    void setInitials(bool on);
    const std::optional<QString>& failure() const { return failure_; }

    // Pointer reports on the pad, in its top-left-origin coordinates.
    void beginStroke(const QPointF& at);
    void continueStroke(const QPointF& at);
    void endStroke();
    void clear();

    bool canSave() const;
    void save();
    void choosePhoto();
    void usePhoto(const QString& path);
    // The sample the font tiles show.
    QString sample() const;

    // The open panel; an empty answer is a cancel. Tests answer it themselves.
    std::function<QString()> choosePhotoFile;
    // The account's full name, read afresh at each initials swap. Tests replace it.
    std::function<QString()> fullName;

    // The controls (for tests and screenshots).
    QWidget* pad() const;
    QPushButton* saveButton() const { return save_; }
    QPushButton* clearButton() const { return clear_; }
    QLineEdit* nameField() const { return name_; }
    QLabel* failureLabel() const { return failureLabel_; }
    QLabel* note() const { return note_; }
    QWidget* fontTile(SignatureFont font) const;

private:
    QWidget* makePad();
    QWidget* makeTypePad();
    QWidget* makeControls();
    void rebuildTiles();
    void refresh();

    QPointer<DocumentViewModel> model_;
    QPointer<SignatureLibrary> library_;
    Mode mode_ = Mode::draw;
    std::vector<SignatureImage::Stroke> strokes_;
    SignatureImage::Stroke current_;
    bool drawing_ = false;
    Ink ink_ = Ink::black;
    std::optional<QByteArray> photoPng_;
    QString typed_;
    SignatureFont typeface_ = SignatureFont::dancingScript;
    bool initials_ = false;
    std::optional<QString> failure_;
    std::vector<SignatureFont> fonts_;  // installed, asked once per sheet

    Marking::Segments* modes_;
    QStackedWidget* pads_;
    QWidget* drawPad_;
    QLabel* photo_;
    QLineEdit* name_;
    QGridLayout* tiles_;
    QPushButton* choose_;
    QWidget* inkRow_;
    QComboBox* inkPicker_;
    QPushButton* clear_;
    QCheckBox* initialsBox_;
    QLabel* failureLabel_;
    QLabel* note_;
    QPushButton* cancel_;
    QPushButton* save_;
};
