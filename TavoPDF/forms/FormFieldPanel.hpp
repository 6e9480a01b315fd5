#pragma once
// The side panel of form design mode: the document's fields page by page in Tab
// order with arrows that move them, Order by Rows, Detect Fields and its note, the
// built form's commands, or the inspector of the selected field. It keeps no state
// of its own and is rebuilt from the session model after each of its changes.
#include "forms/FormFields.hpp"
#include "forms/FormsModel.hpp"
#include "ui/ThemeStore.hpp"

#include <QPointer>
#include <QWidget>

class FieldSettings;
class QAbstractButton;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

class FormFieldPanel : public QWidget {
    Q_OBJECT
public:
    explicit FormFieldPanel(DocumentViewModel& model, QWidget* parent = nullptr);
    ~FormFieldPanel() override;

    // Rebuilds from the model now (model changes rebuild it once the event loop runs),
    // or once the current version's fields have been read.
    void refresh();
    // The inspector while a field is selected and exists, else none.
    FieldSettings* inspector() const { return inspector_; }
    // A button of the list by its text or accessible name ("Order by Rows", "Move A
    // earlier", "Detect Fields", …); the n-th of that name.
    QAbstractButton* button(const QString& name, int n = 0) const;
    // A row of the list by its field widget, clicked as the user would.
    QWidget* row(const FieldRef& ref) const;
    // The visible texts of the panel, top to bottom.
    QStringList shownTexts() const;
    // Base sizes scaled: 16 and 18 points at the medium text size.
    static int numberWidth(TextSize size);
    static int symbolWidth(TextSize size);

private:
    void scheduleRefresh();
    QWidget* fieldList();
    QWidget* emptyState();
    QWidget* detectButton();
    QWidget* note();
    QWidget* rowFor(const FormsModel::TabEntry& entry, int number, bool first, bool last);
    void setContent(QWidget* content);

    QPointer<FormsModel> model_;
    QVBoxLayout* layout_;
    QWidget* content_ = nullptr;
    FieldSettings* inspector_ = nullptr;
    bool refreshPending_ = false;
    int listScroll_ = 0;
};
