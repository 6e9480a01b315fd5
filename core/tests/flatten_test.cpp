#include "flatten.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>

#include <array>

#include "pages.hpp"
#include "support/annotation_fixtures.hpp"
#include "support/damaged_fixtures.hpp"
#include "support/errors.hpp"
#include "support/form_fixtures.hpp"
#include "support/load_count.hpp"
#include "support/page_pixels.hpp"
#include "support/page_probe.hpp"
#include "support/pdf_fixtures.hpp"

using namespace tavocore;
using flatten::FlattenScope;
using tavotest::FormDoc;

namespace {

// An appearance stream with a box (and more dictionary entries, PDF syntax).
QPDFObjectHandle appearance(FormDoc& doc, const std::string& dict = "<< /BBox [0 0 100 20] >>",
                            const std::string& content = "0 0 1 rg 0 0 100 20 re f") {
    auto stream = doc.pdf().makeIndirectObject(QPDFObjectHandle::newStream(&doc.pdf(), content));
    stream.replaceDict(QPDFObjectHandle::parse(&doc.pdf(), dict));
    return stream;
}

// An annotation of the subtype on page 0 with this appearance and extra entries.
QPDFObjectHandle annotation(FormDoc& doc, const std::string& subtype, QPDFObjectHandle ap,
                            const std::string& extra = "", const std::string& rect = "[100 100 200 120]") {
    return doc.show(doc.make("<< /Type /Annot /Subtype /" + subtype + " /Rect " + rect + " /AP << /N " +
                             FormDoc::ref(ap) + " >> " + extra + " >>"));
}

std::string data_of(QPDFObjectHandle stream) {
    auto buffer = stream.getStreamData(qpdf_dl_generalized);
    return {reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize()};
}

// What flattening left on page 0: its annotation subtypes and its last content stream.
struct Flat {
    tavotest::Reopened doc;
    QPDFObjectHandle page() { return doc.page(0); }
    std::vector<std::string> annots() {
        std::vector<std::string> out;
        auto a = page().getKey("/Annots");
        if (a.isArray())
            for (auto item : a.aitems()) out.push_back(item.getKey("/Subtype").getName());
        return out;
    }
    std::string drawing() {
        auto c = page().getKey("/Contents");
        return c.isArray() && c.getArrayNItems() > 0 ? data_of(c.getArrayItem(c.getArrayNItems() - 1)) : "";
    }
};

Flat flat(FormDoc& doc, FlattenScope scope = FlattenScope::everything) {
    return {tavotest::reopen(flatten::flatten(doc.bytes(), scope))};
}

}  // namespace

TEST(Flatten, NumbersAndNames) {
    struct Case {
        float value;
        const char* text;
    } cases[] = {{1, "1"}, {0.5f, "0.5"}, {2.0f / 3, "0.6667"}, {-0.00001f, "-0"}, {-0.0f, "-0"}, {60, "60"}};
    for (const auto& c : cases) EXPECT_EQ(flatten::n(c.value), c.text) << c.value;
    int counter = 0;
    const std::set<std::string> used{"TavoFlat0", "TavoFlat2"};
    EXPECT_EQ(flatten::fresh_name(counter, used, "TavoFlat"), "TavoFlat1");
    EXPECT_EQ(flatten::fresh_name(counter, used, "TavoFlatGS"), "TavoFlatGS2");
    EXPECT_EQ(flatten::fresh_name(counter, used, "TavoFlat"), "TavoFlat3");
}

