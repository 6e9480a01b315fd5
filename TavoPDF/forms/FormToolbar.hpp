#pragma once
// The window toolbar's centre in form design mode: one button per design tool with
// the current one highlighted, Detect Fields, and Done.
#include "forms/FormFields.hpp"
#include "ui/ThemeStore.hpp"

#include <QPointer>
#include <QWidget>

#include <map>

class DocumentViewModel;
class FormsModel;
class QPushButton;
class QToolButton;

class FormToolbar : public QWidget {
    Q_OBJECT
public:
    FormToolbar(DocumentViewModel& model, bool showsDone, QWidget* parent = nullptr);

    // 28 × 24 points at the medium text size, scaled.
    static QSize iconFrame(TextSize size);
    QToolButton* toolButton(FormTool tool) const { return tools_.at(tool); }
    QToolButton* detectButton() const { return detect_; }
    QPushButton* doneButton() const { return done_; }
    // Whether the tool's button carries the highlight.
    bool highlighted(FormTool tool) const;

private:
    void refresh();

    QPointer<FormsModel> model_;
    std::map<FormTool, QToolButton*> tools_;
    QToolButton* detect_;
    QPushButton* done_ = nullptr;
};
