#pragma once
// The menu bar of a document window: File, Edit, View, Page and Help. Commands act
// on the window's current document; their enabled states and titles follow it.
#include "shell/DocumentView.hpp"
#include "ui/LiteralTitle.hpp"

#include <QKeySequence>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <vector>

class DocumentWindow;
class QAction;
class QActionGroup;
class QMenu;

// The About box's text: the name, the version and what it is (rich text).
QString aboutText();

// Stable ids of the menu commands and menus: callers and tests find an action by
// its id, never by its title, which changes with wording and state.
enum class MenuCommand {
    newDocument, open, openInNewWindow, newPDFFromImages, newForm, batch, batesNumberFiles, compose, close,
    save, saveAs, setPassword, removePassword, sendProtectedCopy, exportPages, exportAsWord, compress, flatten,
    print, quit, undo, redo, cut, copy, paste, deleteSelection, find, findNext, findPrevious,
    useSelectionForFind, settings, toggleSidebar, thumbnails, outline, splitView, searchResults, theme,
    pageAppearance, textSize, zoomIn, zoomOut, zoomToFit, goToPage, toolSelect, toolHighlight, toolUnderline,
    toolStrikeOut, toolNote, toolRectangle, toolEllipse, toolLine, toolArrow, toolPen, toolEraser, toolText,
    toolSelectArea, toggleStamps, toggleSignatures, newSignature, deleteAnnotation, editFormFields,
    editInFormBuilder, collectResponses, rotateClockwise, rotateCounterclockwise, insertBlankPage,
    insertPagesFromFile, extractPages, splitDocument, addBookmark, watermark, newWatermark, removeWatermark,
    headerFooter, removeHeaderFooter, recognizeText, recognizeTextInDocument, deletePages, about,
    checkForUpdates,  // last: tests walk every id up to it
};
enum class MenuId { file, edit, view, annotate, page, watermark, theme, pageAppearance, textSize, help /* last */ };

class AppCommands : public QObject {
    Q_OBJECT
public:
    // When a command may be chosen.
    enum class Condition {
        always,
        documentWindow,    // a document is current
        unlockedDocument,  // ... and it does not wait for its password
        ownRule,           // a rule of the command's own
    };

    explicit AppCommands(DocumentWindow* window);

    // Reads the current document again and updates enabled states and titles.
    void refresh();
    // Evaluated for a given state; refresh() uses the window's current document.
    void refresh(const CommandState& state);

    QAction* action(MenuCommand id) const;
    QMenu* menu(MenuId id) const;

private:
    struct Command {
        QAction* action;
        Condition condition;
    };
    QAction* add(QMenu* menu, MenuCommand id, const QString& title, QKeySequence shortcut, Condition condition,
                 std::function<void(DocumentView*)> run);
    QAction* addAlways(QMenu* menu, MenuCommand id, const QString& title, QKeySequence shortcut,
                       std::function<void()> run);
    // A submenu choosing one case, the current one marked.
    template <typename E>
    void addPicker(QMenu* parent, MenuCommand id, MenuId menuId, const QString& title, const std::vector<E>& cases,
                   std::function<E()> get, std::function<void(E)> set);
    void buildFile();
    void buildEdit();
    void buildView();
    void buildAnnotate();
    void buildPage();
    void buildHelp();
    DocumentView* model() const;
    // -- Watermarks, headers and footers
    void buildMarking(QMenu* page);
    void rebuildSavedWatermarks();
    // The two removal commands ask the engine, so only when the Page menu opens.
    void refreshMarks();

    DocumentWindow* window_;
    std::map<MenuCommand, Command> commands_;
    std::map<MenuId, QMenu*> menus_;
    std::vector<std::function<void()>> pickerRefreshers_;
    std::vector<QAction*> savedWatermarks_;  // the saved designs and their divider
};
