#pragma once
// The form builder's page column: the engine's pictures of the built form, a frame
// over every block where the layout put it, and the ghost and drop bar of a block
// being dragged to another place in the questionnaire.
#include <QPointF>
#include <QWidget>

#include <optional>

class FormBuilderView;

class FormPreviewColumn : public QWidget {
    Q_OBJECT
public:
    explicit FormPreviewColumn(FormBuilderView* builder);
    static constexpr int kMargin = 20;
    static constexpr int kGap = 16;

    // Lays the pages out for the column's width and reports their frames.
    void relayout();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The block whose frame holds a point of the column's own space.
    std::optional<qint64> blockAt(const QPointF& at) const;

    FormBuilderView* builder_;
    std::optional<qint64> pressed_;
    QPointF pressPoint_;
    bool dragging_ = false;
};
