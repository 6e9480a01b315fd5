// The document tools' commands in a document window.
#include "session/DocumentViewModel.hpp"
#include "shell/DocumentView.hpp"
#include "shell/DocumentWindow.hpp"
#include "shell/Menus.hpp"
#include "support/app_fixtures.hpp"
#include "support/shell_fixtures.hpp"
#include "support/tool_fixtures.hpp"
#include "tools/ExportSheet.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QAbstractButton>
#include <QButtonGroup>
#include <QDialog>

#include <gtest/gtest.h>

// Triggers menu commands on a shown window that holds an untitled three-page document, and checks
// that each listed command presents its sheet on the view and raises the matching flag in the
// model. Every sheet is rejected before the next command, so no two overlap. The stored export
// format runs through the whole test: JPEG at the start, still JPEG after the plain export sheet
// is cancelled, Word after the Word command.
TEST(ToolsMenus, CommandsOpenTheirSheets) {
    ShellFixture shell;
    fixtures::StoredSetting format("exportFormat", "JPEG");
    auto* window = new DocumentWindow;
    AppCommands& commands = window->commands();
    auto made = DocumentView::untitled(fixtures::makePdf(3));
    ASSERT_TRUE(made);
    DocumentView* view = made.release();
    window->addView(view);
    window->show();

    const std::pair<MenuCommand, Sheet> cases[] = {
        {MenuCommand::sendProtectedCopy, Sheet::sendProtectedCopy}, {MenuCommand::exportPages, Sheet::exportPages},
        {MenuCommand::compress, Sheet::compress}, {MenuCommand::flatten, Sheet::flatten},
        {MenuCommand::splitDocument, Sheet::split},
    };
    for (auto [id, kind] : cases) {
        const std::string title = commands.action(id)->text().toStdString();
        commands.action(id)->trigger();
        QDialog* sheet = view->presentedSheet(kind);
        ASSERT_NE(sheet, nullptr) << title;
        EXPECT_TRUE(view->model()->showSheet(kind)) << title;
        sheet->reject();
        EXPECT_FALSE(view->model()->showSheet(kind)) << title;
        // The loop never returns to an event loop, so a sheet's deferred deletion would stay
        // queued; a null receiver delivers it for every object.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the closed sheet goes
    }
    EXPECT_EQ(ExportSheet::storedFormat(), PageExport::Format::jpeg);

    // The Word variant stores its format first, so the sheet opens with it and keeps it.
    commands.action(MenuCommand::exportAsWord)->trigger();
    auto* sheet = qobject_cast<ExportSheet*>(view->presentedSheet(Sheet::exportPages));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->formatButtons()->checkedButton()->text(), "Word");
    sheet->reject();
    // Cancelling does not bring JPEG back, because the command stored the format before the sheet
    // opened.
    EXPECT_EQ(ExportSheet::storedFormat(), PageExport::Format::word);
}
