// What reads a whole long document runs on a worker while the window keeps
// answering: the Page menu asking whether the document carries marks, the header
// and footer sheet reading its stored settings, Go to Page reading the labels.
#include "marking/HeaderFooterSheet.hpp"
#include "marking/MarkingEngine.hpp"
#include "marking/MarkingModel.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "shell/DocumentView.hpp"
#include "shell/DocumentWindow.hpp"
#include "shell/Menus.hpp"
#include "support/app_fixtures.hpp"
#include "support/shell_fixtures.hpp"
#include "window/GoToPageSheet.hpp"

#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <tavocore/pdfium_access.hpp>

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace {

bool onMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// Engine reads held until the test lets them go, recording whether the main thread made them.
struct HeldReads {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    std::atomic<bool> onMain{false};
    CoreBridge::MarkingEngine saved = CoreBridge::markingEngine();

    HeldReads(bool watermarked, std::optional<CoreBridge::HeaderFooter> stored) {
        auto& table = CoreBridge::markingEngine();
        table.watermarkedPages = [this, watermarked](const QByteArray&) -> uint32_t {
            hold();
            return watermarked ? 1 : 0;
        };
        table.headerFooterSettings = [this, stored](const QByteArray&) {
            hold();
            return stored;
        };
    }
    ~HeldReads() {
        letGo();
        CoreBridge::markingEngine() = saved;
    }
    void hold() {
        onMain = onMain || onMainThread();
        ++calls;
        // Bounded: a read made on the main thread would otherwise wait for ever.
        released.wait_for(std::chrono::seconds(2));
    }
    void letGo() {
        if (!letGo_.exchange(true)) release.set_value();
    }

private:
    std::atomic<bool> letGo_{false};
};

class WindowKeepsAnswering : public ::testing::Test {
protected:
    ShellFixture shell;
    DocumentWindow* window = new DocumentWindow;
    AppCommands& commands = window->commands();
    DocumentView* view = nullptr;

    void SetUp() override {
        QSettings().remove("headerFooter");
        auto made = DocumentView::untitled(fixtures::makePdf(3));
        ASSERT_TRUE(made);
        view = made.release();
        window->addView(view);
        window->show();
    }
    MarkingModel& marking() { return view->model()->feature<MarkingModel>(); }
};

}  // namespace

TEST_F(WindowKeepsAnswering, PageMenuAsksForTheMarksOnAWorker) {
    HeldReads reads(true, CoreBridge::HeaderFooter{.bottomCenter = "{page}"});
    emit commands.menu(MenuId::page)->aboutToShow();
    emit commands.menu(MenuId::watermark)->aboutToShow();
    // Not known yet: the removals wait, and the menu was shown without waiting.
    EXPECT_FALSE(commands.action(MenuCommand::removeWatermark)->isEnabled());
    EXPECT_FALSE(commands.action(MenuCommand::removeHeaderFooter)->isEnabled());
    EXPECT_FALSE(marking().marks());
    reads.letGo();
    EXPECT_TRUE(QTest::qWaitFor([&] { return commands.action(MenuCommand::removeWatermark)->isEnabled(); }, 5000));
    EXPECT_TRUE(commands.action(MenuCommand::removeHeaderFooter)->isEnabled());
    EXPECT_FALSE(reads.onMain);
    // Read once for this version.
    const int calls = reads.calls;
    emit commands.menu(MenuId::page)->aboutToShow();
    EXPECT_EQ(reads.calls, calls);
}

