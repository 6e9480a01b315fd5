/*
 * Covers text positions from the page up to the window: PageText turns characters into searchable
 * text, TextSelection turns positions into strings and line boxes, and SearchModel steps through
 * matches that the wired view then shows as its selection. Positions are a page index and an
 * offset in UTF-16 units throughout, which is what lets one range serve searching, highlighting
 * and copying.
 */
#include "display/TavoPDFView.hpp"
#include "display/TextSelection.hpp"
#include "session/DocumentViewModel.hpp"
#include "shell/DocumentView.hpp"
#include "support/app_fixtures.hpp"
#include "window/SearchModel.hpp"

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// toUcs4 joins surrogate pairs, so the result has one entry per code point, as fromCharacters is
// given them here.
std::vector<char32_t> codes(const QString& text) {
    const QList<uint> units = text.toUcs4();
    return {units.begin(), units.end()};
}

// The view gets its size and is shown before the document is set, so that page boxes can be mapped
// to viewport points for the mouse events.
struct ViewFixture {
    TavoPDFView view;
    explicit ViewFixture(const QByteArray& pdf) {
        view.resize(600, 500);
        view.show();
        view.setDocument(DisplayDocument::display(pdf));
    }
};

}  // namespace

TEST(PageText, RangesCountUtf16UnitsAndMatchingIgnoresCaseAndAccents) {
    // An astral character takes two units; a character PDFium could not map (0) none.
    const PageText page = PageText::fromCharacters(codes(QString::fromUtf8("\xF0\x9D\x90\x80 Caf\xC3\xA9 CAFE")));
    // 2 units for the astral letter, then 1 + 4 + 1 + 4 for the spaces and the two words.
    EXPECT_EQ(page.text.size(), 12);
    const std::vector<TextRange> found = page.findAll(PageText::fold(QString::fromUtf8("caf\xC3\xA9")), 3);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (TextRange{3, 3, 4}));
    EXPECT_EQ(found[1], (TextRange{3, 8, 4}));
    // Searching forward from unit 4 passes over the match that starts at 3.
    EXPECT_EQ(page.findForward(PageText::fold("cafe"), 3, 4), (TextRange{3, 8, 4}));
    EXPECT_EQ(page.findBackward(PageText::fold("cafe"), 3, 8), (TextRange{3, 3, 4}));
    // Backwards, a match must end by the given unit: the first one covers units 3 to 6 and ends at
    // 7, which fits a limit of 8 but not one of 6.
    EXPECT_EQ(page.findBackward(PageText::fold("cafe"), 3, 6), std::nullopt);

    std::vector<char32_t> withGap = codes("ab");
    withGap.insert(withGap.begin() + 1, 0);
    const PageText gapped = PageText::fromCharacters(withGap);
    EXPECT_EQ(gapped.text, "ab");
    // The unmapped character adds no text but still holds its place among the characters: "b" is
    // unit 1 of the text and character 2 of the page.
    EXPECT_EQ(gapped.charOfUnit(1), 2);
}

TEST(TextSelection, DraggingSelectsCharactersAndCtrlCCopiesThem) {
    ViewFixture f(fixtures::makePdf({{{612, 792}, 0, "Hello wide world"}, {{612, 792}, 0, "Second page"}}));
    const auto& pdf = *f.view.document();
    const std::vector<QRectF> boxes = pdf.geometry(0)->unitBoxes;
    ASSERT_GE(boxes.size(), 16u);
    // From the left half of "w" (unit 6) to the right half of "e" (unit 9).
    const QPoint from = f.view.pageToViewport(0, boxes[6]).center().toPoint() - QPoint(2, 0);
    const QPoint to = f.view.pageToViewport(0, boxes[9]).center().toPoint() + QPoint(2, 0);
    QTest::mousePress(f.view.viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(f.view.viewport(), to);
    QTest::mouseRelease(f.view.viewport(), Qt::LeftButton, {}, to);
    ASSERT_FALSE(f.view.currentSelection().isEmpty());
    EXPECT_EQ(f.view.currentSelection().string(pdf), "wide");
    // A selection made by hand has no colour of its own, whereas one made by Find carries its
    // yellow.
    EXPECT_FALSE(f.view.currentSelection().color());
    EXPECT_EQ(f.view.currentSelection().lineRects(pdf, 0).size(), 1u);

    QTest::keyClick(&f.view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "wide");

    // A selection over two pages joins its pieces with a line break; a click clears it.
    f.view.setCurrentSelection(TextSelection::between(pdf, {0, 11}, {1, 6}));
    // The end is exclusive: "world" starts at unit 11 of the first page, and unit 6 of the second
    // is just past "Second".
    EXPECT_EQ(f.view.currentSelection().string(pdf), "world\nSecond");
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, from);
    EXPECT_TRUE(f.view.currentSelection().isEmpty());
}

