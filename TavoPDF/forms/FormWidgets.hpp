#pragma once
// Small pieces the form views share: themed labels, a divider, a busy spinner and
// a scaled frame size.
#include <QFont>
#include <QString>
#include <QWidget>

class QFontMetricsF;
class QFrame;
class QLabel;
class QTimer;

namespace Forms {

// A label in the theme font of that base size; secondary: the muted text colour.
QLabel* label(const QString& text, double base, QFont::Weight weight = QFont::Normal, bool secondary = false);
QFrame* divider(Qt::Orientation orientation = Qt::Horizontal);
// A base size in points scaled by the current text size, rounded halves away from zero.
int scaled(double base);
// A field's full name on one line of that width. Names of one form often share a
// long start ("topmostSubform[0].Page1[0].") and differ at the end, so a name too
// long keeps its end: as many of its last dot-separated parts as fit after an
// ellipsis; a last part too wide alone keeps its end too, and a name without dots
// is cut in the middle.
QString elidedFieldName(const QString& name, const QFontMetricsF& metrics, double width);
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
