/*
 * Checks reading and writing of bookmarks, and the lookup of named destinations they depend on.
 * Small documents are assembled from QPDF syntax with placeholders for pages and objects, so that
 * loops, wrong limits and odd keys can be written down directly. outline::outline flattens the
 * bookmark tree into a depth-first list with levels, and outline::set_outline turns such a list
 * back into a tree; several tests run one after the other and compare the lists. Ids are left out
 * of those comparisons because they are object numbers, which change when the file is written.
 */
#include "outline.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

#include "lib/core_error.hpp"
#include "support/objmodel_fixtures.hpp"
#include "support/pdf_fixtures.hpp"

using namespace tavocore;

namespace tavocore::outline {
// GoogleTest finds this function through the argument's namespace, so it has to be declared in
// tavocore::outline. Without it, a failed comparison would print entries as raw bytes. A missing
// page or top is shown as a dash.
void PrintTo(const OutlineEntry& e, std::ostream* os) {
    *os << "{" << e.id << ", " << e.title << ", level " << e.level << ", page "
        << (e.page_index ? std::to_string(*e.page_index) : "-") << ", top " << (e.top ? std::to_string(*e.top) : "-")
        << (e.open ? ", open" : "") << "}";
}
}  // namespace tavocore::outline
using outline::OutlineEntry;
using tavotest::ByteVector;

namespace {

// Three pages with an outline built from QPDF syntax; `{pN}` stands for page N
// and `{oN}` for outline item N (1-based in `items`).
ByteVector with_outline(const std::vector<std::string>& items, const std::string& first, const std::string& extra = "") {
    auto pdf = tavotest::open_qpdf(tavotest::make_text_pdf({"One", "Two", "Three"}));
    auto pages = pdf->getAllPages();
    std::vector<QPDFObjectHandle> objects;
    // Null objects are reserved first, so that each item has a number before any item is parsed.
    // An item can then refer to a later one, or to itself.
    for (std::size_t i = 0; i < items.size(); ++i) objects.push_back(pdf->makeIndirectObject(QPDFObjectHandle::newNull()));
    // Replaces placeholders with references such as `5 0 R`. These contain no braces, so searching
    // again from the start finds fewer matches each time and comes to an end. Pages count from 0
    // here, but items from 1.
    auto expand = [&](std::string text) {
        for (std::size_t i = 0; i < pages.size(); ++i) {
            auto key = "{p" + std::to_string(i) + "}";
            for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
                text.replace(at, key.size(), pages[i].unparse());
        }
        for (std::size_t i = objects.size(); i > 0; --i) {
            auto key = "{o" + std::to_string(i) + "}";
            for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
                text.replace(at, key.size(), objects[i - 1].unparse());
        }
        return text;
    };
    // Passing the document to the parser lets it resolve the references; the reserved nulls are
    // then swapped for the real items under the same numbers.
    for (std::size_t i = 0; i < items.size(); ++i)
        pdf->replaceObject(objects[i].getObjGen(), QPDFObjectHandle::parse(pdf.get(), expand(items[i])));
    pdf->getRoot().replaceKey("/Outlines", pdf->makeIndirectObject(QPDFObjectHandle::parse(pdf.get(), expand(
        "<< /Type /Outlines /First " + first + " >>"))));
    if (!extra.empty()) {
        auto dict = QPDFObjectHandle::parse(pdf.get(), expand(extra));
        // The entries of `extra` are copied into the document root one by one, which is how the
        // destination tables get there.
        for (auto& key : dict.getKeys()) pdf->getRoot().replaceKey(key, dict.getKey(key));
    }
    return tavotest::write_qpdf(*pdf);
}

// Alpha is open and holds Alpha one, with Deep inside it, and Alpha two. The fifth item holds the
// sixth, and the seventh stands last at the top level. The destinations take different routes: a
// page given directly, a name in the older /Dests dictionary, a name in the name tree reached
// through an action, an action that leads to no page, and a page number beyond the last page.
ByteVector nested() {
    return with_outline(
        {
            "<< /Title (Alpha) /Count 2 /First {o2} /Last {o4} /Next {o5} /Dest [{p0} /XYZ 0 700 null] >>",
            "<< /Title (Alpha one) /Next {o4} /First {o3} /Count -1 /Dest [{p1} /FitH 500] >>",
            "<< /Title (Deep) /Dest /old >>",
            "<< /Title (Alpha two) /C [1 0 0] /A << /S /GoTo /D (chap) >> >>",
            "<< /Title <FEFF004200FC006300680065> /Count -1 /First {o6} /Next {o7} >>",
            "<< /Title (No target) /A << /S /URI /URI (https://example.invalid) >> >>",
            "<< /Dest [5 /XYZ 0 123 0] >>",
        },
        "{o1}",
        "<< /Names << /Dests << /Names [(chap) [{p2} /Fit]] >> >> /Dests << /old << /D [{p2} /FitR 0 0 100 300] >> >> >>");
}

// Checks the kind as well as the text. An exception of another type is not caught here and fails
// the test by itself.
void expect_error(const std::function<void()>& call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no error; expected " << message;
    } catch (const CoreError& error) {
        EXPECT_EQ(error.kind(), ErrorKind::InvalidInput);
        EXPECT_EQ(error.message(), message);
    }
}

