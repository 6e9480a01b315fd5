#pragma once
// One open document inside a document window: the document, its undo history, its
// session model, and the page view (or, while it waits for its password, the
// unlock view). The menu commands read its state and call its model.
#include "shell/Application.hpp"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class DocumentViewModel;
class PDFFileDocument;
class TavoPDFView;
class QStackedLayout;
class QUndoStack;

// What the menu commands' enabled states and titles depend on.
struct CommandState {
    bool hasModel = false;     // a document is current in the key window
    bool locked = false;       // its document waits for its password
    bool isProtected = false;  // it will be written with a password
    int pageCount = 0;
    int targetPageCount = 0;   // pages a page command acts on
};

class DocumentView : public QWidget {
    Q_OBJECT
public:
    // A document read from a file; throws the read error when it cannot be opened.
    static std::unique_ptr<DocumentView> read(const QString& path);
    // An untitled document of the given bytes; none when they are no readable PDF.
    static std::unique_ptr<DocumentView> untitled(const QByteArray& bytes);
    DocumentView(std::unique_ptr<PDFFileDocument> document, const QString& path);
    ~DocumentView() override;

    QString filePath() const { return filePath_; }
    // The file name with its extension, or "Untitled".
    QString displayName() const;
    bool isEdited() const;
    QUndoStack* undoStack() const { return undoStack_; }
    PDFFileDocument* document() const { return document_.get(); }
    DocumentViewModel* model() const { return model_; }
    TavoPDFView* pageView() const { return pageView_; }

    CommandState commandState() const;

    // The bytes to write, with the document's protection applied; throws with the reason.
    QByteArray fileBytes() const;
    // Records that the document now lives in this file, unchanged since written.
    void savedTo(const QString& path);

    TabbingMode tabbingMode() const { return tabbingMode_; }
    void setTabbingMode(TabbingMode mode) { tabbingMode_ = mode; }
    bool prepared() const { return prepared_; }
    void setPrepared() { prepared_ = true; }

    void zoomIn();
    void zoomOut();
    void zoomToFit();
    void print();
    // Raises the password sheet; removing asks for owner access first.
    void setPassword();
    void removePassword();
    void rotatePages(bool clockwise);
    void insertBlankPage();
    // An Open dialog for one PDF whose pages go after the target pages.
    void chooseFileAndInsertPages();
    void extractPages();
    void deletePages();

signals:
    // Title, edited state or command state changed.
    void stateChanged();

private:
    void showLockedOrPages();
    void presentPasswordSheet();
    void applyPageAppearance();

    std::unique_ptr<PDFFileDocument> document_;
    QString filePath_;
    QUndoStack* undoStack_;
    DocumentViewModel* model_;
    TavoPDFView* pageView_;
    QPointer<QWidget> unlockView_;
    QStackedLayout* stack_;
    TabbingMode tabbingMode_ = TabbingMode::automatic;
    bool prepared_ = false;
};
