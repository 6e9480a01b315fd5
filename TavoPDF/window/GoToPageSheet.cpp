/*
 * Runs the dialog in which a typed label or number becomes the page to show. A go stores its text
 * in pending_ and calls resolve, which finishes at once when the labels are there and otherwise
 * waits for a read on labels_, whose finished signal calls resolve again. A value in pending_ is
 * the one sign of a waiting go; the button, the read-only field and the busy bar follow it.
 */
#include "window/GoToPageSheet.hpp"

#include "session/DocumentViewModel.hpp"
#include "ui/BusyBar.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Empty text is blank too. A line break isn't, which agrees with the trimming in pageNamed.
bool blank(const QString& text) {
    for (QChar c : text)
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c.category() != QChar::Separator_Space) return false;
    return true;
}

}  // namespace

GoToPageSheet::GoToPageSheet(DocumentViewModel* model, QWidget* parent) : QDialog(parent), model_(model) {
    setWindowTitle(QStringLiteral("Go to Page"));
    setFixedWidth(300);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    auto* title = new QLabel(QStringLiteral("Go to Page"));
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    layout->addWidget(title);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    field_ = new QLineEdit;
    field_->setFixedWidth(90);
    field_->setPlaceholderText(QString::number(model ? model->currentPageIndex() + 1 : 1));
    row->addWidget(field_);
    auto* of = new QLabel(QStringLiteral("of %1").arg(model ? model->pageCount() : 0));
    of->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(of);
    row->addStretch();
    layout->addLayout(row);

    missing_ = new QLabel;
    QPalette red = missing_->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    missing_->setPalette(red);
    missing_->setWordWrap(true);
    missing_->hide();
    layout->addWidget(missing_);

    // Shown when a go has waited half a second for the labels.
    progress_ = new BusyBar;
    progress_->setAccessibleName(QStringLiteral("Reading the page labels"));
    progress_->hide();
    layout->addWidget(progress_);
    progressDelay_ = new QTimer(this);
    progressDelay_->setSingleShot(true);
    progressDelay_->setInterval(500);
    connect(progressDelay_, &QTimer::timeout, this, [this] { progress_->setVisible(going()); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    go_ = new QPushButton(QStringLiteral("Go"));
    // Return reaches the field's own handler, which goes even while "Go" is
    // disabled; as the dialog's default button it would go a second time.
    go_->setAutoDefault(false);
    cancel->setAutoDefault(false);
    go_->setEnabled(false);
    buttons->addWidget(cancel);
    buttons->addWidget(go_);
    layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(go_, &QPushButton::clicked, this, &GoToPageSheet::go);
    // Return goes even while "Go" is disabled.
    connect(field_, &QLineEdit::returnPressed, this, &GoToPageSheet::go);
    connect(field_, &QLineEdit::textChanged, this, [this] {
        missing_->hide();
        updateGoButton();
    });
    field_->setFocus();

    // A long document's labels take a while: they are read while the user types.
    connect(&labels_, &QFutureWatcherBase::finished, this, [this] {
        // A read that ends with no go waiting changes nothing here; the next go asks
        // pageLabelsRead itself.
        if (pending_) resolve();
    });
    if (model_ && model_->shownVersion() && !model_->shownVersion()->pageLabelsRead())
        labels_.setFuture(DisplayDocument::readPageLabels(model_->shownVersion()));
}

void GoToPageSheet::updateGoButton() { go_->setEnabled(!blank(field_->text()) && !going()); }

void GoToPageSheet::go() {
    // Return still reaches a read-only field, so a second one is dropped while the first waits.
    if (going()) return;
    pending_ = field_->text();
    resolve();
}

void GoToPageSheet::resolve() {
    // Asked for again at each call, as another version may be shown by the time a read ends, and
    // the labels must belong to the version shown.
    const auto pdf = model_ && model_->document() ? model_->shownVersion() : nullptr;
    const auto labels = pdf ? pdf->pageLabelsRead() : nullptr;
    if (pdf && !labels) {
        // Resolved once they have been read (also those of a version shown meanwhile).
        if (!labels_.isRunning()) labels_.setFuture(DisplayDocument::readPageLabels(pdf));
        field_->setReadOnly(true);
        updateGoButton();
        // Started once for each go: restarting it would put off the busy bar when a second
        // version's labels have to be read as well.
        if (!progressDelay_->isActive() && progress_->isHidden()) progressDelay_->start();
        return;
    }
    // Copied before the reset, which makes going() false and so lets updateGoButton enable "Go"
    // again.
    const QString text = *pending_;
    pending_.reset();
    progressDelay_->stop();
    progress_->hide();
    field_->setReadOnly(false);
    updateGoButton();
    const std::optional<int> page = labels ? GoToPage::pageNamed(*labels, text) : std::nullopt;
    if (page) {
        model_->goToPage(*page);
        accept();
        return;
    }
    // Reached without a document too, since its missing labels give no page.
    missing_->setText(QStringLiteral("There's no page “") + text + QStringLiteral("”."));
    missing_->show();
}
