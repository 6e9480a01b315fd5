// The Word export's pure parts: font names, list markers, escaping, the ZIP writer,
// and the assembly of paragraphs, headings, picture rows and sections.
#include <gtest/gtest.h>

#include <algorithm>

#include "docx/assembly.hpp"
#include "docx/package.hpp"
#include "docx/reading.hpp"
#include "support/errors.hpp"
#include "support/zip_reader.hpp"

using namespace tavocore;
using namespace tavocore::docx;

namespace {

// A line of one run in font 0 whose box runs from x0 to x1, `size` points high.
Line line(const std::string& text, float x0, float x1, float baseline, float size = 12, bool bold = false) {
    // Page coordinates here grow downwards: at size 12 and baseline 100 the box runs from y0 90.4
    // to y1 102.4, so most of the height lies above the baseline at the smaller y.
    Line l;
    RunStyle style;
    // Word counts font sizes in half-points, so 12 points are stored as 24, the number the tests
    // later look for in `w:sz`.
    style.half_points = static_cast<std::uint32_t>(size * 2);
    style.bold = bold;
    l.runs = {{text, style}};
    l.x0 = x0;
    l.x1 = x1;
    l.y0 = baseline - size * 0.8f;
    l.y1 = baseline + size * 0.2f;
    l.baseline = baseline;
    l.size = size;
    l.bold = bold;
    // Counts bytes other than the plain space; a tab counts too, so "Name\tValue" has 10.
    l.chars = static_cast<std::uint32_t>(std::count_if(text.begin(), text.end(), [](char c) { return c != ' '; }));
    const auto space = text.find(' ');
    // Estimates where the first word ends by treating all characters as equally wide. "next words
    // here" from 72 to 200 has its space at index 4 of 15, which gives 72 + 128 · 4 / 15, about
    // 106. A line without a space is one word and ends at x1.
    l.first_word_end = space == std::string::npos ? x1 : x0 + (x1 - x0) * static_cast<float>(space) / text.size();
    return l;
}

// The default size is US Letter in points, so tests only pass a size when the page format itself
// matters.
PageContent page(std::vector<Line> lines, float w = 612, float h = 792) {
    PageContent p;
    p.lines = std::move(lines);
    p.width = w;
    p.height = h;
    return p;
}

// Holds the layout and fonts beside the written body, so that a test can compare the decisions
// taken with the XML that came out of them.
struct Exported {
    Fonts fonts;
    Layout layout;
    Body body;
};

// Runs the assembly in its required order: the layout is made from all pages at once, and the body
// is then written from that layout and the fonts. Font 0 has to be Times New Roman, since the runs
// made by `line` refer to it.
Exported export_pages(const std::vector<PageContent>& pages) {
    Exported e;
    e.fonts.names = {"Times New Roman", "Arial"};
    e.layout = Layout::make(pages);
    e.body = write_body(e.layout, e.fonts);
    return e;
}

// The texts of the w:t elements of each w:p of a body.
std::vector<std::string> paragraph_texts(const std::string& xml) {
    // The tag is matched literally with its attribute, so a text element written in another form
    // would not be picked up.
    const std::string open = "<w:t xml:space=\"preserve\">";
    std::vector<std::string> out;
    for (std::size_t at = 0;;) {
        // Searches for both spellings of a paragraph, with content and self-closed. The closing
        // ">" keeps `<w:pPr>` and `<w:pStyle` from matching. A failed search gives npos, the
        // largest value, so the comparison further down still picks the one that was found.
        const std::size_t full = xml.find("<w:p>", at), empty = xml.find("<w:p/>", at);
        if (full == std::string::npos && empty == std::string::npos) break;
        if (empty < full) {
            // An empty paragraph keeps its place in the result as an empty string; the 6 added
            // next is the length of `<w:p/>`.
            out.emplace_back();
            at = empty + 6;
            continue;
        }
        const std::size_t end = xml.find("</w:p>", full);
        std::string joined;
        // Collects text up to the end of this paragraph only. Tabs and drawings leave no trace in
        // the joined text, which is why a paragraph holding just one picture reads as an empty
        // string.
        for (std::size_t t = xml.find(open, full); t < end; t = xml.find(open, t + 1))
            joined += xml.substr(t + open.size(), xml.find("</w:t>", t) - t - open.size());
        out.push_back(joined);
        // Continuing at the closing tag is enough, because `</w:p>` does not contain the opening
        // tag searched for.
        at = end;
    }
    return out;
}

// Steps on by one character after a match, so overlapping matches would count separately.
std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// Each row gives a raw PDF font name, a weight and descriptor flags, then the expected family and
// style. Subset prefixes such as "ABCDEF+" and style suffixes are taken off the name. When the
// name says nothing, as with "F1", the flags decide: 1 leads to Courier New, 2 to Times New Roman,
// 64 sets italic and 262144 sets bold.
TEST(DocxFonts, PdfFontNamesBecomeWordFamilies) {
    struct Case {
        const char* raw;
        // -1 stands for no known weight; of the given ones, 400 leaves a face regular and 700
        // makes it bold even without "Bold" in its name.
        int weight;
        int flags;
        const char* family;
        bool bold, italic;
    } cases[] = {
        {"ABCDEF+TimesNewRomanPS-BoldMT", -1, 0, "Times New Roman", true, false},
        {"ArialMT", 400, 0, "Arial", false, false},
        {"Times-Italic", -1, 0, "Times New Roman", false, true},
        {"SFProText-Regular", -1, 0, "Helvetica Neue", false, false},
        {"Helvetica", -1, 0, "Helvetica", false, false},
        {"ABCDEF+Calibri-BoldItalic", -1, 0, "Calibri", true, true},
        {"Minion-It", -1, 0, "Minion", false, true},
        {"XMLFileSans", 700, 0, "XML File Sans", true, false},
        {"Courier", -1, 0, "Courier New", false, false},
        {"SFMono-Regular", -1, 0, "Menlo", false, false},
        {".SFNSText", -1, 0, "Helvetica Neue", false, false},
        {"GillSansLight", -1, 0, "Gill Sans", false, false},
        {"F1", -1, 1, "Courier New", false, false},
        {"F1", -1, 2 | 64, "Times New Roman", false, true},
        {"F1", -1, 262144, "Arial", true, false},
        {"", -1, 0, "Arial", false, false},
        // A name in a legacy encoding (EUC-KR) is no font Word finds.
        {"Batang\xB9\xD9\xC5\xC1", -1, 2, "Times New Roman", false, false},
    };
    for (const auto& c : cases) {
        // Every case needs its own Fonts, because a raw name is remembered after its first use.
        // "F1" occurs three times with different flags, and a shared object would answer Courier
        // New for all three.
        Fonts fonts;
        const Face face = face_of(c.raw, c.weight, c.flags, fonts);
        EXPECT_EQ(fonts.names.at(face.font), c.family) << c.raw;
        EXPECT_EQ(face.bold, c.bold) << c.raw;
        EXPECT_EQ(face.italic, c.italic) << c.raw;
    }
    // A name is worked out once; a family is stored once.
    Fonts fonts;
    // The first call settles "ArialMT" as regular, so the later weight of 900 is not looked at.
    // "Arial-BoldMT" is a different raw name but the same family, so it gets index 0 again and the
    // list keeps one entry.
    face_of("ArialMT", 400, 0, fonts);
    EXPECT_FALSE(face_of("ArialMT", 900, 0, fonts).bold);
    EXPECT_EQ(face_of("Arial-BoldMT", -1, 0, fonts).font, 0u);
    EXPECT_EQ(fonts.names, std::vector<std::string>{"Arial"});
}

TEST(DocxReading, ListMarkers) {
    // A marker is a bullet or dash, a short number with "." or ")", or a lower-case letter with
    // ")". White space must follow, a no-break space included; only the bullet may stand alone.
    for (const char32_t* yes : {U"1. Item", U"12) Item", U"\u2022 Item", U"\u2022", U"- item", U"a) first", U"\u2013\u00A0x"})
        EXPECT_TRUE(is_list_marker(yes));
    // Near misses that must remain ordinary text: a decimal number, a number of five digits, a
    // negative number, a number with nothing after it and a capital letter.
    for (const char32_t* no : {U"1.5 kg", U"12345. x", U"-5", U"1.", U"A) x", U"Item", U""})
        EXPECT_FALSE(is_list_marker(no));
}

TEST(DocxPackage, EscapingKeepsTextAndDropsWhatXmlCannotHold) {
    EXPECT_EQ(escape(""), "");
    EXPECT_EQ(escape("a<b & 'c'"), "a&lt;b &amp; 'c'");
    // Quotation marks are escaped as well, so the result also fits inside a double-quoted
    // attribute value.
    EXPECT_EQ(escape("\"x\">"), "&quot;x&quot;&gt;");
    // Form feed and escape are control characters that XML 1.0 forbids, so they vanish, while tab,
    // line feed and carriage return stay. The literal is split after \x1b because the following
    // "c" would otherwise be read as another hex digit.
    EXPECT_EQ(escape("a\fb\x1b" "c\td\ne\r"), "abc\td\ne\r");
    // U+FFFE and U+FFFF are well-formed UTF-8 but not allowed in XML and are dropped; their
    // neighbour U+FFFD is allowed and stays.
    EXPECT_EQ(escape("x\xEF\xBF\xBEy\xEF\xBF\xBFz\xEF\xBF\xBD"), "xyz\xEF\xBF\xBD");
    EXPECT_EQ(escape("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
    // Bytes that are no UTF-8 (a legacy encoding, an encoded surrogate, a cut-off
    // sequence, an overlong form) become U+FFFD; the characters beyond the BMP stay.
    const std::string fffd = "\xEF\xBF\xBD";
    // 0xD9 could open a two-byte sequence, but "z" does not continue it. Only the lead byte is
    // replaced, and the "z" must survive.
    EXPECT_EQ(escape("a\xB9\xD9z"), "a" + fffd + fffd + "z");
    // An encoded surrogate costs one replacement per byte, three here, whereas the cut-off
    // sequence in the next check gives a single one for its two bytes.
    EXPECT_EQ(escape("a\xED\xA0\x80z"), "a" + fffd + fffd + fffd + "z");
    EXPECT_EQ(escape("a\xE2\x82"), "a" + fffd);
    // These two bytes are an overlong spelling of "<". Decoding them leniently would put a bare
    // markup character into the XML.
    EXPECT_EQ(escape("\xC0\xBC"), fffd + fffd);
    // The first four bytes are U+1F600 and pass unchanged. The next four would be U+110000, one
    // past the last Unicode code point, so each byte is replaced.
    EXPECT_EQ(escape("\xF0\x9F\x98\x80\xF4\x90\x80\x80"), "\xF0\x9F\x98\x80" + fffd + fffd + fffd + fffd);
}

TEST(DocxPackage, ZipEntriesHaveFixedTimesAndReadBack) {
    Zip zip;
    const std::string xml(5000, 'x');
    zip.add("a.xml", xml, true);
    // The length is passed explicitly because the data starts with a zero byte, at which a plain C
    // string would end.
    zip.add("b.bin", std::string("\x00\x01\xFF", 3), false);
    const Bytes archive = zip.finish();
    const auto entries = tavotest::read_zip(archive);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "a.xml");
    // Method 8 is deflate and 0 is stored, matching the last argument given to `add`.
    EXPECT_EQ(entries[0].method, 8);
    EXPECT_EQ(entries[0].data, xml);
    EXPECT_EQ(entries[1].method, 0);
    EXPECT_EQ(entries[1].data, std::string("\x00\x01\xFF", 3));
    for (const auto& e : entries) {
        EXPECT_EQ(e.time, 0);
        // A ZIP date packs the year since 1980, the month and the day: 0 · 512 + 1 · 32 + 1 = 33
        // is 1 January 1980. With a constant date and time, the same document gives the same bytes
        // on every export.
        EXPECT_EQ(e.date, 33);
    }
    // Deflated raw, without a zlib header: much smaller than the 5000 bytes.
    EXPECT_LT(archive.size(), 300u);

    // More entries than the 16-bit count holds are refused, not written wrapped.
    Zip full;
    for (int i = 0; i < 65535; ++i) full.add("e", "", false);
    // The copy is taken before `finish`, so the same 65535 entries serve both for the largest
    // archive that works and for the one with an entry too many.
    Zip over = full;
    EXPECT_EQ(tavotest::read_zip(full.finish()).size(), 65535u);
    over.add("e", "", false);
    // The refusal comes from `finish`; adding the entry past the limit raises no error by itself.
    EXPECT_EQ(tavotest::error_of([&] { over.finish(); }), "invalid input: the document is too large for a Word file");
}

TEST(DocxAssembly, LinesBecomeParagraphsAndLargeShortOnesHeadings) {
    // Lines within a paragraph are 14 points apart, and the list item and the last line each
    // follow a step of 28. "para-" and "graph" join without a space and keep the hyphen, since it
    // may belong to the word; "and" and "ends." get a space between them.
    const auto e = export_pages({page({
        line("Results", 72, 160, 90, 24, true),
        line("The first line of a long para-", 72, 540, 130),
        line("graph goes on here and", 72, 540, 144),
        line("ends.", 72, 100, 158),
        line("1. A list item", 90, 300, 186),
        line("A new paragraph after a gap.", 72, 400, 214),
    })});
    EXPECT_EQ(e.layout.body_half_points, 24u);
    // Heading sizes are listed in half-points, so the 24-point title appears as 48 and, being
    // first in the list, becomes Heading1.
    EXPECT_EQ(e.layout.headings, std::vector<std::uint32_t>{48});
    EXPECT_EQ(paragraph_texts(e.body.xml),
              (std::vector<std::string>{"Results", "The first line of a long para-graph goes on here and ends.",
                                        "1. A list item", "A new paragraph after a gap."}));
    EXPECT_EQ(count_of(e.body.xml, "<w:pStyle w:val=\"Heading1\"/>"), 1u);
    EXPECT_EQ(count_of(e.body.xml, "<w:b/><w:bCs/>"), 1u);
    // Every run names its font and its size.
    EXPECT_EQ(count_of(e.body.xml, "<w:rFonts w:ascii=\"Times New Roman\" w:hAnsi=\"Times New Roman\" "
                                   "w:eastAsia=\"Times New Roman\" w:cs=\"Times New Roman\"/>"),
              4u);
    // Five body lines give only three runs of this size, because the three lines of the long
    // paragraph share one style and are merged.
    EXPECT_EQ(count_of(e.body.xml, "<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/>"), 3u);
    EXPECT_EQ(count_of(e.body.xml, "w:color"), 0u);

    // Four lines of a large size are never a heading; so there is none.
    const auto tall = export_pages({page({line("A", 72, 200, 100, 30), line("B", 72, 200, 130, 30),
                                          line("C", 72, 200, 160, 30), line("D", 72, 200, 190, 30),
                                          line("body text here", 72, 300, 240), line("more body", 72, 300, 254)})});
    EXPECT_TRUE(tall.layout.headings.empty());
}

TEST(DocxAssembly, RunsCarryColourTabsAndLineJoins) {
    Line tabbed = line("Name\tValue", 72, 300, 100);
    tabbed.runs[0].style.color = std::array<std::uint8_t, 3>{255, 0, 16};
    Line next = line("next", 72, 120, 114);
    // Both lines need the same colour for the join to show: with different styles they could not
    // share one text element.
    next.runs[0].style.color = tabbed.runs[0].style.color;
    const auto e = export_pages({page({tabbed, next})});
    // The colour is written as six upper-case hex digits, 255, 0, 16 becoming FF0010, and comes
    // before the size because the Word schema fixes the order of run properties.
    EXPECT_NE(e.body.xml.find("<w:color w:val=\"FF0010\"/><w:sz w:val=\"24\"/>"), std::string::npos);
    // A tab becomes an element of its own between two text elements, while the end of the line
    // turns into an ordinary space inside the text.
    EXPECT_NE(e.body.xml.find("<w:t xml:space=\"preserve\">Name</w:t><w:tab/><w:t xml:space=\"preserve\">Value "
                              "next</w:t>"),
              std::string::npos);
}

TEST(DocxAssembly, PagesOfOneSizeShareASection) {
    // Two upright pages, one turned on its side and one small empty page: the size changes twice,
    // hence three sections.
    const auto e = export_pages({page({line("one", 72, 200, 100)}), page({line("two", 72, 200, 100)}),
                                 page({line("three", 72, 200, 100)}, 792, 612), page({}, 200, 100)});
    ASSERT_EQ(e.layout.sections.size(), 3u);
    const std::string& x = e.body.xml;
    // The second page starts on a new page of the first section, which it ends.
    const auto two = x.find(">two<");
    const auto first_break = x.find("<w:pageBreakBefore/>");
    const auto first_section = x.find("<w:sectPr>");
    // The break belongs to the properties of the second page's paragraph and therefore comes
    // before its text. Were it missing, the search would give npos and this comparison would fail.
    EXPECT_LT(first_break, two);
    // Word keeps the settings of a section in the properties of its last paragraph, so they too
    // precede the text "two".
    EXPECT_LT(first_section, two);
    EXPECT_GT(first_section, first_break);
    // Page sizes are written in twentieths of a point: 792 · 20 = 15840 and 612 · 20 = 12240. The
    // wider side being the width makes it landscape.
    EXPECT_NE(x.find("<w:pgSz w:w=\"15840\" w:h=\"12240\" w:orient=\"landscape\"/>"), std::string::npos);
    // An empty page is an empty paragraph; its section's margins are 0.3 of its smaller side.
    EXPECT_NE(x.find("<w:p/>"), std::string::npos);
    // The last section is described at the very end of the body instead of in a paragraph. Its
    // margin is 0.3 · 100 = 30 points, or 600 twentieths.
    EXPECT_TRUE(x.ends_with("<w:sectPr><w:pgSz w:w=\"4000\" w:h=\"2000\" w:orient=\"landscape\"/><w:pgMar w:top=\"600\" "
                            "w:right=\"600\" w:bottom=\"600\" w:left=\"600\" w:header=\"0\" w:footer=\"0\" "
                            "w:gutter=\"0\"/></w:sectPr>"));
    EXPECT_EQ(count_of(x, "<w:sectPr>"), 3u);
}

TEST(DocxAssembly, PicturesSideBySideFormOneRow) {
    PageContent p = page({line("Above the pictures", 72, 300, 100), line("Below them", 72, 300, 400)});
    // Each picture is x0, y0, x1, y1 and a media index. The first two overlap in height and form a
    // row, although listed right to left; the third stands alone below the text. The left one is
    // 200 × 90 points, which at 12700 EMU per point gives the extent 2540000 × 1143000.
    p.pictures = {{320, 200, 520, 300, 1}, {72, 210, 272, 300, 0}, {72, 420, 172, 470, 1}};
    const auto e = export_pages({p});
    // Lists the media in the order drawn, left to right within the row, and repeats an index when
    // a picture is used again.
    EXPECT_EQ(e.body.pictures, (std::vector<std::uint32_t>{0, 1, 1}));
    // The single space is the row, where it separates the two pictures; the lone last picture has
    // no text at all.
    EXPECT_EQ(paragraph_texts(e.body.xml), (std::vector<std::string>{"Above the pictures", " ", "Below them", ""}));
    EXPECT_NE(e.body.xml.find("<wp:docPr id=\"2\" name=\"Picture 2\"/>"), std::string::npos);
    // Relationship names count from one, so media index 1 is rIdImage2. The package has to use the
    // same numbering, or Word would not find the picture.
    EXPECT_NE(e.body.xml.find("<a:blip r:embed=\"rIdImage2\"/>"), std::string::npos);
    // 200 × 90 points, not enlarged.
    EXPECT_NE(e.body.xml.find("<wp:extent cx=\"2540000\" cy=\"1143000\"/>"), std::string::npos);
}

TEST(DocxPackage, PartsComeInTheirOrderWithOnlyTheMediaUsed) {
    Fonts fonts;
    Media media;
    media.add({{1, 2, 3}, true});
    media.add({{4, 5}, false});
    EXPECT_EQ(media.add({{4, 5}, true}), 1u);  // the same bytes are stored once
    // Names medium 1 twice and medium 0 not at all. The package must therefore hold one picture,
    // and that picture keeps its number: index 1 stays image2 even though image1 is left out.
    Body body{"<w:p/>", {1, 1}};
    const Bytes docx = package({body, fonts, 0, 24, 2, media});
    const auto entries = tavotest::read_zip(docx);
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/document.xml",
                                               "word/_rels/document.xml.rels", "word/styles.xml", "word/settings.xml",
                                               "word/media/image2.png"}));
    EXPECT_EQ(entries.back().method, 0);
    // The second `add` of these bytes carried another flag, yet the entry keeps the form of the
    // first one and remains a .png.
    EXPECT_EQ(entries.back().data, std::string("\x04\x05", 2));
    const std::string rels = entries[3].data;
    // One relationship each for styles, settings and the picture; a second use of the picture adds
    // none.
    EXPECT_EQ(count_of(rels, "<Relationship "), 3u);
    EXPECT_NE(rels.find("<Relationship Id=\"rIdImage2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                        "relationships/image\" Target=\"media/image2.png\"/>"),
              std::string::npos);
    const std::string styles = entries[4].data;
    // No font was ever registered in `fonts`, so the default style falls back to Arial.
    EXPECT_NE(styles.find("w:ascii=\"Arial\""), std::string::npos);
    EXPECT_NE(styles.find("<w:sz w:val=\"24\"/>"), std::string::npos);
    EXPECT_NE(styles.find("w:styleId=\"Heading2\""), std::string::npos);
    // The package was asked for two heading levels, so Heading2 is the last one defined.
    EXPECT_EQ(styles.find("w:styleId=\"Heading3\""), std::string::npos);
    EXPECT_TRUE(entries[2].data.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document "));
    EXPECT_TRUE(entries[2].data.ends_with("<w:body><w:p/></w:body></w:document>"));

    // Without pictures: exactly six entries.
    EXPECT_EQ(tavotest::read_zip(package({Body{"<w:p/>", {}}, fonts, 0, 24, 0, media})).size(), 6u);
}

