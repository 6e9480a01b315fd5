#pragma once
// A small panel laid over the bottom of the page view while a change of the
// document is under way: what is being done, and a moving bar, so a long change is
// seen to be on its way and a key is not pressed again for it.
#include <QWidget>

class QLabel;

class BusySign : public QWidget {
    Q_OBJECT
public:
    explicit BusySign(QWidget* parent = nullptr);
    // "Rotate Clockwise…"; "Working…" for work without a name.
    void setWork(const QString& name);
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* label_;
};
