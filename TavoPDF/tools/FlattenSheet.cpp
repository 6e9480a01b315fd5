#include "tools/FlattenSheet.hpp"

#include "display/DisplayDocument.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "session/PDFFileDocument.hpp"
#include "tools/ToolsEngine.hpp"
#include "tools/ToolsModel.hpp"
#include "ui/SheetParts.hpp"

#include <QButtonGroup>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {
const QString kEverythingKey = QStringLiteral("flattenEverything");
}

bool ToolsModel::flatten(bool everything) {
    return session().edit(QStringLiteral("Flatten"), DocumentViewModel::EditKind::Content,
                          [everything](const QByteArray& pdf) {
                              return CoreBridge::toolsEngine().flatten(pdf, everything);
                          });
}

bool ToolsModel::hasAnnotationsToFlatten() const {
    PDFFileDocument* document = session().document();
    if (!document || !document->pdf()) return false;
    const DisplayDocument& pdf = *document->pdf();
    // An annotation without a subtype (read as empty) counts too.
    for (int page = 0; page < pdf.pageCount(); ++page)
        for (const PageAnnotation& annotation : pdf.annotations(page))
            if (annotation.subtype != QLatin1String("Widget") && annotation.subtype != QLatin1String("Link") &&
                annotation.subtype != QLatin1String("Popup"))
                return true;
    return false;
}

bool ToolsModel::hasFormFields() const {
    PDFFileDocument* document = session().document();
    if (!document || document->isLocked()) return false;
    try {
        return CoreBridge::toolsEngine().formFieldCount(document->data()) > 0;
    } catch (...) {
        return false;
    }
}

bool FlattenSheet::storedEverything() { return QSettings().value(kEverythingKey, false).toBool(); }

FlattenSheet::FlattenSheet(DocumentViewModel* model, QWidget* parent)
    : QDialog(parent), model_(model), everything_(storedEverything()) {
    setWindowTitle(QStringLiteral("Flatten"));
    QVBoxLayout* layout = SheetParts::column(this, 440);
    layout->addWidget(SheetParts::headline(QStringLiteral("Flatten")));
    layout->addWidget(SheetParts::explanation(
        QStringLiteral("What's flattened becomes part of the page, exactly as it looks now. It can't be "
                       "changed after that, and other apps show it the same way. Undo brings it back.")));

    auto* form = new QFormLayout;
    auto* choices = new QVBoxLayout;
    auto* group = new QButtonGroup(this);
    formFields_ = new QRadioButton(QStringLiteral("Form fields"));
    everythingButton_ = new QRadioButton(QStringLiteral("Form fields and annotations"));
    group->addButton(formFields_, 0);
    group->addButton(everythingButton_, 1);
    choices->addWidget(formFields_);
    choices->addWidget(everythingButton_);
    form->addRow(QStringLiteral("Flatten:"), choices);
    layout->addLayout(form);

    scope_ = SheetParts::explanation(QString(), 12);
    layout->addWidget(scope_);

    QHBoxLayout* buttons = SheetParts::buttonRow();
    QPushButton* cancel = SheetParts::addButton(buttons, QStringLiteral("Cancel"));
    flatten_ = SheetParts::addButton(buttons, QStringLiteral("Flatten"), true);
    layout->addLayout(buttons);

    connect(group, &QButtonGroup::idClicked, this, [this](int id) { setEverything(id == 1); });
    connect(cancel, &QPushButton::clicked, this, &FlattenSheet::reject);
    connect(flatten_, &QPushButton::clicked, this, &FlattenSheet::flatten);
    refresh();
}

void FlattenSheet::setEverything(bool everything) {
    everything_ = everything;
    QSettings().setValue(kEverythingKey, everything);
    refresh();
}

bool FlattenSheet::canFlatten() const {
    if (!model_) return false;
    if (model_->feature<ToolsModel>().hasFormFields()) return true;
    return everything_ && model_->feature<ToolsModel>().hasAnnotationsToFlatten();
}

void FlattenSheet::flatten() {
    if (model_) {
        model_->feature<ToolsModel>().flatten(everything_);
        model_->setSelectedAnnotation(std::nullopt);
    }
    accept();
}

void FlattenSheet::refresh() {
    formFields_->setChecked(!everything_);
    everythingButton_->setChecked(everything_);
    scope_->setText(everything_ ? QStringLiteral("Filled-in fields, notes, highlights, drawings, stamps and "
                                                 "signatures. Links still work.")
                                : QStringLiteral("Filled-in fields only; notes, drawings, stamps and signatures "
                                                 "stay editable."));
    flatten_->setEnabled(canFlatten());
}
