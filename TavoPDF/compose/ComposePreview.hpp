#pragma once
// One composed sheet, fitted into the view, with an outline over every piece. A
// piece can be dragged to a new place (kept on the sheet) or resized by the handle
// at its lower-right corner (shape kept, at least 18 points wide). The gesture in
// progress stays in the view; the model hears of it once, when it ends.
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <optional>

class ComposeModel;

class ComposePreview : public QWidget {
    Q_OBJECT
public:
    explicit ComposePreview(ComposeModel* model, QWidget* parent = nullptr);

    // Sheet geometry in the view: the scale and the sheet's upper-left corner.
    struct Fit {
        double scale = 1;
        QPointF origin;
    };
    static Fit fit(const QSizeF& view, const QSizeF& sheet);
    // A sheet rectangle (y up) in view coordinates (y down).
    static QRectF toView(const QRectF& rect, const Fit& fit, double sheetHeight);
    // Where a move puts the piece: d shifted by the pointer's translation (view
    // points), then kept wholly on the sheet (at 0 when larger than the sheet).
    static QRectF moved(const QRectF& d, const QPointF& translation, double scale, const QSizeF& sheet);
    // Where a resize puts it: the width follows the horizontal movement alone, at
    // least 18 points; the shape is kept; the left and upper edges stay.
    static QRectF resized(const QRectF& d, const QPointF& translation, double scale);

    struct Dragging {
        qint64 slot = 0;
        QRectF rect;
    };
    const std::optional<Dragging>& dragging() const { return dragging_; }
    const std::optional<qint64>& hovered() const { return hovered_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    struct Shown {
        qint64 slot;
        QRectF drawn;  // sheet points
        QRectF view;   // view points
    };
    std::vector<Shown> shownPieces() const;
    static QRectF handle(const QRectF& view);

    QPointer<ComposeModel> model_;
    std::optional<Dragging> dragging_;
    std::optional<qint64> hovered_;
    // The press in progress: the piece, whether on its handle, where it began.
    struct Press {
        qint64 slot;
        QRectF drawn;
        bool resize;
        QPointF at;
        bool started = false;
    };
    std::optional<Press> press_;
};
