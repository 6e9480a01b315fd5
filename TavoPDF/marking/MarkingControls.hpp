#pragma once
// Pieces the watermark and header-and-footer sheets share: the ink swatch row, the
// labelled stepper and the page-range steppers, segmented choices, the preview pane
// and the debounced background preview.
#include "marking/WatermarkDesign.hpp"

#include <QImage>
#include <QObject>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QFrame;
class QLabel;
class QProgressBar;
class QTimer;
class QToolButton;

namespace Marking {

// Sheet text styles.
QLabel* headline(const QString& text);
QLabel* caption(const QString& text);  // small, secondary colour, wrapping
QFont subheadline();                   // semibold

// Readouts of the watermark sliders: 0.125 → "13%", -44.5 → "-45°".
QString percentText(double value);
QString degreesText(double value);

// Which pages a sheet marks: all, the current one, or pages first to last.
enum class PageChoice { all, current, range };
// The pages counted from 0 (empty: every page); a range is cut at the document's
// end, and none when it then holds no page.
std::optional<std::vector<qint64>> chosenPages(PageChoice choice, int current, int first, int last, int pageCount);
// Why a page range that holds no page of the document is refused.
QString noPagesInRange(int first, int last);

QFrame* divider();

// How a design sheet lays out its work area: preview above the form, or beside it.
enum class SizeClass { compact, regular };
// Compact when the screen of the parent cannot hold the regular arrangement.
SizeClass sizeClassFor(QWidget* parent, int regularHeight);
// The work area: compact, one scrolling column of the preview (300 high) over the
// form; regular, a row of that height holding the scrolling form, formWidth wide,
// left of the preview.
QWidget* workArea(SizeClass sizeClass, QWidget* form, QWidget* preview, int formWidth, int regularHeight);

// "Colour" and one round swatch per ink; the chosen ink carries an accent ring.
class InkSwatches : public QWidget {
    Q_OBJECT
public:
    explicit InkSwatches(QWidget* parent = nullptr);
    void setInk(WatermarkDesign::Ink ink);
    WatermarkDesign::Ink ink() const { return ink_; }
    QAbstractButton* swatch(WatermarkDesign::Ink ink) const { return swatches_.at(ink); }

signals:
    void chosen(WatermarkDesign::Ink ink);

private:
    WatermarkDesign::Ink ink_ = WatermarkDesign::Ink::gray;
    std::map<WatermarkDesign::Ink, QAbstractButton*> swatches_;
};

// A label that shows the value, and up and down arrows that step it within its
// range. A value set from outside may lie outside the range; stepping brings it in.
class Stepper : public QWidget {
    Q_OBJECT
public:
    explicit Stepper(std::function<QString(double)> label, QWidget* parent = nullptr);
    void setRange(double minimum, double maximum);
    void setStep(double step) { step_ = step; }
    void setValue(double value);
    double value() const { return value_; }
    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    QString text() const;
    void stepUp();
    void stepDown();

signals:
    void valueChanged(double value);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void stepBy(double delta);
    void display();
    std::function<QString(double)> labelFor_;
    QLabel* label_;
    QToolButton* up_;
    QToolButton* down_;
    double value_ = 0, minimum_ = 0, maximum_ = 0, step_ = 1;
};

// "From n" and "to n": from 1 to `last`, and from `first` to the page count.
class PageRangeSteppers : public QWidget {
    Q_OBJECT
public:
    explicit PageRangeSteppers(QWidget* parent = nullptr);
    void display(int first, int last, int pageCount);
    Stepper* from() const { return from_; }
    Stepper* to() const { return to_; }

signals:
    void firstChanged(int first);
    void lastChanged(int last);

private:
    Stepper* from_;
    Stepper* to_;
};

// One choice among titled segments.
class Segments : public QWidget {
    Q_OBJECT
public:
    explicit Segments(const QStringList& titles, QWidget* parent = nullptr);
    void setCurrent(int index);
    int current() const;
    QAbstractButton* segment(int index) const;

signals:
    void chosen(int index);

private:
    QButtonGroup* group_;
};

// "Pages": All, This Page or Range, and the range's steppers while it is chosen.
class PagesControls : public QWidget {
    Q_OBJECT
public:
    explicit PagesControls(QWidget* parent = nullptr);
    void display(PageChoice choice, int first, int last, int pageCount);
    Segments* segments() const { return segments_; }
    PageRangeSteppers* range() const { return range_; }

signals:
    void changed(PageChoice choice, int first, int last);

private:
    PageChoice choice_ = PageChoice::all;
    int first_ = 1;
    int last_ = 1;
    Segments* segments_;
    PageRangeSteppers* range_;
};

// The rendered page on a grey backdrop with rounded corners; a progress indicator
// until the first picture arrives.
class PreviewPane : public QWidget {
    Q_OBJECT
public:
    explicit PreviewPane(QWidget* parent = nullptr);
    void setPicture(const std::optional<QImage>& picture);
    const std::optional<QImage>& picture() const { return picture_; }
    bool waiting() const { return !picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QImage> picture_;
    QProgressBar* spinner_;
};

// One preview at a time: restart() waits 0.15 s on a monotonic timer, then asks
// `collect` on the main thread for the work (copies of what it draws), runs that on
// the thread pool and hands its result to `deliver` on the main thread, unless a
// newer restart() or cancel() came meanwhile. A drawing that has started runs to its
// end; its result is dropped.
class PreviewRunner : public QObject {
    Q_OBJECT
public:
    using Work = std::function<std::optional<QByteArray>()>;
    explicit PreviewRunner(QObject* parent = nullptr);
    ~PreviewRunner() override;

    std::function<Work()> collect;  // an empty Work draws nothing
    std::function<void(std::optional<QByteArray> png)> deliver;

    void restart();
    void cancel();
    bool pending() const;

private:
    void fire();
    QTimer* timer_;
    quint64 generation_ = 0;
    int running_ = 0;
};

// A PNG as a picture; none for bytes that are no picture.
std::optional<QImage> picture(const std::optional<QByteArray>& png);

}  // namespace Marking