TEST(Flatten, Placements) {
    FormDoc doc;
    struct Case {
        const char* rect;
        const char* dict;
        std::optional<std::string> cm;
    } cases[] = {
        // A turned appearance: the mapped box spans x -50 … 0 and y 0 … 100.
        {"[10 10 60 110]", "<< /BBox [0 0 100 50] /Matrix [0 1 -1 0 0 0] >>", "1 0 0 1 60 10"},
        {"[60 110 10 10]", "<< /BBox [0 0 100 50] /Matrix [0 1 -1 0 0 0] >>", "1 0 0 1 60 10"},
        {"[0 0 50 10]", "<< /BBox [0 0 100 20] /Matrix [1 0 0 1] >>", "0.5 0 0 0.5 0 0"},
        {"[0 0 0 10]", "<< /BBox [10 0 110 20] >>", "0 0 0 0.5 0 0"},
        {"[0 0 50 10]", "<< /BBox [0 0 100 0] >>", std::nullopt},
        {"[0 0 50 10]", "<< /BBox [0 0 100] >>", std::nullopt},
        {"[0 0 50 /x 10]", "<< /BBox [0 0 100 20] >>", "0.5 0 0 0.5 0 0"},
        {"[0 0 50]", "<< /BBox [0 0 100 20] >>", std::nullopt},
        // A scale that overflows is not drawn.
        {"[0 0 100 100]", "<< /BBox [0 0 0.0000000000000000000000000000000000000001 1] >>", std::nullopt},
    };
    for (const auto& c : cases) {
        auto annot = QPDFObjectHandle::parse(std::string("<< /Rect ") + c.rect + " >>");
        auto placed = flatten::placement(annot, appearance(doc, c.dict));
        ASSERT_EQ(placed.has_value(), c.cm.has_value()) << c.rect << " " << c.dict;
        if (placed)
            EXPECT_EQ(flatten::n(placed->sx) + " 0 0 " + flatten::n(placed->sy) + " " + flatten::n(placed->tx) + " " +
                          flatten::n(placed->ty),
                      *c.cm);
    }
}

TEST(Flatten, FieldsGetTheirAppearancesDrawnFirst) {
    FormDoc doc;
    doc.text_field("name", "[100 700 300 720]", "/V (Ada Lovelace) /DA (/Helv 12 Tf 0 g)");
    doc.text_field("empty", "[100 650 300 670]");
    // An appearance that is already there is kept, even though the value differs.
    auto kept = appearance(doc, "<< /BBox [0 0 200 20] >>", "BT /Helv 12 Tf (Kept) Tj ET");
    doc.text_field("kept", "[100 600 300 620]", "/V (Other) /AP << /N " + FormDoc::ref(kept) + " >>");
    const auto before = doc.bytes();
    for (auto scope : {FlattenScope::form_fields, FlattenScope::everything}) {
        Flat f = flat(doc, scope);
        EXPECT_TRUE(f.annots().empty());
        EXPECT_FALSE(f.doc.pdf->getRoot().hasKey("/AcroForm"));
        EXPECT_EQ(f.drawing(), "Q\nq 1 0 0 1 100 700 cm /TavoFlat0 Do Q\nq 1 0 0 1 100 600 cm /TavoFlat1 Do Q\n");
        auto drawn = f.page().getKey("/Resources").getKey("/XObject");
        EXPECT_NE(data_of(drawn.getKey("/TavoFlat0")).find("Ada Lovelace"), std::string::npos);
        EXPECT_EQ(data_of(drawn.getKey("/TavoFlat1")), "BT /Helv 12 Tf (Kept) Tj ET");
        EXPECT_EQ(drawn.getKey("/TavoFlat1").getDict().getKey("/Subtype").getName(), "/Form");
    }
    // The value is now page text.
    const auto texts = page_texts(flatten::flatten(before, FlattenScope::form_fields), {0});
    EXPECT_NE(texts.at(0).find("Ada Lovelace"), std::string::npos);
}

