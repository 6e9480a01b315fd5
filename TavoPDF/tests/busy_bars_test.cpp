// Every bar for work that tells no count moves: the style's own bar without a range
// fills its groove and reads as work that is done.
#include "compose/BatchWindow.hpp"
#include "marking/MarkingControls.hpp"
#include "support/app_fixtures.hpp"
#include "tools/CompressSheet.hpp"
#include "tools/SplitSheet.hpp"
#include "ui/BusyBar.hpp"
#include "window/GoToPageSheet.hpp"

#include <QProgressBar>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

TEST(BusyBars, EveryBarWithoutACountIsOneThatMoves) {
    fixtures::Session s(fixtures::makePdf(3));
    struct Case {
        const char* name;
        // Widgets are made inside the loop, one at a time, so each is gone before the next is
        // built.
        std::function<std::unique_ptr<QWidget>()> make;
    };
    const Case cases[] = {
        {"split sheet", [&] { return std::make_unique<SplitSheet>(&s.model); }},
        {"compress sheet", [&] { return std::make_unique<CompressSheet>(&s.model); }},
        {"go to page sheet", [&] { return std::make_unique<GoToPageSheet>(&s.model); }},
        {"marks preview", [] { return std::make_unique<Marking::PreviewPane>(); }},
        {"batch", [] { return std::make_unique<BatchView>([] {}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<QWidget> widget = c.make();
        int countless = 0;
        for (QProgressBar* bar : widget->findChildren<QProgressBar*>()) {
            // In Qt a maximum of 0, with the minimum at 0, means a bar without a count. Bars with
            // a real range may keep the style's look.
            if (bar->maximum() != 0) continue;
            ++countless;
            EXPECT_TRUE(qobject_cast<BusyBar*>(bar)) << bar->metaObject()->className();
        }
        // Without this a widget whose bar was removed or given a range would pass with nothing
        // checked.
        EXPECT_GT(countless, 0);
    }
}
