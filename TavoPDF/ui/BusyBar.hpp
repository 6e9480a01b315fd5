#pragma once
// A bar for work that tells no count: a short piece that slides to and fro in the
// groove while the bar is shown. The style's own bar without a range fills the
// whole groove, which reads as work that is done. Its range stays 0 ... 0, so
// assistive tools still hear a busy indicator.
#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>

class BusyBar : public QProgressBar {
    Q_OBJECT
public:
    explicit BusyBar(QWidget* parent = nullptr);

    // Where the piece lies in the bar at a moment: its left edge and width.
    static std::pair<int, int> piece(int width, int height, qint64 milliseconds);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer frames_;
    QElapsedTimer clock_;
};