TEST(Find, StepsForwardAndBackwardWrappingAndBeepingWhenNothingMatches) {
    // Three matches in two pages, at (0, 0), (0, 9) and (2, 0); the middle page has none and must
    // be stepped over.
    fixtures::Session s(fixtures::makePdf(
        {{{612, 792}, 0, "Page one page"}, {{612, 792}, 0, "nothing"}, {{612, 792}, 0, "page three"}}));
    TavoPDFView view;
    view.resize(500, 400);
    view.setDocument(s.document->pdf());
    // The view shows the session's own document, and is wired before the first search so that each
    // match reaches it as its selection.
    DocumentView::wirePageView(view, s.model);

    auto found = [&] {
        // Reads through lastFound(), so it may be called only while there is a match.
        const TextRange r = s.model.feature<SearchModel>().lastFound()->ranges().front();
        return std::make_pair(r.page, r.location);
    };
    s.model.feature<SearchModel>().setSearchText(QString::fromUtf8("P\xC3\x81GE"));
    s.model.feature<SearchModel>().findNext();
    ASSERT_TRUE(s.model.feature<SearchModel>().lastFound());
    EXPECT_EQ(found(), std::make_pair(0, 0));
    EXPECT_EQ(view.currentSelection(), *s.model.feature<SearchModel>().lastFound());
    EXPECT_EQ(view.currentSelection().color(), TextSelection::findYellow());
    s.model.feature<SearchModel>().findNext();
    EXPECT_EQ(found(), std::make_pair(0, 9));
    s.model.feature<SearchModel>().findNext();
    EXPECT_EQ(found(), std::make_pair(2, 0));
    const QRectF line = view.currentSelection().lineRects(*view.document(), 2).front();
    EXPECT_TRUE(QRectF(view.viewport()->rect()).contains(view.pageToViewport(2, line)));  // scrolled into sight
    s.model.feature<SearchModel>().findNext();  // wraps to the first
    EXPECT_EQ(found(), std::make_pair(0, 0));
    s.model.feature<SearchModel>().findPrevious();  // wraps to the last
    EXPECT_EQ(found(), std::make_pair(2, 0));
    s.model.feature<SearchModel>().findPrevious();
    EXPECT_EQ(found(), std::make_pair(0, 9));

    // A new text starts from the top; nothing found leaves the selection alone and
    // says so (the window beeps).
    QSignalSpy nothingFound(&s.model.feature<SearchModel>(), &SearchModel::nothingFound);
    s.model.feature<SearchModel>().setSearchText("absent");
    // Changing the text drops the old match without searching. The two searches below then account
    // for both signals counted.
    EXPECT_FALSE(s.model.feature<SearchModel>().lastFound());
    s.model.feature<SearchModel>().findNext();
    EXPECT_FALSE(s.model.feature<SearchModel>().lastFound());
    s.model.feature<SearchModel>().findPrevious();
    EXPECT_EQ(nothingFound.size(), 2);
    s.model.feature<SearchModel>().setSearchText("three");
    s.model.feature<SearchModel>().findPrevious();
    // With no match to start from, searching backwards still reaches "three", at unit 5 of "page
    // three", and adds no signal.
    EXPECT_EQ(found(), std::make_pair(2, 5));
    EXPECT_EQ(nothingFound.size(), 2);

    // A new version forgets the last match.
    s.model.rotatePages(true);
    fixtures::landEdits();
    EXPECT_FALSE(s.model.feature<SearchModel>().lastFound());
}