TEST(Flatten, WhatEachScopeSelects) {
    FormDoc doc;
    auto ap = appearance(doc);
    auto highlight = annotation(doc, "Highlight", ap);
    doc.show(doc.make("<< /Type /Annot /Subtype /Popup /Rect [0 0 10 10] /Parent " + FormDoc::ref(highlight) + " >>"));
    doc.show(doc.make("<< /Type /Annot /Subtype /Popup /Rect [0 0 10 10] >>"));
    annotation(doc, "Link", ap);
    annotation(doc, "Widget", ap, "/F 2");  // hidden: leaves undrawn
    annotation(doc, "Widget", ap, "/F 32");
    annotation(doc, "Widget", ap, "/F 0");
    // A direct dictionary in Annots is never selected.
    doc.page(0).getKey("/Annots").appendItem(QPDFObjectHandle::parse("<< /Subtype /Square /Rect [0 0 5 5] >>"));
    // A Subtype given by reference counts as none.
    annotation(doc, "Text", ap).replaceKey("/Subtype", doc.pdf().makeIndirectObject(QPDFObjectHandle::newName("/Text")));

    Flat fields = flat(doc, FlattenScope::form_fields);
    EXPECT_EQ(fields.annots(), (std::vector<std::string>{"/Highlight", "/Popup", "/Popup", "/Link", "/Square", "/Text"}));
    EXPECT_EQ(fields.drawing(), "Q\nq 1 0 0 1 100 100 cm /TavoFlat0 Do Q\n");

    Flat all = flat(doc, FlattenScope::everything);
    EXPECT_EQ(all.annots(), (std::vector<std::string>{"/Popup", "/Link", "/Square"}));
    EXPECT_EQ(all.drawing(),
              "Q\nq 1 0 0 1 100 100 cm /TavoFlat0 Do Q\nq 1 0 0 1 100 100 cm /TavoFlat1 Do Q\n"
              "q 1 0 0 1 100 100 cm /TavoFlat2 Do Q\n");
    // Two annotations sharing one appearance get two names for the one stream.
    auto xobjects = all.page().getKey("/Resources").getKey("/XObject");
    EXPECT_EQ(xobjects.getKey("/TavoFlat0").getObjGen(), xobjects.getKey("/TavoFlat1").getObjGen());
}

TEST(Flatten, CheckBoxStatesAndOpacity) {
    FormDoc doc;
    doc.checkbox("agree");  // AS Off: the Off appearance is drawn
    doc.checkbox("other").replaceKey("/AS", QPDFObjectHandle::newName("/Maybe"));
    auto ap = appearance(doc);
    annotation(doc, "Square", ap, "/CA 0.5");
    annotation(doc, "Square", ap);
    annotation(doc, "Square", ap, "/CA -0.2");
    annotation(doc, "Square", ap, "/CA /Half");
    annotation(doc, "Square", ap, "/CA 3");
    // An annotation's own /CA is not applied on top of its appearance: readers draw
    // appearances without it, and the page keeps the look it had.
    Flat f = flat(doc);
    EXPECT_TRUE(f.annots().empty());
    EXPECT_EQ(f.drawing(),
              "Q\nq 1 0 0 1 100 600 cm /TavoFlat0 Do Q\n"
              "q 1 0 0 1 100 100 cm /TavoFlat1 Do Q\n"
              "q 1 0 0 1 100 100 cm /TavoFlat2 Do Q\n"
              "q 1 0 0 1 100 100 cm /TavoFlat3 Do Q\n"
              "q 1 0 0 1 100 100 cm /TavoFlat4 Do Q\n"
              "q 1 0 0 1 100 100 cm /TavoFlat5 Do Q\n");
    EXPECT_FALSE(f.page().getKey("/Resources").hasKey("/ExtGState"));
    EXPECT_EQ(data_of(f.page().getKey("/Resources").getKey("/XObject").getKey("/TavoFlat0")), "");
}

