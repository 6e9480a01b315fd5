/*
 * Fills the page context menu and runs its commands on the model. The entries differ in their
 * title and in the one call each makes: when triggered, adopt() first turns the pages the menu was
 * opened for into the model's selection, then the call works on that. Inserting from a file asks
 * for a path before it touches the document.
 */
#include "window/PageActions.hpp"

#include "session/DocumentViewModel.hpp"
#include "ui/DialogFolders.hpp"

#include <QFileDialog>
#include <QMenu>
#include <QPointer>

namespace PageActions {

QString deleteTitle(const DocumentViewModel& model, const std::set<int>& pages) {
    const size_t count = pages.empty() ? model.targetPages().size() : pages.size();
    return count == 1 ? QStringLiteral("Delete Page") : QStringLiteral("Delete Pages");
}

void adopt(DocumentViewModel& model, const std::set<int>& pages) {
    if (!pages.empty() && pages != model.selectedPages()) model.setSelectedPages(pages);
}

void fill(QMenu* menu, DocumentViewModel* model, const std::set<int>& pages) {
    QPointer<DocumentViewModel> target(model);
    // A plain function pointer takes only lambdas without captures, so each command gets the model
    // as its argument, after the check that it still exists.
    auto add = [&](const QString& title, void (*run)(DocumentViewModel&)) {
        // The page set is captured by copy, since the caller's may be a temporary; with the menu
        // as context, the connection ends with the menu.
        QObject::connect(menu->addAction(title), &QAction::triggered, menu, [target, pages, run] {
            if (!target) return;
            adopt(*target, pages);
            run(*target);
        });
    };
    add(QStringLiteral("Rotate Clockwise"), [](DocumentViewModel& m) { m.rotatePages(true); });
    add(QStringLiteral("Rotate Counterclockwise"), [](DocumentViewModel& m) { m.rotatePages(false); });
    menu->addSeparator();
    add(QStringLiteral("Insert Blank Page"), [](DocumentViewModel& m) { m.insertBlankPage(); });
    add(QStringLiteral("Insert Pages from File…"), [](DocumentViewModel& m) { chooseFileAndInsertPages(m); });
    menu->addSeparator();
    add(QStringLiteral("Extract Pages"), [](DocumentViewModel& m) { m.extractPages(); });
    menu->addSeparator();
    add(deleteTitle(*model, pages), [](DocumentViewModel& m) { m.deletePages(); });
}

QString choosePdfToInsertDefault(const QString& documentPath) {
    return QFileDialog::getOpenFileName(nullptr, QStringLiteral("Choose a PDF to insert after the selected pages"),
                                        dialogStartFolder(documentPath), QStringLiteral("PDF documents (*.pdf *.PDF)"));
}

void chooseFileAndInsertPages(DocumentViewModel& model) {
    const QString path =
        model.choosePdfToInsert ? model.choosePdfToInsert() : choosePdfToInsertDefault(model.filePath());
    // A cancelled dialog gives an empty path; returning here leaves the remembered folder as it
    // was.
    if (path.isEmpty()) return;
    rememberDialogFolder(path);
    model.insertPages(path);
}

}  // namespace PageActions
