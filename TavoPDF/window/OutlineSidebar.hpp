#pragma once
// The bookmarks page of the sidebar: the flat bookmark list shown as an indented
// tree with folding, renaming in place, dragging and a context menu. It keeps only
// presentation state (selection, folding); every change goes through the model.
#include "session/ApplicationRecords.hpp"
#include "ui/DeleteTarget.hpp"

#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QWidget>

#include <map>
#include <optional>
#include <vector>

class DocumentViewModel;
class OutlineRows;
class QStackedLayout;

class OutlineSidebar : public QWidget {
    Q_OBJECT
public:
    explicit OutlineSidebar(DocumentViewModel* model, QWidget* parent = nullptr);

    // The fold state's key: level, "|", page (-1 without one), "|", title.
    static QString key(const OutlineItem& item);
    bool isExpanded(const OutlineItem& item) const;
    void setExpanded(const OutlineItem& item, bool expanded);
    // Indices of the rows shown: a folded bookmark hides all its descendants.
    std::vector<int> visible(const std::vector<OutlineItem>& items) const;

    QListView* list() const { return list_; }
    QLineEdit* renameField() const { return renameField_; }
    // The row's menu items, in order (for a row index into the full list).
    void fillMenu(class QMenu* menu, int index);
    // A title as drawn in a row of that width: wrapped to at most two lines, the
    // second ending in "…" when the title is longer.
    static QStringList titleLines(const QString& title, const QFont& font, int width);
    // A drop of the shown row `dragged` before the shown row `destination` (the
    // number of shown rows for the end).
    void dropRow(int dragged, int destination);

    // Ends the rename under way, giving the bookmark the name in the field (nothing
    // when it is empty or unchanged).
    void commitRename();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void startRename();
    // Unfolds the bookmarks that hold the item (without drawing again).
    void unfoldAncestors(const std::vector<OutlineItem>& items, int index);

    QPointer<DocumentViewModel> model_;
    QStackedLayout* stack_;
    QListView* list_;
    OutlineRows* rows_;
    QWidget* empty_;
    QPointer<QLineEdit> renameField_;
    quint64 renameSerial_ = 0;  // the rename the field is for
    // What was typed in the rename field, kept across a refresh that makes it again.
    struct Typed {
        quint64 serial;
        QString text;
        int cursor;
        int selectionStart;
        int selectionLength;
        bool focused;
    };
    std::optional<Typed> typed_;
    std::map<QString, bool> expanded_;
    std::optional<int> selection_;
    bool refreshing_ = false;
};
