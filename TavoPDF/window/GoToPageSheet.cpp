#include "window/GoToPageSheet.hpp"

#include "session/DocumentViewModel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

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
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        missing_->hide();
        go_->setEnabled(!blank(text));
    });
    field_->setFocus();
}

void GoToPageSheet::go() {
    if (model_ && GoToPage::goToPageNamed(*model_, field_->text())) {
        accept();
        return;
    }
    missing_->setText(QStringLiteral("There's no page “") + field_->text() + QStringLiteral("”."));
    missing_->show();
}
