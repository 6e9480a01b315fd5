#pragma once
// The row of annotation controls in the window toolbar's centre: tool menus and
// buttons, the eraser's mode and size, and the colour, line width and text style of
// what is drawn next or of the selection. It keeps no state: it is built again from
// the window model and the theme whenever either changes.
#include "annotate/AnnotationTools.hpp"

#include <QPointer>
#include <QWidget>

#include <vector>

class AnnotationModel;
class DocumentViewModel;
class LibraryModel;
class QHBoxLayout;
class QToolButton;

class AnnotationToolbar : public QWidget {
    Q_OBJECT
public:
    explicit AnnotationToolbar(DocumentViewModel& model, QWidget* parent = nullptr);

    // The tool a group's menu shows: the current one when it is in the group, else the fallback.
    static AnnotationTool shownTool(const std::vector<AnnotationTool>& tools, AnnotationTool fallback,
                                    AnnotationTool current);
    // The frame of a tool button at a text-size factor, sides rounded halves away from zero.
    static QSize buttonSize(double factor);

    // The controls by their tooltip (for tests and the window's lookups).
    QToolButton* control(const QString& toolTip) const;

private:
    void scheduleRebuild();
    void rebuild();
    QToolButton* toolMenu(const std::vector<AnnotationTool>& tools, AnnotationTool fallback);
    QToolButton* toolButton(AnnotationTool tool);
    // The stamps and signatures panels' buttons.
    QToolButton* panelButton(AnnotationTool tool);
    QToolButton* eraserMenu();
    QToolButton* colorMenu();
    QToolButton* lineWidthMenu();
    QToolButton* textMenu();
    void highlight(QToolButton* button, bool on) const;
    AnnotationModel& annotations() const;
    LibraryModel& libraryModel() const;

    QPointer<DocumentViewModel> model_;
    QHBoxLayout* row_;
    bool rebuildPending_ = false;
};