// The id stays empty, which marks the entry as one that does not come from an existing bookmark.
// Entries read from a document carry their id along.
OutlineEntry entry(const std::string& title, std::uint32_t level, std::optional<std::uint32_t> page = std::nullopt,
                   std::optional<float> top = std::nullopt, bool open = false) {
    return {"", title, level, page, top, open};
}

// Everything but the ids, which change on every write.
std::vector<OutlineEntry> without_ids(std::vector<OutlineEntry> entries) {
    for (auto& e : entries) e.id.clear();
    return entries;
}

}  // namespace

TEST(Outline, ReadsANestedOutlineDepthFirst) {
    auto entries = outline::outline(nested());
    // Deep goes through the older dictionary to page 2, where /FitR gives its upper edge, 300, as
    // the top. Alpha two finds its page by name, but /Fit has no top. The last item names page 5
    // of a three-page document, so its page is dropped while its top of 123 stays.
    std::vector<OutlineEntry> expected = {
        entry("Alpha", 0, 0u, 700.f, true),   entry("Alpha one", 1, 1u, 500.f, false),
        entry("Deep", 2, 2u, 300.f),          entry("Alpha two", 1, 2u),
        entry("B\xc3\xbc" "che", 0),          entry("No target", 1),
        entry("", 0, std::nullopt, 123.f),
    };
    EXPECT_EQ(without_ids(entries), expected);
    for (const auto& e : entries) {
        auto space = e.id.find(' ');
        // An id is the object number, a space and generation 0, such as `12 0`. The first
        // character that is not a digit must be that space, and it must not come first.
        EXPECT_TRUE(space != std::string::npos && space > 0 && e.id.substr(space) == " 0" &&
                    e.id.find_first_not_of("0123456789") == space)
            << e.id;
    }
    EXPECT_TRUE(outline::outline(tavotest::make_text_pdf({"x"})).empty());
}

TEST(Outline, LoopsEndTheirChainAndDepthStopsAt64) {
    // 1 -> 2 -> 1 as siblings, and 2's child is 2 itself.
    auto looped = outline::outline(with_outline(
        {"<< /Title (one) /Next {o2} >>", "<< /Title (two) /Next {o1} /First {o2} >>"}, "{o1}"));
    EXPECT_EQ(without_ids(looped), (std::vector<OutlineEntry>{entry("one", 0), entry("two", 0)}));

    std::vector<std::string> chain;
    // Each of the 66 items is the child of the one before, giving levels 0 to 65. The reader stops
    // after level 64, so 65 entries remain and the deepest item is left out.
    for (int i = 1; i <= 66; ++i)
        chain.push_back("<< /Title (level " + std::to_string(i - 1) + ")" +
                        (i < 66 ? " /First {o" + std::to_string(i + 1) + "}" : "") + " >>");
    auto deep = outline::outline(with_outline(chain, "{o1}"));
    ASSERT_EQ(deep.size(), 65u);
    EXPECT_EQ(deep.back().level, 64u);
    EXPECT_EQ(deep.back().title, "level 64");
}

