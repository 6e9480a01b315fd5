#pragma once
// One open document inside a document window: its file, its undo history and the
// area that shows it. The menu commands read its state and call its operations.
#include "Application.hpp"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QUndoStack;
class QLabel;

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
    // A document read from a file; throws std::runtime_error with the reason when the
    // bytes cannot be opened.
    static std::unique_ptr<DocumentView> read(const QString& path);
    // An untitled document of the given bytes.
    static std::unique_ptr<DocumentView> untitled(const QByteArray& bytes);
    ~DocumentView() override;

    QString filePath() const { return filePath_; }
    // The file name with its extension, or "Untitled".
    QString displayName() const;
    bool isEdited() const;
    QUndoStack* undoStack() const { return undoStack_; }

    CommandState commandState() const;

    // The bytes to write for the current state; throws with the reason.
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
    void rotatePages(bool clockwise);
    void insertBlankPage();
    void chooseFileAndInsertPages();
    void extractPages();
    void deletePages();

signals:
    // Title, edited state or command state changed.
    void stateChanged();

private:
    DocumentView(const QByteArray& bytes, const QString& path);

    QByteArray bytes_;
    QString filePath_;
    QUndoStack* undoStack_;
    QLabel* area_;
    TabbingMode tabbingMode_ = TabbingMode::automatic;
    bool prepared_ = false;
};
