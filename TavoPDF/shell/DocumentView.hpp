#pragma once
// One open document inside a document window: the document, its undo history, its
// session model, and its layout: the sidebar with its edge, the page view with the
// banner over it and the optional second pane, and at most one side panel (or,
// while the document waits for its password, the unlock view). It presents the
// feature sheets and opens PDFs dropped on it. The menu commands read its state
// and call its model.
#include "session/Sheets.hpp"
#include "shell/Application.hpp"
#include "shell/WindowSlots.hpp"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class DocumentViewModel;
class PDFFileDocument;
class TavoPDFView;
class QDialog;
class QFrame;
class QSplitter;
class QStackedLayout;
class EditHistory;
class EditStep;
class BusySign;
class SidebarColumn;
class SidebarEdge;
class SplitPaneView;

// Background work that closing a document would cut short, asked about first: what
// runs, what closing does to it, and the answer that closes.
struct RunningWork {
    QString question;
    QString consequence;
    QString closeTitle = QStringLiteral("Stop and Close");
    // Whether it still runs: one that ends while asked about is no longer the question.
    std::function<bool()> running;
};

// What the menu commands' enabled states and titles depend on.
struct CommandState {
    bool hasModel = false;     // a document is current in the key window
    bool locked = false;       // its document waits for its password
    bool isProtected = false;  // it will be written with a password
    int pageCount = 0;
    int targetPageCount = 0;   // pages a page command acts on
    bool hasSearchText = false;
    bool showSidebar = true;
    bool showSplitView = false;
    // -- Annotation editing
    bool hasSelectedAnnotation = false;
    bool canCut = false;
    bool canCopy = false;
    bool canPaste = false;
    // -- Signatures and stamps
    bool showStamps = false;
    bool showSignatures = false;
    // -- Forms
    bool designingForm = false;
    bool hasBuiltForm = false;  // the document was made by the form builder
    // -- Text recognition
    bool recognizing = false;  // a recognition run shows progress
    // -- The history: what Undo and Redo would take back or do again
    QString undoText;
    QString redoText;
    bool canUndo = false;
    bool canRedo = false;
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
    // Gives the keyboard to the page view, so the reading keys work at once.
    void focusPages();
    // The file name with its extension, or "Untitled" (numbered from the second
    // untitled document on: "Untitled 2").
    QString displayName() const;
    bool isEdited() const;
    EditHistory* history() const { return history_; }
    // Shown while a change of the document is under way.
    const BusySign* busySign() const { return busySign_; }
    PDFFileDocument* document() const { return document_.get(); }
    DocumentViewModel* model() const { return model_; }
    TavoPDFView* pageView() const { return pageView_; }
    // Binds a page view to its session as each window does: the view shows every
    // version the model announces and turns to the pages it asks for, the model
    // follows the view's current page (at once) and asks the view as its viewport.
    static void wirePageView(TavoPDFView& view, DocumentViewModel& model);

    CommandState commandState() const;

    // The sidebar width rule: the stored width while the window has room, giving
    // way down to 130 so that 400 points plus the side panel stay for the rest.
    static int sidebarWidth(double stored, double contentWidth, double panelWidth);
    // The stored width: the one dragged to in this window, else the setting.
    double storedSidebarWidth() const;
    int shownSidebarWidth() const;
    int shownPanelWidth() const;
    SidebarColumn* sidebar() const { return sidebar_; }
    SidebarEdge* sidebarEdge() const { return edge_; }
    QSplitter* splitter() const { return splitter_; }
    QWidget* sidePanel() const { return panel_; }
    SplitPaneView* splitPaneView() const { return splitPane_; }
    QDialog* presentedSheet(Sheet sheet) const;

    // The bytes to write, with the document's protection applied; throws with the reason.
    QByteArray fileBytes() const;
    // Records that the document now lives in this file, unchanged since written.
    // Written to the file in that state of the history.
    void savedTo(const QString& path, const std::shared_ptr<EditStep>& state);

    // Background work of the document that closing it would cut short (text
    // recognition, an export, a split), as the question that asks about it; none when
    // none runs.
    std::optional<RunningWork> runningWork() const;
    QString runningWorkQuestion() const;
    // Stops that work, as the question said.
    void stopRunningWork();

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

protected:
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The work and its question, without the check that follows it.
    std::optional<RunningWork> askedWork() const;
    static int freeUntitledNumber();
    QWidget* makeLayout();
    void showLockedOrPages();
    void showSheet(Sheet sheet, bool show);
    void applyPageAppearance();
    void layOutWidths();
    void showSidebarColumn(bool show);
    void showSplitPane(bool show);
    void showSidePanel();

    std::unique_ptr<PDFFileDocument> document_;
    QString filePath_;
    EditHistory* history_;
    DocumentViewModel* model_;
    TavoPDFView* pageView_;
    QPointer<QWidget> unlockView_;
    QStackedLayout* stack_;
    QWidget* content_ = nullptr;
    BusySign* busySign_ = nullptr;
    SidebarColumn* sidebar_ = nullptr;
    SidebarEdge* edge_ = nullptr;
    QSplitter* splitter_ = nullptr;
    SplitPaneView* splitPane_ = nullptr;
    QFrame* panelDivider_ = nullptr;
    QWidget* panel_ = nullptr;
    std::optional<WindowSlots::SidePanel> panelShown_;
    std::optional<double> liveSidebarWidth_;
    bool sidebarDropped_ = false;
    std::map<Sheet, QPointer<QDialog>> sheets_;
    TabbingMode tabbingMode_ = TabbingMode::automatic;
    bool prepared_ = false;
    int untitledNumber_ = 1;
};