TEST(Outline, SetOutlineChecksLevelsBeforePages) {
    auto pdf = tavotest::make_text_pdf({"One", "Two", "Three"});
    // The first entry has nothing above it, so only level 0 is allowed there.
    expect_error([&] { outline::set_outline(pdf, {entry("first", 1)}); },
                 "bookmark \"first\" is nested deeper than the one before it allows");
    expect_error(
        [&] {
            // The first entry points past the last page and the last one jumps from level 0 to 2.
            // The level error must win, which shows that levels are checked for the whole list
            // before pages are looked at.
            outline::set_outline(pdf, {entry("a", 0, 9u), entry("b", 1), entry("c", 1), entry("d", 0),
                                       entry("say \"e\"", 2)});
        },
        "bookmark \"say \\\"e\\\"\" is nested deeper than the one before it allows");
    // Index 2 is the last of three pages and is accepted, so the message must name the second
    // entry, with index 3.
    expect_error([&] { outline::set_outline(pdf, {entry("a", 0, 2u), entry("b", 1, 3u)}); },
                 "bookmark \"b\" points past the last page");
    // A level may rise by only one step at a time but can fall by several at once, here from 2 to
    // 0.
    auto fine = outline::set_outline(pdf, {entry("a", 0), entry("b", 1), entry("c", 2), entry("d", 0)});
    EXPECT_EQ(outline::outline(fine).size(), 4u);
}

TEST(Outline, WritingBackWhatWasReadKeepsEverythingButIds) {
    auto source = nested();
    auto before = outline::outline(source);
    // The entries still carry the ids they were read with, which is how the writer finds the
    // existing items and keeps their other keys.
    auto written = outline::set_outline(source, before);
    auto check = tavotest::qpdf_cli(written, "--check");
    EXPECT_EQ(check.status, 0) << check.output;
    auto after = outline::outline(written);
    EXPECT_EQ(without_ids(after), without_ids(before));

    // Kept items keep their other keys and their action; the non-ASCII title is
    // UTF-16BE, the others literal.
    auto pdf = tavotest::open_qpdf(written);
    auto first = pdf->getRoot().getKey("/Outlines").getKey("/First");
    auto two = first.getKey("/First").getKey("/Next");
    EXPECT_EQ(two.getKey("/C").unparse(), "[ 1 0 0 ]");
    EXPECT_EQ(two.getKey("/A").getKey("/D").getStringValue(), "chap");
    EXPECT_EQ(first.getKey("/Title").getStringValue(), "Alpha");
    // getStringValue returns the stored bytes without converting them to UTF-8. The `s` suffix
    // keeps the zero bytes in the expected string; a plain literal would end at the first of them.
    EXPECT_EQ(first.getKey("/Next").getKey("/Title").getStringValue(), "\xfe\xff\0B\0\xfc\0c\0h\0e"s);
}

TEST(Outline, NewEntriesGetNewDestinationsAndCounts) {
    auto source = nested();
    auto present = outline::outline(source);
    // The copy keeps its id, so the writer treats it as the existing bookmark moved to a new place
    // and target.
    auto moved = present[3];  // "Alpha two", now pointing elsewhere
    moved.page_index = 0;
    moved.top = 250.5f;
    std::vector<OutlineEntry> entries = {
        entry("Top", 0, 1u, std::nullopt, true), moved, entry("Closed", 1, 2u, 10.f, false),
        entry("Inside", 2), entry("Floating", 0, std::nullopt, 55.f),
    };
    auto written = outline::set_outline(source, entries);
    auto read = outline::outline(written);
    auto expected = entries;
    expected[2].open = false;
    expected[4].top = std::nullopt;  // no page, so no destination at all
    EXPECT_EQ(without_ids(read), without_ids(expected));

    auto pdf = tavotest::open_qpdf(written);
    auto outlines = pdf->getRoot().getKey("/Outlines");
    auto top = outlines.getKey("/First");
    // The count takes in just the entries visible while Closed is shut, so Inside does not add to
    // it.
    EXPECT_EQ(outlines.getKey("/Count").getIntValue(), 4);  // Top, its two children, Floating
    EXPECT_EQ(top.getKey("/Count").getIntValue(), 2);
    // A page without a top gives a destination that shows the whole page.
    EXPECT_EQ(top.getKey("/Dest").getArrayItem(1).getName(), "/Fit");
    auto kept = top.getKey("/First");
    // The old action pointed at the former target. Since the destination changed, it must be gone,
    // while the colour, which has nothing to do with the target, stays.
    EXPECT_FALSE(kept.hasKey("/A"));
    EXPECT_EQ(kept.getKey("/C").unparse(), "[ 1 0 0 ]");
    // One child below a closed entry is written as -1; the minus sign marks it as closed.
    EXPECT_EQ(kept.getKey("/Next").getKey("/Count").getIntValue(), -1);
    EXPECT_FALSE(outlines.getKey("/Last").hasKey("/Dest"));
}