TEST(Flatten, AppearancesLookTheSameFlattened) {
    // Readers draw an appearance stream without the annotation's /CA: one that fades
    // itself shows at its own opacity, an opaque one opaque, and so does the flat page.
    struct Case {
        const char* resources;
        const char* content;
        int green;
    } cases[] = {
        {"<< /ExtGState << /H << /ca 0.5 >> >> >>", "/H gs 1 0 0 rg 0 0 100 20 re f", 128},
        {"<< >>", "1 0 0 rg 0 0 100 20 re f", 0},
    };
    for (const auto& c : cases) {
        FormDoc doc;
        auto ap = appearance(doc, std::string("<< /BBox [0 0 100 20] /Resources ") + c.resources + " >>", c.content);
        annotation(doc, "Square", ap, "/CA 0.5");
        const auto before = doc.bytes();
        const auto after = flatten::flatten(before, FlattenScope::everything);
        for (const auto& bytes : {before, after}) {
            const auto page = tavotest::render_page(bytes);
            const auto* p = &page.rgba[(std::size_t(792 - 110) * page.width + 150) * 4];
            EXPECT_EQ(p[0], 255) << c.content;
            EXPECT_NEAR(p[1], c.green, 2) << c.content;
        }
    }
}

TEST(Flatten, PageContentAndResources) {
    // Inherited resources, an existing TavoFlat0, and Contents as one stream reference.
    FormDoc doc;
    auto used = appearance(doc);
    auto root = doc.pdf().getRoot().getKey("/Pages");
    root.replaceKey("/Resources", QPDFObjectHandle::parse(&doc.pdf(), "<< /XObject << /TavoFlat0 " +
                                                                          FormDoc::ref(used) + " >> >>"));
    annotation(doc, "Square", appearance(doc));
    Flat f = flat(doc);
    auto contents = f.page().getKey("/Contents");
    ASSERT_EQ(contents.getArrayNItems(), 3);
    EXPECT_EQ(data_of(contents.getArrayItem(0)), "q\n");
    EXPECT_EQ(data_of(contents.getArrayItem(1)), "");
    EXPECT_EQ(f.drawing(), "Q\nq 1 0 0 1 100 100 cm /TavoFlat1 Do Q\n");
    auto xobjects = f.page().getKey("/Resources").getKey("/XObject");
    EXPECT_TRUE(xobjects.hasKey("/TavoFlat0"));
    EXPECT_TRUE(xobjects.hasKey("/TavoFlat1"));
    EXPECT_FALSE(f.doc.pdf->getRoot().getKey("/Pages").getKey("/Resources").getKey("/XObject").hasKey("/TavoFlat1"));

    // Without Contents the page holds just the two new streams; flattening again
    // finds nothing more to do.
    FormDoc bare;
    bare.page(0).removeKey("/Contents");
    annotation(bare, "Square", appearance(bare));
    const Bytes once = flatten::flatten(bare.bytes(), FlattenScope::everything);
    Flat g{tavotest::reopen(once)};
    ASSERT_EQ(g.page().getKey("/Contents").getArrayNItems(), 2);
    const Flat twice{tavotest::reopen(flatten::flatten(once, FlattenScope::everything))};
    EXPECT_EQ(const_cast<Flat&>(twice).page().getKey("/Contents").getArrayNItems(), 2);
}

