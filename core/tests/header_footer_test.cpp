/*
 * Headers and footers are added to generated PDFs, and the result is checked in three ways: as
 * exact content stream text, as settings read back from the document catalog, and as rendered
 * pixels. Adding wraps a page's content between an opening stream and a closing one that also
 * carries the drawn blocks, and it first takes away what an earlier add left. Stored settings
 * count only while some page still holds such streams, so many tests mark a document before they
 * change or read its settings. A preview has to look exactly like the page after a real add.
 */
#include "header_footer.hpp"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <sstream>
#include <qpdf/QPDF.hh>

#include "export.hpp"
#include "pages.hpp"
#include "security.hpp"
#include "support/annotation_fixtures.hpp"
#include "support/damaged_fixtures.hpp"
#include "support/errors.hpp"
#include "support/load_count.hpp"
#include "support/objmodel_fixtures.hpp"
#include "support/page_probe.hpp"
#include "support/pdf_fixtures.hpp"

using namespace tavocore;
using fill_sign::TextFont;
using header_footer::HeaderFooter;

namespace {

// Settings with only the bottom right slot filled and everything else at its default. The expected
// positions below rely on those defaults: size 10, 54 points from the side and 36 from the top or
// bottom.
HeaderFooter footer(const std::string& bottom_right = "Page {page} of {pages}") {
    HeaderFooter s;
    s.bottom_right = bottom_right;
    return s;
}

std::string data_of(QPDFObjectHandle stream) {
    auto buffer = stream.getStreamData(qpdf_dl_generalized);
    return {reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize()};
}

// A page may hold an array of streams, one stream or nothing. All three become a list, so tests
// can count and compare the parts; an absent entry gives an empty list.
std::vector<std::string> contents_of(tavotest::Parsed& parsed, int index) {
    std::vector<std::string> out;
    auto c = parsed.page(index).getKey("/Contents");
    if (c.isArray())
        for (auto item : c.aitems()) out.push_back(data_of(item));
    else if (c.isStream())
        out.push_back(data_of(c));
    return out;
}

// The block the add drew last on the page ("" when it drew nothing).
std::string drawn(const Bytes& pdf, int page = 0) {
    auto parsed = tavotest::parse(pdf);
    auto items = contents_of(parsed, page);
    // An add closes the saved graphics state with "Q" at the start of its last stream. Any other
    // beginning means this page was not drawn on. The two characters are cut off, so only the
    // blocks remain.
    if (items.empty() || items.back().rfind("Q\n", 0) != 0) return "";
    return items.back().substr(2);
}

// The lines "x y (text)" of the drawn blocks.
std::vector<std::string> placed_lines(const std::string& blocks) {
    std::vector<std::string> out;
    std::istringstream in(blocks);
    for (std::string line; std::getline(in, line);) {
        // Only the text placement lines start like this. The block's own matrix line has a "q" in
        // front and is skipped.
        if (line.rfind("1 0 0 1 ", 0) != 0) continue;
        const auto tm = line.find(" Tm ");
        // From "1 0 0 1 54 36 Tm (x) Tj" the first cut takes "54 36", which starts after eight
        // characters. The second takes "(x)", leaving out the four characters of " Tm " and the
        // three of " Tj".
        out.push_back(line.substr(8, tm - 8) + " " + line.substr(tm + 4, line.size() - tm - 4 - 3));
    }
    return out;
}

Bytes with_settings(const std::string& dict) {
    // A document whose first page carries own content, with these settings stored.
    const Bytes marked = header_footer::add_header_footer(tavotest::make_pdf({{}}), footer());
    auto doc = tavotest::parse(marked);
    // Replacing the stored dictionary after a real add lets a test try entries that the add itself
    // would not write.
    doc.pdf->getRoot().replaceKey("/TavoHeaderFooter", doc.pdf->makeIndirectObject(QPDFObjectHandle::parse(doc.pdf.get(), dict)));
    return tavotest::write_qpdf(*doc.pdf);
}

}  // namespace