TEST(Outline, AnEmptyListRemovesTheOutline) {
    auto written = outline::set_outline(nested(), {});
    EXPECT_TRUE(outline::outline(written).empty());
    // The key itself must disappear from the root; an outline left in place without items would
    // also read as empty.
    EXPECT_FALSE(tavotest::open_qpdf(written)->getRoot().hasKey("/Outlines"));
}

TEST(Outline, AHostilePageTreeIsAnErrorOrIgnoredNeverAHang) {
    auto pdf = tavotest::open_qpdf(with_outline({"<< /Title (x) /Count 2147483647 /Dest [{p0} /Fit] >>"}, "{o1}"));
    auto pages = pdf->getRoot().getKey("/Pages");
    auto kids = pages.getKey("/Kids");
    // The page tree now contains itself and claims the largest 32-bit number of pages, so code
    // that walks it or reserves space by /Count without a limit would not finish. The bookmark is
    // built beforehand, while the pages can still be listed.
    kids.appendItem(pages);
    pages.replaceKey("/Count", QPDFObjectHandle::newInteger(2147483647));
    auto bytes = tavotest::write_qpdf(*pdf);
    // Two outcomes are accepted: the bookmark is read in spite of the broken tree, or the document
    // is refused with an error of the PDF kind.
    try {
        auto entries = outline::outline(bytes);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].title, "x");
    } catch (const CoreError& error) {
        EXPECT_EQ(error.kind(), ErrorKind::Pdf);
    }
}

namespace {

// A document whose /Dests name tree is `tree` and whose older /Dests dictionary holds
// `old`, in QPDF syntax: {p0} stands for the page, {kN} for the Nth of `kids`, each
// an object of its own.
std::shared_ptr<QPDF> with_name_tree(const std::string& tree, const std::string& old,
                                     const std::vector<std::string>& kids = {}) {
    auto pdf = tavotest::open_qpdf(tavotest::make_text_pdf({"One"}));
    auto first = pdf->getAllPages().front();
    const auto page = first.unparse();
    auto expand = [&](std::string text) {
        for (auto at = text.find("{p0}"); at != std::string::npos; at = text.find("{p0}")) text.replace(at, 4, page);
        return text;
    };
    std::vector<std::string> made;
    // Kids are expanded for the page only, so they cannot refer to one another. Each becomes an
    // object of its own, and its reference is put into the tree below.
    for (const auto& kid : kids)
        made.push_back(pdf->makeIndirectObject(QPDFObjectHandle::parse(pdf.get(), expand(kid))).unparse());
    auto with_kids = expand(tree);
    for (std::size_t i = 0; i < made.size(); ++i) {
        const auto key = "{k" + std::to_string(i) + "}";
        for (auto at = with_kids.find(key); at != std::string::npos; at = with_kids.find(key))
            with_kids.replace(at, key.size(), made[i]);
    }
    auto names = QPDFObjectHandle::newDictionary();
    names.replaceKey("/Dests", QPDFObjectHandle::parse(pdf.get(), with_kids));
    pdf->getRoot().replaceKey("/Names", names);
    pdf->getRoot().replaceKey("/Dests", QPDFObjectHandle::parse(pdf.get(), expand(old)));
    return pdf;
}

// Pads to three digits so that the order of the text matches the order of the numbers: `n009`
// comes before `n010`, whereas `n9` would come after `n10`. The number must lie between 0 and 999,
// because a fourth digit would make the padding length wrap around.
std::string key_of(const char* prefix, int i) {
    std::string digits = std::to_string(i);
    return prefix + std::string(3 - digits.size(), '0') + digits;
}

// A leaf of the names n`from`... each naming [{p0} /XYZ 0 i 0], with its limits when
// `limits`.
std::string name_leaf(int from, int count, bool limits) {
    // Each name gets its own height in the destination, so a lookup that lands on a neighbouring
    // key shows up as a difference. The limits are the first and last key of the leaf; 60 names
    // from 60 give n060 and n119.
    std::string out = "<< /Names [";
    for (int i = from; i < from + count; ++i)
        out += "(" + key_of("n", i) + ") [{p0} /XYZ 0 " + std::to_string(i) + " 0] ";
    out += "]";
    if (limits) out += " /Limits [(" + key_of("n", from) + ") (" + key_of("n", from + count - 1) + ")]";
    return out + " >>";
}

}  // namespace