TEST(Flatten, DocumentsWithoutAnnotationsAndRefusals) {
    const Bytes plain = tavotest::make_text_pdf({"A", "B"});
    const Bytes flat_plain = flatten::flatten(plain, FlattenScope::everything);
    EXPECT_EQ(tavotest::page_markers(flat_plain), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(tavotest::error_of([] { flatten::flatten(Bytes{'x'}, FlattenScope::form_fields); }).rfind("PDF error: qpdf: ", 0),
              0u);
}

TEST(Flatten, MarksWithoutAppearancesAreDrawnOrKept) {
    // Made by another program without appearance streams: readers draw them from their
    // entries, so flattening draws them too, or keeps those it can't draw.
    FormDoc doc;
    struct Mark {
        const char* entries;
        tavocore::geometry::Rect area;
        bool drawn_by_pdfium;
    } marks[] = {
        {"/Subtype /Highlight /Rect [100 700 300 720] /QuadPoints [100 720 300 720 100 700 300 700] /C [1 1 0]",
         {100, 700, 200, 20}, true},
        {"/Subtype /Text /Rect [100 600 124 624] /C [1 0.5 0] /CA 0.5", {100, 600, 24, 24}, true},
        {"/Subtype /Square /Rect [100 500 200 560] /C [0 0 1] /IC [0 1 0] /BS << /W 3 >>", {100, 500, 100, 60}, true},
        {"/Subtype /Ink /Rect [95 395 305 425] /InkList [[100 400 200 420 300 400]] /C [1 0 0]", {95, 395, 210, 30},
         true},
        {"/Subtype /Line /Rect [95 445 305 475] /L [100 450 300 470] /C [0 0 0] /BS << /W 2 >>", {95, 445, 210, 30},
         false},
    };
    for (const auto& m : marks) doc.show(doc.make(std::string("<< /Type /Annot ") + m.entries + " >>"));
    // One no writer draws, and a hidden one that shows nothing.
    doc.show(doc.make("<< /Type /Annot /Subtype /Polygon /Rect [400 100 500 200] /Vertices [400 100 500 100 450 200] "
                      "/C [1 0 0] >>"));
    doc.show(doc.make("<< /Type /Annot /Subtype /Square /Rect [400 300 500 400] /C [1 0 0] /F 2 >>"));
    const auto before_bytes = doc.bytes();
    const auto before = tavotest::render_page(before_bytes);
    const auto flattened = flatten::flatten(before_bytes, FlattenScope::everything);
    Flat f{tavotest::reopen(flattened)};
    EXPECT_EQ(f.annots(), (std::vector<std::string>{"/Polygon"}));
    const auto after = tavotest::render_page(flattened);
    for (const auto& m : marks) {
        if (m.drawn_by_pdfium) EXPECT_GT(tavotest::inked_pixels(before, 1, m.area, 792), 20u) << m.entries;
        EXPECT_GT(tavotest::inked_pixels(after, 1, m.area, 792), 20u) << m.entries;
    }
    // The flattened marks keep their colours and opacity: a yellow highlight, a half
    // faded orange note.
    auto pixel = [&](int x, int y) {
        const auto* p = &after.rgba[(std::size_t(792 - y) * after.width + std::size_t(x)) * 4];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(pixel(200, 710), (std::array<int, 3>{255, 255, 0}));
    const auto note = pixel(104, 620);
    EXPECT_EQ(note[0], 255);
    EXPECT_NEAR(note[1], 191, 3);
    EXPECT_NEAR(note[2], 128, 3);
}

TEST(Flatten, ReadsTheDocumentOnceUnlessItDrawsMissingAppearances) {
    // Appearances drawn first are saved and read again; without any to draw, the
    // document read first is flattened as it is.
    FormDoc drawn;
    annotation(drawn, "Square", appearance(drawn));
    EXPECT_EQ(tavotest::documents_loaded([&] { flatten::flatten(drawn.bytes(), FlattenScope::everything); }), 1u);
    FormDoc missing;
    missing.text_field("name", "[100 700 300 720]", "/V (Ann)");
    EXPECT_EQ(tavotest::documents_loaded([&] { flatten::flatten(missing.bytes(), FlattenScope::everything); }), 2u);
    EXPECT_EQ(page_texts(flatten::flatten(missing.bytes(), FlattenScope::everything), {0}),
              std::vector<std::string>{"Ann"});
    // Objects no page uses stay unread: reading all of these would be more faults than
    // recovery allows.
    Bytes flattened;
    ASSERT_EQ(tavotest::error_of([&] {
                  flattened = flatten::flatten(tavotest::unused_broken_streams_pdf(1200), FlattenScope::everything);
              }),
              "no error");
    EXPECT_FALSE(tavotest::reopen(flattened).page(0).hasKey("/Annots"));
}
