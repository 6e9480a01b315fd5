#pragma once
// A document window: its documents as tabs (the tab bar shows once there are two),
// the menu bar and tool bar. A window may be empty; its document commands are then
// disabled.
#include <QMainWindow>

#include <vector>

class AppCommands;
class DocumentView;
class QTabWidget;
class DocumentToolbar;

class DocumentWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit DocumentWindow(QWidget* parent = nullptr);
    ~DocumentWindow() override;

    // The document of the selected tab, or none.
    DocumentView* currentView() const;
    std::vector<DocumentView*> views() const;
    void addView(DocumentView* view);
    void showView(DocumentView* view);
    // Closes one document, asking to save changes first; false when the user cancelled.
    bool closeView(DocumentView* view);

    AppCommands& commands() const { return *commands_; }
    QTabWidget* tabs() const { return tabs_; }
    DocumentToolbar* toolbar() const { return toolbar_; }

    // Document windows, most recently active first.
    static std::vector<DocumentWindow*> all();

signals:
    void currentViewChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

    // The tab's title: the document's name, marked while it has unsaved changes.
    static QString tabTitle(const DocumentView* view);

private:
    void updateTitle();
    void applyTheme();
    QWidget* makeEmptyPlaceholder();

    QTabWidget* tabs_;
    QWidget* empty_;
    DocumentToolbar* toolbar_;
    AppCommands* commands_;
    bool closing_ = false;
};