TEST(NamedDestinations, ManyLookupsFindWhatOneLookupFindsInEveryKindOfTree) {
    // Compares one NamedDestinations object asked many times with a fresh one for each question,
    // so a table built up along the way must give the same answers as a single search. This
    // matters most in badly formed trees, where a full listing and a guided search could disagree.
    struct Case {
        const char* what;
        std::string tree, old;
        std::vector<std::string> kids;
    };
    // The older dictionary often holds the same key with a different destination, so the answer
    // tells which table it came from. In the case of a kid's limits, n005 sits in the first kid,
    // whose limits end at n002, while the second kid's limits cover it without holding it.
    const Case cases[] = {
        {"an ordered tree of two leaves",
         "<< /Kids [{k0} {k1}] >>",
         "<< /n999 [{p0} /Fit] >>",
         {name_leaf(0, 60, true), name_leaf(60, 60, true)}},
        {"an ordered tree with limits at its root",
         "<< /Kids [{k0}] /Limits [(n000) (n009)] >>",
         "<< >>",
         {name_leaf(0, 10, true)}},
        {"an ordered leaf as the root", name_leaf(0, 120, false), "<< >>", {}},
        {"a key out of order",
         "<< /Names [(n000) [{p0} /Fit] (n050) [{p0} /FitH 1] (n010) [{p0} /FitH 2] (n100) [{p0} /FitH 3]] >>",
         "<< /n050 [{p0} /FitV 5] >>",
         {}},
        {"a kid's limits that leave a key out",
         "<< /Kids [{k0} {k1}] >>",
         "<< /n005 [{p0} /FitV 5] >>",
         {"<< /Names [(n000) [{p0} /Fit] (n005) [{p0} /FitH 5]] /Limits [(n000) (n002)] >>",
          "<< /Names [(n010) [{p0} /Fit]] /Limits [(n003) (n010)] >>"}},
        {"limits at the root that leave a key out",
         "<< /Kids [{k0}] /Limits [(n000) (n005)] >>",
         "<< >>",
         {name_leaf(0, 10, true)}},
        {"a kid without limits",
         "<< /Kids [{k0} {k1}] >>",
         "<< >>",
         {name_leaf(0, 60, false), name_leaf(60, 60, true)}},
        {"a kid given directly",
         "<< /Kids [{k0} " + name_leaf(60, 60, true) + "] >>",
         "<< >>",
         {name_leaf(0, 60, true)}},
        {"a key given as a name",
         "<< /Names [(n000) [{p0} /Fit] /n001 [{p0} /FitH 1] (n002) [{p0} /FitH 2]] >>",
         "<< >>",
         {}},
        {"a key given twice",
         "<< /Names [(n000) [{p0} /Fit] (n001) [{p0} /FitH 1] (n001) [{p0} /FitH 2]] >>",
         "<< >>",
         {}},
        {"keys in UTF-16",
         "<< /Names [<FEFF006E0030> [{p0} /Fit] (n1) [{p0} /FitH 1] <FEFF006E0032> [{p0} /FitH 2]] >>",
         "<< >>",
         {}},
    };
    // The names the tree holds are asked after a thousand others, however many
    // lookups the reading waits for.
    std::vector<std::string> asked;
    // These names start with `x`, which no tree here uses, so the shared object has answered 1998
    // failed lookups before the first name that could exist.
    for (int i = 0; i < 999; ++i) asked.push_back(key_of("x", i));
    for (int i = 0; i < 130; ++i) asked.push_back(key_of("n", i));
    // The short names belong to the UTF-16 case, whose keys decode to n0 and n2, and n999 exists
    // only in an older dictionary.
    for (const char* more : {"n0", "n1", "n2", "n999"}) asked.push_back(more);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto pdf = with_name_tree(c.tree, c.old, c.kids);
        outline::NamedDestinations many(*pdf);
        int found = 0;
        for (const auto& name : asked) {
            // A destination can be named by a string or by a name object, and the two need not be
            // looked up in the same table, so both forms are asked.
            for (auto given : {QPDFObjectHandle::newString(name), QPDFObjectHandle::newName("/" + name)}) {
                // The fresh object has no earlier lookups behind it, so its answer serves as the
                // reference.
                auto expected = outline::NamedDestinations(*pdf).find(given);
                // Resolving before comparing makes the contents count, not whether the result is a
                // direct object or a reference.
                EXPECT_EQ(many.find(given).unparseResolved(), expected.unparseResolved()) << name;
                found += !expected.isNull();
            }
        }
        // Two nulls also compare equal, so without this check a case in which no name was found
        // would pass without testing anything.
        EXPECT_GT(found, 0);
    }
}
