#pragma once
// The compose screen, 880 x 640: source pages gathered from files, drops or the open
// document, ordered and removed in a list; the options; the preview of the sheets
// with hand placement; and "Compose", which hands the composed PDF to the host. The
// same view is the window "compose" and the document window's compose sheet, which
// also offers "Add Open Document" and "Append to “Name”". Each presentation has a
// model of its own; the view writes no file and edits no document itself.
#include "compose/ComposeModel.hpp"
#include "compose/SourceList.hpp"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class ComposePreview;
class QLabel;
class BusyBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class DocumentViewModel;
namespace Marking {
class Segments;
class Stepper;
}  // namespace Marking
class QCheckBox;
class QComboBox;

class ComposeView : public QWidget {
    Q_OBJECT
public:
    // The host's open document as a source: taken on the main thread, it gives what
    // writes the document's copy and makes the source there, off the main thread; none
    // without a document.
    using OpenDocument = std::function<std::function<std::optional<ComposeSource>()>(CropMode crop)>;
    struct AppendTo {
        QString name;
        std::function<void(const QByteArray& composed)> append;
    };

    ComposeView(OpenDocument openDocument, std::function<void(const QByteArray&)> onCompose,
                std::optional<AppendTo> appendTo, QWidget* parent = nullptr);
    ~ComposeView() override;

    ComposeModel& model() const { return *model_; }

    // The controls' actions.
    void addPDFs();
    void addOpenDocument();
    void compose();
    void append();
    // Moves the rows at `rows` (in any order) before the row at `to`, as a list drag does.
    void moveSources(const std::vector<int>& rows, int to);

    // The open panel's choice; none shows the desktop's.
    std::function<QStringList()> choosePDFs;

    // For tests and hosts.
    SourceList* sourceList() const { return list_; }
    QPushButton* button(const QString& text) const;
    QLabel* pageLabel() const { return pageLabel_; }
    ComposePreview* preview() const { return preview_; }
    QLabel* errorLabel() const { return error_; }
    QWidget* optionsArea() const { return options_; }
    // While the model works: "Adding the pages…" while added files are read, "Laying out
    // the pages…" as it lays out, else "Composing…".
    static QString progressText(const ComposeModel& model);
    QLabel* progressLabel() const { return progressLabel_; }
    BusyBar* busyBar() const { return progress_; }

signals:
    // The host closes the window or sheet.
    void dismissRequested();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeControls();
    QWidget* makeOptions();
    QWidget* makePreviewPane();
    void refresh();
    void refreshSources();
    void refreshOptions();
    // There is a composition to hand over: what the options now say, never an earlier
    // run's, and bytes that opened as a PDF when composed.
    bool ready() const;

    OpenDocument openDocument_;
    std::function<void(const QByteArray&)> onCompose_;
    std::optional<AppendTo> appendTo_;
    ComposeModel* model_;

    QStackedWidget* sourceStack_;
    SourceList* list_;
    QPushButton* clear_;
    QLabel* count_;
    QWidget* options_;
    Marking::Segments* layout_;
    Marking::Stepper* columns_;
    Marking::Stepper* rows_;
    QLabel* packedHint_;
    QCheckBox* landscape_;
    QComboBox* crop_;
    QComboBox* edges_;
    QComboBox* pageSize_;
    Marking::Stepper* margin_;
    Marking::Stepper* gap_;
    QCheckBox* enlarge_;
    QStackedWidget* previewStack_;
    ComposePreview* preview_;
    QLabel* error_;
    QWidget* pageRow_;
    QToolButton* previous_;
    QToolButton* next_;
    QLabel* pageLabel_;
    QPushButton* reset_;
    QLabel* dragHint_;
    QPushButton* append_ = nullptr;
    QPushButton* compose_;
    QWidget* working_;
    BusyBar* progress_;
    QLabel* progressLabel_;
    QPushButton* stop_;
};

// The hosts: a dialog of the view's size that closes when the view asks.
class ComposeDialog : public QDialog {
    Q_OBJECT
public:
    ComposeDialog(ComposeView* view, QWidget* parent = nullptr);
    ComposeView* view() const { return view_; }

    // The window "compose": one at a time, opened or raised; its result opens as a
    // new untitled document.
    static ComposeDialog* openWindow();
    // The document window's sheet: "Add Open Document" writes the document into a
    // private folder removed with the sheet; the result opens as a new document or
    // is appended to this one as "Append Composition".
    static ComposeDialog* sheet(DocumentViewModel& model, QWidget* parent);

private:
    ComposeView* view_;
};
