#include "tools/SplitSheet.hpp"

#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "tools/Desktop.hpp"
#include "ui/FileWriting.hpp"
#include "ui/NumberField.hpp"
#include "ui/SheetParts.hpp"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

SplitSheet::SplitSheet(DocumentViewModel* model, QWidget* parent) : QDialog(parent), model_(model) {
    setWindowTitle(QStringLiteral("Split Document"));
    chooseFolder = [this](int parts) { return defaultFolder(parts); };
    QVBoxLayout* layout = SheetParts::column(this, 380);
    layout->addWidget(SheetParts::headline(QStringLiteral("Split Document")));

    auto* stepperRow = new QHBoxLayout;
    stepperLabel_ = new QLabel;
    stepper_ = new QSpinBox;
    stepper_->setValue(1);
    NumberField::explainRefusals(stepper_);
    stepperRow->addWidget(stepperLabel_, 1);
    stepperRow->addWidget(stepper_);
    layout->addLayout(stepperRow);

    summary_ = SheetParts::explanation(QString(), 11);
    layout->addWidget(summary_);

    QHBoxLayout* buttons = SheetParts::buttonRow();
    QPushButton* cancel = SheetParts::addButton(buttons, QStringLiteral("Cancel"));
    split_ = SheetParts::addButton(buttons, QStringLiteral("Split…"), true);
    layout->addLayout(buttons);

    connect(stepper_, &QSpinBox::valueChanged, this, &SplitSheet::refresh);
    connect(cancel, &QPushButton::clicked, this, &SplitSheet::reject);
    connect(split_, &QPushButton::clicked, this, &SplitSheet::split);
    if (model) connect(model, &DocumentViewModel::pageCountChanged, this, &SplitSheet::refresh);
    refresh();
}

int SplitSheet::pagesPerPart() const { return stepper_->value(); }

void SplitSheet::setPagesPerPart(int pages) { stepper_->setValue(pages); }

int SplitSheet::partCount() const {
    const int pageCount = model_ ? model_->pageCount() : 0;
    return std::max(1, (pageCount + pagesPerPart() - 1) / pagesPerPart());
}

QString SplitSheet::summary() const {
    const int parts = partCount();
    return QStringLiteral("Makes %1 file%2 from %3 pages. You'll choose a folder next.")
        .arg(parts)
        .arg(parts == 1 ? QString() : QStringLiteral("s"))
        .arg(model_ ? model_->pageCount() : 0);
}

QString SplitSheet::partName(const QString& base, int pagesPerPart, int part) {
    return base + QStringLiteral(" — ") + (pagesPerPart == 1 ? QStringLiteral("page") : QStringLiteral("part")) +
           QLatin1Char(' ') + QString::number(part);
}

void SplitSheet::refresh() {
    stepper_->setRange(1, std::max(model_ ? model_->pageCount() : 0, 1));
    const int pages = pagesPerPart();
    stepperLabel_->setText(pages == 1 ? QStringLiteral("Every page as its own file")
                                      : QStringLiteral("%1 pages per file").arg(pages));
    summary_->setText(summary());
}

void SplitSheet::split() {
    if (!model_) return;
    const QString folder = chooseFolder(partCount());
    if (folder.isEmpty()) return;
    const int pages = pagesPerPart();
    auto fail = [this](std::exception_ptr error) {
        model_->presentError(QStringLiteral("Couldn't split the document. ") + CoreBridge::describe(error));
    };
    QList<QByteArray> parts;
    try {
        parts = model_->splitParts(pages);
    } catch (...) {
        return fail(std::current_exception());
    }
    // No parts: the owner's restrictions held, or the document went. Nothing was
    // written, so there is nothing to show and the sheet stays for another try.
    if (parts.isEmpty()) return;
    const QString base = model_->displayName();
    QStringList written;
    for (qsizetype k = 0; k < parts.size(); ++k) {
        try {
            written << FileWriting::writeUnused(QDir(folder).filePath(partName(base, pages, int(k + 1)) +
                                                                     QStringLiteral(".pdf")),
                                               parts[k]);
        } catch (...) {
            return fail(std::current_exception());
        }
    }
    // Told over the window: the sheet closes now.
    Desktop::showFiles(parentWidget(), written);
    accept();
}

QString SplitSheet::defaultFolder(int partCount) {
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (model_ && !model_->filePath().isEmpty()) dialog.setDirectory(QFileInfo(model_->filePath()).absolutePath());
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Split Here"));
    dialog.setWindowTitle(QStringLiteral("Choose where to save the %1 files").arg(partCount));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}