TEST_F(WindowKeepsAnswering, HeaderFooterSheetReadsTheStoredSettingsOnAWorker) {
    CoreBridge::HeaderFooter stored;
    stored.bottomLeft = "{file}";
    stored.fontSize = 12;
    stored.batesDigits = 6;
    stored.pages = {1};
    HeldReads reads(false, stored);
    HeaderFooterSheet sheet(view->model(), nullptr, Marking::SizeClass::regular);
    sheet.show();
    // On screen at once: the remembered design, no Remove yet, the preview waiting.
    EXPECT_TRUE(sheet.loading());
    EXPECT_EQ(sheet.design(), HeaderFooterDesign::last());
    EXPECT_FALSE(sheet.removeButton()->isVisible());
    EXPECT_FALSE(sheet.previewRunner()->pending());
    reads.letGo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.loading(); }, 5000));
    EXPECT_FALSE(reads.onMain);
    EXPECT_EQ(sheet.design().bottomLeft, "{file}");
    EXPECT_EQ(sheet.pages(), HeaderFooterSheet::Pages::range);
    EXPECT_EQ(sheet.first(), 2);
    EXPECT_TRUE(sheet.removeButton()->isVisible());
    EXPECT_TRUE(sheet.previewRunner()->pending());
}

TEST_F(WindowKeepsAnswering, SettingsArrivingAfterTheUserTypedLeaveTheFormAlone) {
    CoreBridge::HeaderFooter stored;
    stored.bottomLeft = "{file}";
    HeldReads reads(false, stored);
    HeaderFooterSheet sheet(view->model(), nullptr, Marking::SizeClass::regular);
    sheet.show();
    sheet.slotField(HeaderFooterDesign::Slot::topLeft)->setFocus();
    QTest::keyClicks(sheet.slotField(HeaderFooterDesign::Slot::topLeft), "Draft");
    reads.letGo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.loading(); }, 5000));
    EXPECT_EQ(sheet.design().topLeft, "Draft");
    EXPECT_EQ(sheet.design().bottomLeft, HeaderFooterDesign::last().bottomLeft);
    EXPECT_TRUE(sheet.removeButton()->isVisible());
}

TEST(GoToPageSheetWaits, ForTheLabelsWithoutHoldingTheWindow) {
    fixtures::Session session(fixtures::makePdf(3));
    QSignalSpy requested(&session.model, &DocumentViewModel::pageRequested);
    // Another thread holds PDFium, as a long read or drawing does, until told.
    std::promise<void> release;
    std::atomic<bool> holding{false}, letGo{false};
    std::thread holder([&, released = release.get_future()]() mutable {
        const tavocore::display::PdfiumAccess access;
        holding = true;
        released.wait_for(std::chrono::seconds(3));
        letGo = true;
    });
    while (!holding) std::this_thread::yield();
    GoToPageSheet sheet(&session.model);
    sheet.show();
    // The labels are read while the user types; a go asked meanwhile waits for them.
    sheet.field()->setText(QStringLiteral("3"));
    QTest::keyClick(sheet.field(), Qt::Key_Return);
    EXPECT_FALSE(letGo) << "the go waited on the main thread";
    EXPECT_TRUE(sheet.going());
    EXPECT_FALSE(sheet.goButton()->isEnabled());
    EXPECT_TRUE(sheet.isVisible());
    // Past half a second the wait shows its progress.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.progress()->isVisible(); }, 2000));
    release.set_value();
    holder.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.result() == QDialog::Accepted; }, 5000));
    EXPECT_FALSE(sheet.progress()->isVisible());
    ASSERT_EQ(requested.size(), 1);
    EXPECT_EQ(requested[0][0].toInt(), 2);
}

TEST(GoToPageLabels, PagesWithoutALabelMatchOnlyByNumber) {
    // Labels "", "", "1", "2": typing 1 goes to the page labelled 1, not the first.
    const std::vector<QString> labels = {QString(), QString(), QStringLiteral("1"), QStringLiteral("2")};
    struct Case {
        const char* typed;
        std::optional<int> page;
    };
    const Case cases[] = {{"1", 2}, {"2", 3}, {"3", 2}, {"4", 3}, {"5", std::nullopt}, {"", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(GoToPage::pageNamed(labels, QString::fromUtf8(c.typed)), c.page) << c.typed;
}
