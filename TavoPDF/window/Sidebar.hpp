#pragma once
// The sidebar column (a mode picker above the panel of the mode: thumbnails,
// bookmarks or search results) and the edge beside it that resizes it.
#include "window/Navigation.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class DocumentViewModel;
class QAbstractButton;
class QButtonGroup;
class QVBoxLayout;

class SidebarColumn : public QWidget {
    Q_OBJECT
public:
    explicit SidebarColumn(DocumentViewModel* model, QWidget* parent = nullptr);

    // The panel of the current mode; made anew when the mode changes, so its own
    // state (cache, selection, folding) starts afresh.
    QWidget* panel() const { return panel_; }
    QAbstractButton* modeButton(SidebarMode mode) const;

private:
    void showMode(SidebarMode mode);
    void applyTheme();

    QPointer<DocumentViewModel> model_;
    QButtonGroup* modes_;
    QVBoxLayout* layout_;
    QWidget* panel_ = nullptr;
};

// The handle between the sidebar and the pages: a separator line and a strip of
// the colour behind the pages. Dragging it reports widths rounded to whole points
// and kept within 130 to 640.
class SidebarEdge : public QWidget {
    Q_OBJECT
public:
    static constexpr double smallest = 130;
    static constexpr double largest = 640;

    explicit SidebarEdge(QWidget* parent = nullptr);

    // The width shown now, from which the next drag starts.
    void setStartWidth(double width) { width_ = width; }
    // The width a drag gives: start plus the translation, rounded (halves away
    // from zero), then limited.
    static double dragged(double start, double translation);

    std::function<void(double)> onChange;
    std::function<void(double)> onEnd;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double width_ = 190;
    std::optional<double> pressX_;
    std::optional<double> start_;
    std::optional<double> latest_;
};
