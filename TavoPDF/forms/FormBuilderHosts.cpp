// Where the form builder shows: the "New Form" window, whose form opens as a new
// document, and the sheet that updates a built form in place.
#include "forms/FormBuilderView.hpp"

#include "forms/FormsModel.hpp"
#include "session/DocumentHost.hpp"
#include "ui/ThemeStore.hpp"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

void FormBuilderView::setFailure(const QString& text) {
    failure_ = text;
    refreshFooter();
}

QWidget* FormBuilderView::showNewFormWindow() {
    static QPointer<QWidget> open;
    if (open) {
        open->raise();
        open->activateWindow();
        return open;
    }
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QStringLiteral("form-builder"));
    window->setWindowTitle(QStringLiteral("New Form"));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* builder = new FormBuilderView(FormDraft::starter(), FormBuilderPurpose::create, [window](const QByteArray& bytes, const std::function<void()>& taken) {
        if (DocumentHost::openAsNew(bytes)) return taken();
        // Bytes that do not open stay unopened, and the draft stays to try again.
        if (auto* b = window->findChild<FormBuilderView*>())
            b->setFailure(QStringLiteral("The form was made but couldn't be opened."));
    });
    layout->addWidget(builder);
    QObject::connect(builder, &FormBuilderView::dismissed, window, &QWidget::close);
    ThemeStore::shared().themed(window);
    window->resize(1180, 760);
    window->show();
    open = window;
    return window;
}

QDialog* FormBuilderView::updateSheet(DocumentViewModel& model, QWidget* parent) {
    const std::optional<FormDraft> draft = model.feature<FormsModel>().builtForm();
    if (!draft) return nullptr;
    auto* sheet = new QDialog(parent);
    sheet->setWindowTitle(QStringLiteral("Edit in Form Builder"));
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<FormsModel> owner(&model.feature<FormsModel>());
    auto* builder = new FormBuilderView(*draft, FormBuilderPurpose::update, [owner](const QByteArray& bytes, std::function<void()> taken) {
        // A refused or failed update is reported by the edit and keeps the sheet open.
        if (owner) owner->updateBuiltForm(bytes, std::move(taken));
    });
    layout->addWidget(builder);
    QObject::connect(builder, &FormBuilderView::dismissed, sheet, &QDialog::accept);
    sheet->resize(1180, 760);
    return sheet;
}
