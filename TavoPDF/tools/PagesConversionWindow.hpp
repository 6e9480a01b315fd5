#pragma once
// The window a Pages document opens in: it has the document made into PDF, opens
// that as a new untitled document and closes; when that fails it says why.
#include <QByteArray>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

class PagesConversionWindow : public QWidget {
    Q_OBJECT
public:
    // A window of its own, deleted when closed, converting at once.
    static PagesConversionWindow* open(const QString& path);
    explicit PagesConversionWindow(const QString& path, QWidget* parent = nullptr);

    // "Report" for Report.pages.
    QString displayName() const;
    const QString& failure() const { return failure_; }
    // The conversion run off the main thread (PagesConverter::pdf unless a test replaced it).
    static std::function<QByteArray(const QString& path)>& converter();

    QLabel* messageLabel() const { return message_; }
    QLabel* titleLabel() const { return title_; }
    QPushButton* closeButton() const { return close_; }

signals:
    void converted(const QByteArray& pdf);

private:
    void convert();
    void fail(const QString& text);

    QString path_;
    QString failure_;
    QLabel* icon_;
    QProgressBar* progress_;
    QLabel* title_;
    QLabel* message_;
    QPushButton* close_;
};
