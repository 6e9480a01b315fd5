#include "shell_fixtures.hpp"

#include "Application.hpp"
#include "DocumentWindow.hpp"

#include <QCoreApplication>
#include <QEvent>

ShellFixture::ShellFixture() {
    closeAllDocumentWindows();
    auto& controller = DocumentController::shared();
    controller.chooseFilesToOpen = [this](QWidget*, const QString& label) {
        openPrompts << label;
        return filesToOpen;
    };
    controller.chooseSaveFile = [this](QWidget*, const QString&) { return saveAnswer; };
    controller.askToSave = [](QWidget*, const QString&) { return DocumentController::SaveAnswer::discard; };
    controller.presentError = [this](QWidget*, const QString& message) { errors << message; };
    controller.makeNewDocumentBytes = [] { return samplePdf(1); };
}

ShellFixture::~ShellFixture() { closeAllDocumentWindows(); }

void closeAllDocumentWindows() {
    for (DocumentWindow* window : DocumentWindow::all()) delete window;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QByteArray samplePdf(int pages) {
    // A minimal valid PDF written by hand: catalog, page tree and empty pages.
    QByteArray out = "%PDF-1.4\n";
    std::vector<qsizetype> offsets;
    auto object = [&](const QByteArray& body) {
        offsets.push_back(out.size());
        out += QByteArray::number(static_cast<int>(offsets.size())) + " 0 obj\n" + body + "\nendobj\n";
    };
    QByteArray kids;
    for (int i = 0; i < pages; ++i) kids += QByteArray::number(3 + i) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>");
    for (int i = 0; i < pages; ++i) object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(static_cast<int>(offsets.size()) + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets) out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(static_cast<int>(offsets.size()) + 1) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}
