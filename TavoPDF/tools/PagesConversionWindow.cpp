/*
 * Shows a small window while a Pages document is converted to PDF on a worker, then either
 * announces the result through converted() or turns into an error display. The constructor builds
 * both states and queues convert(), which ends in the signal or in fail(). open() is the usual way
 * in: it connects the signal so that the PDF opens as a new document and the window closes.
 */
#include "tools/PagesConversionWindow.hpp"

#include "session/CoreBridge.hpp"
#include "session/DocumentHost.hpp"
#include "tools/PagesConverter.hpp"
#include "ui/BusyBar.hpp"
#include "ui/Symbols.hpp"
#include "ui/ThemeStore.hpp"
#include "ui/Workers.hpp"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <variant>

// Returned by reference, so the conversion can be replaced by assigning to it. A run copies the
// function when it starts, and a later replacement affects only later runs.
std::function<QByteArray(const QString& path)>& PagesConversionWindow::converter() {
    static std::function<QByteArray(const QString&)> convert = [](const QString& path) {
        return PagesConverter::pdf(path);
    };
    return convert;
}

PagesConversionWindow* PagesConversionWindow::open(const QString& path) {
    auto* window = new PagesConversionWindow(path);
    // The window deletes itself when closed, so the returned pointer is valid only until then.
    window->setAttribute(Qt::WA_DeleteOnClose);
    connect(window, &PagesConversionWindow::converted, window, [window](const QByteArray& pdf) {
        DocumentHost::openAsNew(pdf);
        window->close();
    });
    window->show();
    return window;
}

PagesConversionWindow::PagesConversionWindow(const QString& path, QWidget* parent) : QWidget(parent), path_(path) {
    setWindowTitle(displayName());
    setFixedWidth(440);
    setMinimumHeight(200);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(14);
    layout->setAlignment(Qt::AlignCenter);

    icon_ = new QLabel;
    QPixmap warning = symbolIcon("exclamationmark.triangle").pixmap(32, 32);
    // Icon themes without the symbolic icon fall back on the style's own.
    if (warning.isNull()) warning = style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32);
    icon_->setPixmap(warning);
    icon_->setAlignment(Qt::AlignCenter);
    progress_ = new BusyBar;
    title_ = new QLabel;
    title_->setAlignment(Qt::AlignCenter);
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(ThemeStore::shared().font(13, QFont::Bold));
    message_ = new QLabel;
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignCenter);
    close_ = new QPushButton(QStringLiteral("Close"));
    close_->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close_);
    buttons->addStretch();
    for (QWidget* item : {static_cast<QWidget*>(icon_), static_cast<QWidget*>(progress_),
                          static_cast<QWidget*>(title_), static_cast<QWidget*>(message_)})
        layout->addWidget(item);
    layout->addLayout(buttons);

    // Starts in the busy state: the bar and the message show, while the icon, title and button
    // wait for fail().
    icon_->hide();
    title_->hide();
    close_->hide();
    message_->setText(QStringLiteral("Making a PDF of \u201C") + displayName() + QStringLiteral("\u201D with LibreOffice\u2026"));
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
    // Queued so that it runs only once control is back in the event loop. A caller can therefore
    // connect to converted() after construction without missing the result.
    QMetaObject::invokeMethod(this, &PagesConversionWindow::convert, Qt::QueuedConnection);
}

// Only the last suffix is dropped: "Plan.v2.pages" is shown as "Plan.v2".
QString PagesConversionWindow::displayName() const {
    return path_.isEmpty() ? QStringLiteral("Pages document") : QFileInfo(path_).completeBaseName();
}

void PagesConversionWindow::convert() {
    if (path_.isEmpty()) return fail(QStringLiteral("Save it in Pages first, then open it here."));
    using Outcome = std::variant<QByteArray, QString>;
    // The window can be closed and deleted while the conversion still runs. The continuation
    // belongs to qApp, not to the window, so it runs regardless and needs this guarded pointer to
    // notice that the window is gone.
    QPointer<PagesConversionWindow> self(this);
    // The function and the path are copied on this thread, so the worker never touches the window
    // or the shared converter.
    Workers::run(Workers::engine, [convert = converter(), path = path_]() -> Outcome {
        try {
            return convert(path);
        } catch (const PagesConverter::Failure& failure) {
            // The converter's own failure has its own wording, so it must be caught before the
            // general handler.
            return failure.description();
        } catch (...) {
            return CoreBridge::describe(std::current_exception());
        }
    }).then(qApp, [self](const Outcome& outcome) {
        // Nobody is left to show the result to, so PDF and error alike are dropped.
        if (!self) return;
        if (const QString* failure = std::get_if<QString>(&outcome)) return self->fail(*failure);
        emit self->converted(std::get<QByteArray>(outcome));
    });
}

// Switches the window from busy to failed. The text is also kept in failure_, and the window stays
// open until the user closes it.
void PagesConversionWindow::fail(const QString& text) {
    failure_ = text;
    progress_->hide();
    icon_->show();
    title_->setText(QStringLiteral("Couldn't Open \u201C") + displayName() + QStringLiteral("\u201D"));
    title_->show();
    message_->setText(text);
    message_->setForegroundRole(QPalette::PlaceholderText);
    close_->show();
    close_->setFocus();
}
