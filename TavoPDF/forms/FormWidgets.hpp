#pragma once
// Small pieces the form views share: themed labels, a divider, a busy spinner and
// a scaled frame size.
#include <QFont>
#include <QString>
#include <QWidget>

class QFrame;
class QLabel;
class QTimer;

namespace Forms {

// A label in the theme font of that base size; secondary: the muted text colour.
QLabel* label(const QString& text, double base, QFont::Weight weight = QFont::Normal, bool secondary = false);
QFrame* divider(Qt::Orientation orientation = Qt::Horizontal);
// A base size in points scaled by the current text size, rounded halves away from zero.
int scaled(double base);
// The colour with that alpha, for style sheets: "rgba(r, g, b, a)".
QString rgba(QColor color, double alpha);

// A small turning arc for work under way.
class Spinner : public QWidget {
public:
    explicit Spinner(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* timer_;
    int angle_ = 0;
};

}  // namespace Forms