TEST(HeaderFooterSettings, ReadBackWithDefaults) {
    // The three required entries. If the size is missing or is not a number, nothing is read at
    // all, while a bad optional entry only falls back to its default.
    const std::string base = "/Size 12 /MarginY 36 /MarginX 54 ";
    // Lists are filtered entry by entry. Of the pages 0, −1, 2.0, 5 and 4294967296 only 0 and 5
    // stay: negative numbers, reals and values beyond 32 bits are dropped. A colour needs exactly
    // three numbers once other items are skipped, so [1 /x 0 0] is red, but two or four numbers
    // give black.
    struct Case {
        std::string entries;
        std::function<void(const std::optional<HeaderFooter>&)> check;
    } cases[] = {
        {base, [](auto& s) {
             ASSERT_TRUE(s);
             EXPECT_EQ(s->font_size, 12.0f);
             EXPECT_EQ(s->font, TextFont::helvetica);
             EXPECT_EQ(s->color, (annotations::RgbColor{0, 0, 0}));
             EXPECT_TRUE(s->pages.empty());
             EXPECT_EQ(std::tie(s->first_number, s->bates_start, s->bates_digits), std::make_tuple(1u, 1u, 6u));
             // Joining the strings checks in one comparison that all of them are empty.
             EXPECT_EQ(s->top_left + s->bates_prefix + s->date + s->file_name, "");
         }},
        {"/MarginY 36 /MarginX 54", [](auto& s) { EXPECT_FALSE(s); }},
        {"/Size /Big /MarginY 36 /MarginX 54", [](auto& s) { EXPECT_FALSE(s); }},
        {"/Size 5 0 R /MarginY 36 /MarginX 54", [](auto& s) { EXPECT_FALSE(s); }},
        {base + "/Color [1 0 0]", [](auto& s) { EXPECT_EQ(s->color, (annotations::RgbColor{1, 0, 0})); }},
        {base + "/Color [1 /x 0 0]", [](auto& s) { EXPECT_EQ(s->color, (annotations::RgbColor{1, 0, 0})); }},
        {base + "/Color [1 0]", [](auto& s) { EXPECT_EQ(s->color, (annotations::RgbColor{0, 0, 0})); }},
        {base + "/Color [1 0 0 0]", [](auto& s) { EXPECT_EQ(s->color, (annotations::RgbColor{0, 0, 0})); }},
        {base + "/Pages [0 -1 2.0 5 4294967296]", [](auto& s) { EXPECT_EQ(s->pages, (std::vector<std::uint32_t>{0, 5})); }},
        {base + "/First -1", [](auto& s) { EXPECT_EQ(s->first_number, 1u); }},
        {base + "/First 2.0", [](auto& s) { EXPECT_EQ(s->first_number, 1u); }},
        {base + "/First 0", [](auto& s) { EXPECT_EQ(s->first_number, 0u); }},
        {base + "/First 3 0 R", [](auto& s) { EXPECT_EQ(s->first_number, 1u); }},
        {base + "/Font /Helv", [](auto& s) { EXPECT_EQ(s->font, TextFont::helvetica); }},
        {base + "/Font /Courier", [](auto& s) { EXPECT_EQ(s->font, TextFont::courier); }},
        {base + "/Font /TiRo", [](auto& s) { EXPECT_EQ(s->font, TextFont::times); }},
        {base + "/Font /Symbol", [](auto& s) { EXPECT_EQ(s->font, TextFont::helvetica); }},
        {"/Size 10.5 /MarginY -3 /MarginX 0.25", [](auto& s) {
             EXPECT_EQ(std::make_tuple(s->font_size, s->margin_y, s->margin_x), std::make_tuple(10.5f, -3.0f, 0.25f));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        // A fatal assertion inside a check leaves only that lambda, so the remaining cases still
        // run.
        c.check(header_footer::header_footer(with_settings("<< " + c.entries + " >>")));
    }
}

TEST(HeaderFooterSettings, WhatIsAppliedReadsBack) {
    HeaderFooter s;
    s.top_left = "Caf\u00e9 report";
    s.top_center = "{date}";
    s.top_right = "line one\nline two";
    s.bottom_left = "{file}";
    s.bottom_center = "{bates}";
    s.bottom_right = "{page}/{pages}";
    s.font = TextFont::times;
    // Far above the largest size that is drawn; reading back must give the number as entered.
    s.font_size = 100;
    s.color = {0.2f, 0.4f, 0.6f};
    s.margin_y = 20.5f;
    s.margin_x = 30;
    // Neither sorted nor free of duplicates on purpose: the list is stored as given, and sorting
    // happens only when pages are numbered.
    s.pages = {2, 0, 2};
    s.first_number = 7;
    s.bates_prefix = "ABC";
    s.bates_suffix = "-X";
    s.bates_start = 99;
    s.bates_digits = 9;
    s.date = "17 December 2025";
    s.file_name = "Report.pdf";
    const Bytes marked = header_footer::add_header_footer(tavotest::make_text_pdf({"A", "B", "C"}), s);
    EXPECT_EQ(header_footer::header_footer(marked), s);
    auto parsed = tavotest::parse(marked);
    auto stored = parsed.pdf->getRoot().getKey("/TavoHeaderFooter");
    // The accented text is stored as UTF-16, recognisable by its leading byte order mark, while
    // the plain file name below stays readable as single bytes.
    EXPECT_EQ(stored.getKey("/TopLeft").getStringValue().substr(0, 2), "\xfe\xff");
    EXPECT_EQ(stored.getKey("/File").getStringValue(), "Report.pdf");
    EXPECT_EQ(stored.getKey("/Pages").unparse(), "[ 2 0 2 ]");

    // Removing takes content and settings away; reading back gives nothing, twice.
    const Bytes removed = header_footer::remove_header_footer(marked);
    EXPECT_FALSE(header_footer::header_footer(removed));
    EXPECT_FALSE(tavotest::parse(removed).pdf->getRoot().hasKey("/TavoHeaderFooter"));
    // Removing from a document that has nothing to remove must succeed as well.
    EXPECT_FALSE(header_footer::header_footer(header_footer::remove_header_footer(removed)));
    EXPECT_EQ(tavotest::page_markers(removed), (std::vector<std::string>{"A", "B", "C"}));
}

TEST(HeaderFooterSettings, OwnContentDecidesWhetherSettingsCount) {
    const Bytes three = tavotest::make_text_pdf({"A", "B", "C"});
    HeaderFooter third = footer();
    // Page lists count from 0, so this is the third and last page, the one deleted below.
    third.pages = {2};
    const Bytes marked = header_footer::add_header_footer(three, third);
    EXPECT_EQ(header_footer::header_footer(marked), third);
    // Settings without own content on any page (the page was deleted) read back as nothing.
    const Bytes orphaned = delete_pages(marked, {2});
    EXPECT_FALSE(header_footer::header_footer(orphaned));

    // A stream marked false is still own content; removing leaves a page that held
    // only own streams with an empty Contents array and no TavoHF font.
    auto doc = tavotest::parse(header_footer::add_header_footer(tavotest::make_pdf({{612, 792, ""}, {}}), footer()));
    auto page = doc.page(1);
    // After an add the array holds the opening stream, the page's own content and the closing
    // stream. Keeping items 0 and 2 drops the page's content, so nothing but added streams is
    // left.
    page.replaceKey("/Contents",
                    QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{page.getKey("/Contents").getArrayItem(0),
                                                                            page.getKey("/Contents").getArrayItem(2)}));
    // What counts is that the key is there, not its value. If removal looked at the value, this
    // stream would stay behind.
    page.getKey("/Contents").getArrayItem(0).getDict().replaceKey("/TavoHeaderFooter", QPDFObjectHandle::newBool(false));
    const Bytes removed = header_footer::remove_header_footer(tavotest::write_qpdf(*doc.pdf));
    auto clean = tavotest::parse(removed);
    EXPECT_EQ(clean.page(1).getKey("/Contents").unparse(), "[ ]");
    EXPECT_FALSE(clean.page(1).getKey("/Resources").getKey("/Font").hasKey("/TavoHF"));
    // The other page gets back exactly the single empty stream it started with.
    EXPECT_EQ(contents_of(clean, 0), std::vector<std::string>{""});
    // Never marked: removing still saves, and reading back gives nothing.
    EXPECT_FALSE(header_footer::header_footer(header_footer::remove_header_footer(three)));
}

// Reading settings, removing and adding all refuse with the same words, so even the call that
// changes nothing needs an unlocked document.
TEST(HeaderFooterSettings, EncryptedDocumentsAreRefused) {
    const Bytes locked = tavotest::qpdf_encrypt(tavotest::make_pdf({{}}), tavotest::Legacy::Aes256, "", "owner");
    const std::string refusal = "invalid input: the document is password-protected; unlock it first";
    EXPECT_EQ(tavotest::error_of([&] { header_footer::header_footer(locked); }), refusal);
    EXPECT_EQ(tavotest::error_of([&] { header_footer::remove_header_footer(locked); }), refusal);
    EXPECT_EQ(tavotest::error_of([&] { header_footer::add_header_footer(locked, footer()); }), refusal);
}

TEST(HeaderFooter, LinePositions) {
    const Bytes letter = tavotest::make_pdf({{612, 792, ""}});
    struct Case {
        HeaderFooter settings;
        std::vector<std::string> lines;
    };
    // "Page 1" measures 3169 thousandths of the size in Helvetica, 31.69 points at size 10.
    // Right-aligned text starts at 612 − 54 − 31.69 = 526.31.
    HeaderFooter right = footer("Page 1");
    right.margin_x = 54;
    // Footer lines are stacked upwards: the last one sits on the margin at 36, the one before it
    // 1.2 times the size higher, at 48.
    HeaderFooter two = footer("");
    two.bottom_center = "A\nB";
    // A blank line between others draws nothing but keeps its place, so A is two steps up at 36 +
    // 24 = 60. The line break at the end adds no line, and a carriage return with a line feed
    // counts as one break.
    HeaderFooter gap = footer("");
    gap.bottom_center = "A\r\n \nB\n";
    // Header lines run downwards. The first baseline lies 0.72 of the size below the margin, 792 −
    // 36 − 7.2 = 748.8, and the next 12 points lower.
    HeaderFooter header = footer("");
    header.top_left = "one\ntwo";
    // Spaces in front are kept and drawn, those at the end are cut off.
    HeaderFooter spaces = footer("");
    spaces.bottom_left = "  x  ";
    // A character the font's encoding lacks is drawn as a question mark, and brackets are escaped
    // so they can't end the PDF string early.
    HeaderFooter cjk = footer("");
    cjk.bottom_left = "\u4e2d(1)";
    HeaderFooter tiny = footer("W");
    tiny.font_size = 2;
    HeaderFooter huge = footer("W");
    huge.font_size = 100;
    const Case cases[] = {
        {right, {"526.31 36 (Page 1)"}},
        {header, {"54 748.8 (one)", "54 736.8 (two)"}},
        {spaces, {"54 36 (  x)"}},
        {cjk, {"54 36 (?\\(1\\))"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(placed_lines(drawn(header_footer::add_header_footer(letter, c.settings))), c.lines);
    // Centred lines: the exact x depends on the glyph widths, the y values are the point.
    auto ys = [](const std::vector<std::string>& lines) {
        // Drops the x value from each line. The text is read up to the next space, so this suits
        // one-word lines only.
        std::vector<std::string> out;
        for (const auto& l : lines) {
            std::istringstream in(l);
            std::string x, y, text;
            in >> x >> y >> text;
            out.push_back(y + " " + text);
        }
        return out;
    };
    EXPECT_EQ(ys(placed_lines(drawn(header_footer::add_header_footer(letter, two)))),
              (std::vector<std::string>{"48 (A)", "36 (B)"}));
    EXPECT_EQ(ys(placed_lines(drawn(header_footer::add_header_footer(letter, gap)))),
              (std::vector<std::string>{"60 (A)", "36 (B)"}));
    // The size is clamped to 4 … 72 for drawing, but stored as given.
    const Bytes small = header_footer::add_header_footer(letter, tiny);
    EXPECT_NE(drawn(small).find("BT /TavoHF 4 Tf 0 0 0 rg\n"), std::string::npos);
    EXPECT_EQ(header_footer::header_footer(small)->font_size, 2.0f);
    EXPECT_NE(drawn(header_footer::add_header_footer(letter, huge)).find("BT /TavoHF 72 Tf"), std::string::npos);
    // Widths as measured: the CJK character counts 556, the punctuation table applies.
    EXPECT_EQ(header_footer::width(TextFont::helvetica, U'\u4e2d'), 556);
    EXPECT_EQ(header_footer::width(TextFont::times, U'\u00c4'), 500);
    EXPECT_EQ(header_footer::width(TextFont::times, U'\u201c'), 444);
    EXPECT_EQ(header_footer::width(TextFont::helvetica, U'\''), 191);
    EXPECT_EQ(header_footer::width(TextFont::courier, U'i'), 600);
}

TEST(HeaderFooter, BlocksAndRotation) {
    const Bytes letter = tavotest::make_pdf({{612, 792, "0 0 m"}});
    HeaderFooter both = footer("F");
    both.top_center = "H";
    both.color = {1, 0, 0};
    const Bytes marked = header_footer::add_header_footer(letter, both);
    auto parsed = tavotest::parse(marked);
    auto items = contents_of(parsed, 0);
    // Saving the graphics state before the page's content and restoring it afterwards keeps a
    // colour or matrix the page leaves set from affecting the added text.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], "q\n");
    EXPECT_EQ(items[1], "0 0 m");
    // Header and footer are separate artifact blocks, so readers can tell them from the page's
    // real content. H is 7.22 points wide at size 10, so it is centred at (612 − 7.22) / 2 =
    // 302.39; F is 6.11 wide and starts at 612 − 54 − 6.11 = 551.89.
    EXPECT_EQ(items[2],
              "Q\n/Artifact <</Type /Pagination /Subtype /Header>> BDC\nq 1 0 0 1 0 0 cm BT /TavoHF 10 Tf 1 0 0 rg\n"
              "1 0 0 1 302.39 748.8 Tm (H) Tj\nET Q\nEMC\n"
              "/Artifact <</Type /Pagination /Subtype /Footer>> BDC\nq 1 0 0 1 0 0 cm BT /TavoHF 10 Tf 1 0 0 rg\n"
              "1 0 0 1 551.89 36 Tm (F) Tj\nET Q\nEMC\n");
    auto font = parsed.page(0).getKey("/Resources").getKey("/Font").getKey("/TavoHF");
    EXPECT_EQ(font.getKey("/BaseFont").getName(), "/Helvetica");
    // The page's own font must survive next to the added one, or its text would no longer draw.
    EXPECT_TRUE(parsed.page(0).getKey("/Resources").getKey("/Font").hasKey("/F1"));

    const Bytes turned = header_footer::add_header_footer(tavotest::with_page_entry(letter, 0, "/Rotate", "90"), footer("F"));
    const std::string block = drawn(turned);
    // Text is laid out as the reader sees the turned page, 792 wide, and this matrix takes it back
    // to page space: (x, y) becomes (612 − y, x). The F at (731.89, 36) therefore lands at (576,
    // 731.89).
    EXPECT_NE(block.find("q 0 1 -1 0 612 0 cm BT"), std::string::npos);
    EXPECT_NE(block.find("1 0 0 1 731.89 36 Tm (F) Tj"), std::string::npos);  // W = 792
}

TEST(HeaderFooter, ChosenPagesNumbersAndBates) {
    HeaderFooter s;
    s.bates_prefix = "ABC";
    s.bates_start = 1;
    s.bates_digits = 6;
    EXPECT_EQ(header_footer::bates_text(s, 0), "ABC000001");
    EXPECT_EQ(header_footer::bates_text(s, 1), "ABC000002");
    // Too large a digit count is cut down to the widest padding allowed. With 0 the number is
    // written without leading zeros.
    s.bates_digits = 20;
    EXPECT_EQ(header_footer::bates_text(s, 0), "ABC000000000001");
    s.bates_digits = 0;
    EXPECT_EQ(header_footer::bates_text(s, 1), "ABC2");
    s.bates_start = 0xFFFFFFFF;  // no wrap at 32 bits
    // 4294967295 + 1 needs more than 32 bits, so the sum has to be made in a wider type.
    EXPECT_EQ(header_footer::bates_text(s, 1), "ABC4294967296");

    const Bytes three = tavotest::make_text_pdf({"A", "B", "C"});
    HeaderFooter numbered = footer("{page}/{pages} {bates}");
    numbered.first_number = 5;
    // For numbering the list is sorted and duplicates are dropped, leaving the first and third
    // page. They get numbers 5 and 6, and {pages} stands for the last number used, 5 + 2 − 1 = 6,
    // not for the size of the document. The Bates number follows the same position: 001, then 002.
    numbered.pages = {2, 0, 2};
    numbered.bates_digits = 3;
    const Bytes marked = header_footer::add_header_footer(three, numbered);
    EXPECT_NE(drawn(marked, 0).find("(5/6 001)"), std::string::npos);
    EXPECT_EQ(drawn(marked, 1), "");
    EXPECT_NE(drawn(marked, 2).find("(6/6 002)"), std::string::npos);
    // An empty list means every page.
    numbered.pages = {};
    numbered.first_number = 0xFFFFFFFF;
    const Bytes all = header_footer::add_header_footer(three, numbered);
    // The third page has position 2: 4294967295 + 2 = 4294967297, again without wrapping.
    EXPECT_NE(drawn(all, 2).find("(4294967297/4294967297 003)"), std::string::npos);

    numbered.pages = {7};
    // One bad entry refuses the whole call. Index 7 is reported as page 8.
    EXPECT_EQ(tavotest::error_of([&] { header_footer::add_header_footer(three, numbered); }),
              "invalid input: page 8 is out of range");
}

TEST(HeaderFooter, AddingReplacesAndPlaceholdersMayDrawNothing) {
    const Bytes two = tavotest::make_text_pdf({"A", "B"});
    HeaderFooter first = footer("first");
    first.pages = {0};
    HeaderFooter second = footer("second");
    second.pages = {1};
    const Bytes once = header_footer::add_header_footer(two, first);
    // The same add twice, then one for the other page. Blocks that piled up would show as extra
    // streams or a leftover font on the first page.
    const Bytes twice = header_footer::add_header_footer(header_footer::add_header_footer(once, first), second);
    auto parsed = tavotest::parse(twice);
    // The first page is back to a single stream with its original text, so the wrapping streams
    // went away together with the footer.
    EXPECT_EQ(contents_of(parsed, 0), std::vector<std::string>{"BT /F1 24 Tf 72 700 Td (A) Tj ET"});
    EXPECT_FALSE(parsed.page(0).getKey("/Resources").getKey("/Font").hasKey("/TavoHF"));
    EXPECT_EQ(contents_of(parsed, 1).size(), 3u);
    EXPECT_EQ(header_footer::header_footer(twice), second);

    // Only "{date}" with an empty date: allowed, nothing drawn, settings stored.
    HeaderFooter date_only = footer("{date}");
    // The input already has a footer on its first page. It is removed although the new settings
    // draw nothing in its place.
    const Bytes empty = header_footer::add_header_footer(once, date_only);
    EXPECT_EQ(drawn(empty, 0), "");
    EXPECT_TRUE(tavotest::parse(empty).pdf->getRoot().hasKey("/TavoHeaderFooter"));
    // The settings are in the file, yet no page carries drawn content, so they read back as
    // nothing.
    EXPECT_FALSE(header_footer::header_footer(empty));
}

TEST(HeaderFooter, Refusals) {
    HeaderFooter blank = footer(" \t\n");
    // The input is not a PDF at all, so getting this message shows that the words are checked
    // before the document is opened.
    EXPECT_EQ(tavotest::error_of([&] { header_footer::add_header_footer(Bytes{'x'}, blank); }),
              "invalid input: a header or footer needs some words");
    const Bytes pdf = tavotest::make_pdf({{}});
    for (float bad : {NAN, INFINITY, -INFINITY}) {
        // Each round spoils one of four numbers: size, side margin, vertical margin or the blue
        // part of the colour. The conditional yields a reference, so one assignment reaches the
        // chosen field.
        for (int field = 0; field < 4; ++field) {
            HeaderFooter s = footer();
            (field == 0 ? s.font_size : field == 1 ? s.margin_x : field == 2 ? s.margin_y : s.color.blue) = bad;
            EXPECT_EQ(tavotest::error_of([&] { header_footer::add_header_footer(pdf, s); }),
                      "invalid input: the header and footer's size, margins and colour must be finite numbers");
            // A preview applies the same check and must refuse with the same words.
            EXPECT_EQ(tavotest::error_of([&] { header_footer::preview(pdf, 0, s, 72); }),
                      "invalid input: the header and footer's size, margins and colour must be finite numbers");
        }
    }
}

TEST(HeaderFooter, PreviewNumbersAsTheAddDoes) {
    const Bytes four = tavotest::make_text_pdf({"A", "B", "C", "D"});
    const Bytes copy = four;
    HeaderFooter s = footer("Page {page} of {pages}");
    s.font_size = 30;
    // Sorted, the list is 1 and 3, so the page at index 1 reads "Page 1 of 2". A preview of one
    // page still has to count through the whole list to get both numbers right.
    s.pages = {3, 1};
    const Bytes added = header_footer::add_header_footer(four, s);
    // Page 2 is the first of the sorted list in both.
    const auto from_add = tavotest::decode_png(export_::page_image(added, 1, 36, export_::Png{}));
    const auto preview = tavotest::decode_png(header_footer::preview(four, 1, s, 36));
    EXPECT_EQ(preview.pixels, from_add.pixels);
    // The preview works on its own copy; the caller's bytes stay as they were.
    EXPECT_EQ(four, copy);
    // A page not in the list comes back as it is; six blank slots are no error.
    const auto plain = tavotest::decode_png(export_::page_image(four, 0, 36, export_::Png{}));
    EXPECT_EQ(tavotest::decode_png(header_footer::preview(four, 0, s, 36)).pixels, plain.pixels);
    // Adding refuses settings without words, but a preview shows the bare page, as happens while a
    // user has not typed anything yet.
    EXPECT_EQ(tavotest::decode_png(header_footer::preview(four, 1, footer(""), 36)).pixels,
              tavotest::decode_png(export_::page_image(four, 1, 36, export_::Png{})).pixels);
    EXPECT_EQ(tavotest::error_of([&] { header_footer::preview(four, 4, s, 36); }), "invalid input: page 5 out of range");
}

TEST(HeaderFooter, PreviewDrawsWhatAddingDraws) {
    const Bytes pdf = tavotest::layered_document();
    HeaderFooter s = footer("Page {page} of {pages}");
    s.top_left = "Header";
    s.font_size = 24;
    const auto added = header_footer::add_header_footer(pdf, s);
    // Each page is compared, since the number in the footer and the page's own content differ from
    // one to the next.
    for (std::uint32_t page = 0; page < 3; ++page) {
        SCOPED_TRACE("page " + std::to_string(page + 1));
        // Comparing inside EXPECT_TRUE keeps a failure from printing both pixel buffers in full.
        EXPECT_TRUE(tavotest::decode_png(header_footer::preview(pdf, page, s, 36)).pixels ==
                    tavotest::decode_png(export_::page_image(added, page, 36, export_::Png{})).pixels);
    }
}

TEST(HeaderFooter, APreviewReadsTheDocumentOnceAndOnlyWhatThePageUses) {
    // Two settings that differ only in their text, so the second preview can't simply repeat the
    // first one's result.
    const HeaderFooter s = footer("Page {page}"), other = footer("Page {page} of {pages}");
    // A one-page document is marked itself, not copied out first; a repeated preview
    // (the settings changed) reads it into the object model once.
    const Bytes one = tavotest::make_text_pdf({"A"});
    // This call runs outside the count, so the number below is for a repeated preview only.
    header_footer::preview(one, 0, s, 36);
    EXPECT_EQ(tavotest::documents_loaded([&] { header_footer::preview(one, 0, other, 36); }), 2u);
    // Objects the page doesn't use stay unread: reading all of these would be more
    // faults than recovery allows.
    const Bytes unused = tavotest::unused_broken_streams_pdf(1200);
    Bytes added;
    // The add must cope with the unused broken streams too, because its output is what the preview
    // is compared with.
    ASSERT_EQ(tavotest::error_of([&] { added = header_footer::add_header_footer(unused, s); }), "no error");
    Bytes preview;
    ASSERT_EQ(tavotest::error_of([&] { preview = header_footer::preview(unused, 0, s, 36); }), "no error");
    EXPECT_EQ(tavotest::decode_png(preview).pixels,
              tavotest::decode_png(export_::page_image(added, 0, 36, export_::Png{})).pixels);
}
