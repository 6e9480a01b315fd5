// The window's history: steps recorded when asked for, taken out when they fail,
// and the saved state followed through both.
#include "session/EditHistory.hpp"
#include "session/PageMap.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

struct Counted : EditStep {
    explicit Counted(const QString& name, QStringList* log) : EditStep(name), log_(log) {}
    void undo() override { *log_ << "undo " + text(); }
    void redo() override { *log_ << "redo " + text(); }
    QStringList* log_;
};

struct Steps {
    EditHistory history;
    QStringList log;
    std::shared_ptr<EditStep> push(const QString& name) {
        auto step = std::make_shared<Counted>(name, &log);
        history.push(step);
        return step;
    }
    QStringList texts() const {
        QStringList out;
        for (int i = 0; i < history.count(); ++i) out << history.text(i);
        return out;
    }
};

}  // namespace

TEST(EditHistory, RecordingNeitherRunsTheStepNorLosesTheRedoneUnlessANewOneComes) {
    Steps s;
    s.push("A");
    s.push("B");
    EXPECT_TRUE(s.log.isEmpty());  // the change is already under way when recorded
    s.history.undo();
    EXPECT_EQ(s.history.redoText(), "B");
    s.history.redo();
    EXPECT_EQ(s.log, (QStringList{"undo B", "redo B"}));
    s.history.undo();
    s.push("C");
    EXPECT_EQ(s.texts(), (QStringList{"A", "C"}));
    EXPECT_FALSE(s.history.canRedo());
}

TEST(EditHistory, AFailedStepLeavesWhereverItIsWithoutBeingUndone) {
    const struct {
        const char* name;
        int undos;  // before the failure lands
        const char* failing;
        QStringList after;
        int index;
    } cases[] = {
        {"the last, done", 0, "C", {"A", "B"}, 2},
        {"one below the last", 0, "B", {"A", "C"}, 2},
        {"the first, undone", 3, "A", {"B", "C"}, 0},
        {"one in the part that can be redone", 1, "C", {"A", "B"}, 2},
        {"below the index", 1, "A", {"B", "C"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Steps s;
        std::map<QString, std::shared_ptr<EditStep>> steps;
        for (const char* name : {"A", "B", "C"}) steps[name] = s.push(name);
        for (int i = 0; i < c.undos; ++i) s.history.undo();
        s.log.clear();
        s.history.remove(steps[c.failing].get());
        EXPECT_EQ(s.texts(), c.after);
        EXPECT_EQ(s.history.index(), c.index);
        EXPECT_TRUE(s.log.isEmpty());
    }
}

TEST(EditHistory, TheSavedStateIsTheStepItFollowedThroughFailuresAndNewSteps) {
    Steps s;
    QSignalSpy clean(&s.history, &EditHistory::cleanChanged);
    EXPECT_TRUE(s.history.isClean());
    s.push("A");
    const EditHistory::Mark askedAtA = s.history.mark();
    s.push("B");  // asked for while the save waited
    s.history.setClean(askedAtA);
    EXPECT_FALSE(s.history.isClean());
    s.history.undo();
    EXPECT_TRUE(s.history.isClean());
    s.history.redo();

    // A saved state whose step failed is the state below it.
    Steps t;
    t.push("A");
    auto failing = t.push("B");
    t.history.setClean(t.history.mark());
    t.push("C");
    t.history.remove(failing.get());
    t.history.undo();  // back over C: the state after A, the one saved
    EXPECT_TRUE(t.history.isClean());

    // Once the saved state can no longer be reached, nothing is clean.
    Steps u;
    u.push("A");
    u.history.setClean();
    u.history.undo();
    u.push("B");
    u.history.undo();
    EXPECT_FALSE(u.history.isClean());
    EXPECT_GE(clean.count(), 2);
}

TEST(PageMap, PagesAreFoundByWhatTheyAreNotWhereTheyWere) {
    const auto asked = PageMap::fresh(4);
    PageMap moved(asked, asked);
    moved.removed({0});
    const auto afterDelete = moved.after(3);
    PageMap later(asked, afterDelete);
    EXPECT_EQ(later(1), 0);
    EXPECT_EQ(later(3), 2);
    EXPECT_THROW((void)later(0), PageGone);
    EXPECT_EQ(later.find(0), std::nullopt);
    EXPECT_EQ(std::string(PageGone(0).what()), "Page 1 is no longer in the document.");
    // An index no page can have is left for the bridge to refuse.
    EXPECT_EQ(later(qint64(1) << 32), qint64(1) << 32);

    PageMap inserting(afterDelete, afterDelete);
    inserting.inserted(1, 2);
    const auto afterInsert = inserting.after(5);
    EXPECT_TRUE(inserting.movesPages());
    EXPECT_EQ(PageMap(asked, afterInsert)(2), 3);

    PageMap reordering(afterInsert, afterInsert);
    reordering.reordered({4, 3, 2, 1, 0});
    EXPECT_EQ(PageMap(asked, reordering.after(5))(1), 4);

    // A change that says nothing and keeps the count keeps every page; one that
    // makes another count without saying how gives new pages.
    PageMap silent(asked, asked);
    EXPECT_EQ(silent.after(4), asked);
    EXPECT_NE(*silent.after(5), *asked);
    EXPECT_FALSE(silent.movesPages());
}
