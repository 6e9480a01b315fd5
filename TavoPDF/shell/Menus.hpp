#pragma once
// The menu bar of a document window: File, Edit, View, Page and Help. Commands act
// on the window's current document; their enabled states and titles follow it.
#include "ui/LiteralTitle.hpp"
#include "window/DocumentView.hpp"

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

    // The command first titled so (toggled titles keep their first one as key).
    QAction* action(const QString& key) const;
    QMenu* menu(const QString& title) const;

private:
    struct Command {
        QAction* action;
        Condition condition;
    };
    QAction* add(QMenu* menu, const QString& title, QKeySequence shortcut, Condition condition,
                 std::function<void(DocumentView*)> run);
    QAction* addAlways(QMenu* menu, const QString& title, QKeySequence shortcut, std::function<void()> run);
    // A submenu choosing one case, the current one marked.
    template <typename E>
    void addPicker(QMenu* parent, const QString& title, const std::vector<E>& cases, std::function<E()> get,
                   std::function<void(E)> set);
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
    std::map<QString, Command> commands_;
    std::map<QString, QMenu*> menus_;
    std::vector<std::function<void()>> pickerRefreshers_;
    std::vector<QAction*> savedWatermarks_;  // the saved designs and their divider
};