// In numbers: the first line ends at 180 and the next one's first word is about 34 wide, so it
// would need some 214. If the column reaches only 200, the line was full and the paragraph goes
// on; if it reaches 540, the line was ended on purpose.
TEST(DocxAssembly, AColumnReachesAsFarAsTheFurthestLineStartingNearIt) {
    // A short line whose next line's first word would have fitted after it ends its
    // paragraph; how far it could have run is the furthest right edge of the lines
    // starting within 1.5 sizes (18 points) of it, wherever on the page they are.
    struct Case {
        const char* name;
        float far_x0;  // where a wide line further down starts
        std::vector<std::string> paragraphs;
    };
    // Starts from 54 to 90 count as near 72, both ends included, so 90 still widens the column and
    // 90.5 no longer does.
    const Case cases[] = {
        {"none near", 300, {"A short line here next words here", "Wide line far below the others"}},
        {"near", 80, {"A short line here", "next words here", "Wide line far below the others"}},
        {"at the reach", 90, {"A short line here", "next words here", "Wide line far below the others"}},
        {"past the reach", 90.5f, {"A short line here next words here", "Wide line far below the others"}},
        {"before it", 54, {"A short line here", "next words here", "Wide line far below the others"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The wide line lies at baseline 400, too far down to join the others, so its starting
        // point can change the result only through the reach of the column.
        const auto e =
            export_pages({page({line("A short line here", 72, 180, 100), line("next words here", 72, 200, 114),
                                line("Wide line far below the others", c.far_x0, 540, 400)})});
        EXPECT_EQ(paragraph_texts(e.body.xml), c.paragraphs);
    }
}
