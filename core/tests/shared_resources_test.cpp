// Pages copied out of a document whose pages share resources: each part, and the
// pages a deletion keeps, hold what they draw with of them and draw as before.
#include "pages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "support/damaged_fixtures.hpp"
#include "support/objmodel_fixtures.hpp"
#include "support/page_pixels.hpp"
#include "support/page_probe.hpp"
#include "support/pdf_fixtures.hpp"

using namespace tavocore;
using tavotest::page_markers;
using testing::ElementsAre;

namespace {

// Eight pages sharing resources, each drawing with some of them: page 1 its picture
// through a soft mask whose group draws another, page 2 its own font, page 3 its
// picture through a form without resources of its own, page 4 its picture through an
// annotation's appearance likewise; pages 5 to 8 text alone, but what `fifth` says.
// `sharing`: how the pages share them.
enum class Sharing { one_object, lent_by_the_tree, dictionaries_in_them };
enum class Fifth { text, type3, unreadable };
Bytes pages_sharing_resources(Sharing sharing, Fifth fifth = Fifth::text) {
    QPDF q;
    q.emptyPDF();
    auto picture = [&](int shade) {
        auto image = QPDFObjectHandle::newStream(&q, std::string(3, static_cast<char>(shade)));
        image.replaceDict(QPDFObjectHandle::parse(
            "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>"));
        return image;
    };
    auto drawing = [&](const std::string& content, const char* dict) {
        auto stream = QPDFObjectHandle::newStream(&q, content);
        stream.replaceDict(QPDFObjectHandle::parse(dict));
        return stream;
    };
    auto fonts =
        q.makeIndirectObject(QPDFObjectHandle::parse("<< /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
                                                     " /F2 << /Type /Font /Subtype /Type1 /BaseFont /Courier >> >>"));
    auto type3 = q.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
        "/FirstChar 97 /LastChar 97 /Widths [1000] /Encoding << /Differences [97 /a] >> /CharProcs << >> >>"));
    type3.getKey("/CharProcs").replaceKey("/a", QPDFObjectHandle::newStream(&q, "1000 0 0 0 1000 1000 d1 /Im5 Do"));
    fonts.replaceKey("/T3", type3);
    auto pictures = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
    for (int i = 1; i <= 6; ++i) pictures.replaceKey("/Im" + std::to_string(i), picture(40 * i));
    pictures.replaceKey(
        "/Fm1", drawing("q 100 0 0 100 0 0 cm /Im3 Do Q", "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] >>"));
    auto group = drawing("q 612 0 0 792 0 0 cm /Im6 Do Q",
                         "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency /CS "
                         "/DeviceRGB >> >>");
    auto states = QPDFObjectHandle::parse("<< /GS1 << /Type /ExtGState /SMask << /S /Luminosity >> >> >>");
    states.getKey("/GS1").getKey("/SMask").replaceKey("/G", group);
    auto resources = [&] {
        auto made = QPDFObjectHandle::parse("<< /ProcSet [/PDF /Text /ImageC] >>");
        made.replaceKey("/Font", fonts);
        made.replaceKey("/XObject", pictures);
        made.replaceKey("/ExtGState", states);
        return made;
    };
    auto shared = q.makeIndirectObject(resources());
    const std::vector<std::string> contents = {
        "/GS1 gs q 100 0 0 100 100 100 cm /Im1 Do Q",
        "q 100 0 0 100 100 100 cm /Im2 Do Q BT /F2 12 Tf 72 650 Td (b) Tj ET",
        "q 1 0 0 1 100 100 cm /Fm1 Do Q",
        "",
        fifth == Fifth::type3 ? "BT /T3 12 Tf 72 600 Td (a) Tj ET" : "",
        "",
        "",
        "",
    };
    QPDFPageDocumentHelper pages(q);
    for (std::size_t i = 0; i < contents.size(); ++i) {
        auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
        if (sharing == Sharing::one_object) page.replaceKey("/Resources", shared);
        if (sharing == Sharing::dictionaries_in_them) page.replaceKey("/Resources", resources());
        const std::string marker(1, static_cast<char>('A' + i));
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(
                                         &q, "BT /F1 24 Tf 72 700 Td (" + marker + ") Tj ET " + contents[i]));
        pages.addPage(QPDFPageObjectHelper(q.makeIndirectObject(page)), false);
    }
    auto stamp = q.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Stamp /Rect [300 300 400 400] /AP << >> >>"));
    stamp.getKey("/AP").replaceKey(
        "/N", drawing("q 100 0 0 100 0 0 cm /Im4 Do Q", "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] >>"));
    auto made = q.getAllPages();
    made.at(3).replaceKey("/Annots", QPDFObjectHandle::newArray({stamp}));
    if (fifth == Fifth::unreadable)
        made.at(4)
            .getKey("/Contents")
            .replaceStreamData(tavotest::damaged_flate_data(), QPDFObjectHandle::newName("/FlateDecode"),
                               QPDFObjectHandle::newNull());
    if (sharing == Sharing::lent_by_the_tree) q.getRoot().getKey("/Pages").replaceKey("/Resources", resources());
    return tavotest::written(q);
}

// What a page draws with by name: fonts, and pictures and forms.
struct Drawn {
    std::set<std::string> fonts, pictures;
    bool operator==(const Drawn&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Drawn& drawn) {
    for (const auto* names : {&drawn.fonts, &drawn.pictures}) {
        out << "[";
        for (const auto& name : *names) out << " " << name;
        out << " ] ";
    }
    return out;
}
Drawn drawn_with(QPDFObjectHandle page) {
    auto resources = QPDFPageObjectHelper(page).getAttribute("/Resources", false);
    auto names = [&](const char* kind) {
        auto entries = resources.getKey(kind);
        return entries.isDictionary() ? entries.getKeys() : std::set<std::string>{};
    };
    return {names("/Font"), names("/XObject")};
}

}  // namespace

// Pages sharing resources: a part holds only what its pages draw with of them, named
// by their contents, a form or an annotation's appearance without resources of their
// own, or a soft mask's group; and it draws as the source did. Where a page's
// contents can't be read, or a Type 3 font drawing with the page's resources is
// shown, its part holds them whole.
TEST(SplitAndExtract, PartsHoldOnlyWhatTheirPagesDrawWithOfResourcesTheyShare) {
    // By page, alone in its part.
    const std::vector<Drawn> alone = {
        {{"/F1"}, {"/Im1", "/Im6"}},
        {{"/F1", "/F2"}, {"/Im2"}},
        {{"/F1"}, {"/Fm1", "/Im3"}},
        {{"/F1"}, {"/Im4"}},
        {{"/F1"}, {}},
        {{"/F1"}, {}},
        {{"/F1"}, {}},
        {{"/F1"}, {}},
    };
    const Drawn whole{{"/F1", "/F2", "/T3"}, {"/Fm1", "/Im1", "/Im2", "/Im3", "/Im4", "/Im5", "/Im6"}};
    struct Case {
        const char* name;
        Sharing sharing;
        Fifth fifth = Fifth::text;
        bool locked = false;
    };
    const Case cases[] = {
        {"one dictionary", Sharing::one_object},
        {"one dictionary, protected", Sharing::one_object, Fifth::text, true},
        {"lent by the tree", Sharing::lent_by_the_tree},
        {"dictionaries in them", Sharing::dictionaries_in_them},
        {"a Type 3 font shown", Sharing::one_object, Fifth::type3},
        {"contents that can't be read", Sharing::one_object, Fifth::unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = pages_sharing_resources(c.sharing, c.fifth);
        if (c.locked) source = tavotest::qpdf_encrypt(source, tavotest::Legacy::Aes256, "", "owner");
        // A page of the part draws with what the pages drawing with its dictionary
        // draw with, or with all of it; a part of every page holds all of it.
        auto expected = [&](const std::vector<int>& part, int page) {
            if (part.size() == alone.size()) return whole;
            Drawn out;
            for (int each : c.sharing == Sharing::dictionaries_in_them ? std::vector{page} : part) {
                if (each == 4 && c.fifth != Fifth::text) return whole;
                out.fonts.insert(alone[each].fonts.begin(), alone[each].fonts.end());
                out.pictures.insert(alone[each].pictures.begin(), alone[each].pictures.end());
            }
            return out;
        };
        struct Parts {
            const char* name;
            std::vector<Bytes> parts;
            std::vector<std::vector<int>> pages;  // of the source, by part
        };
        const Parts made[] = {
            {"single pages", split_every(source, 1), {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}}},
            {"pages 2 and 3 extracted", {pages::extract_pages(source, {1, 2})}, {{1, 2}}},
            {"parts of four pages", split_every(source, 4), {{0, 1, 2, 3}, {4, 5, 6, 7}}},
            {"one part", split_every(source, 8), {{0, 1, 2, 3, 4, 5, 6, 7}}},
        };
        for (const auto& each : made) {
            SCOPED_TRACE(each.name);
            ASSERT_EQ(each.parts.size(), each.pages.size());
            for (std::size_t i = 0; i < each.parts.size(); ++i) {
                SCOPED_TRACE("part " + std::to_string(i + 1));
                const auto& part = each.parts[i];
                const auto& from = each.pages[i];
                auto read = tavotest::open_qpdf(part);
                auto pages = read->getAllPages();
                ASSERT_EQ(pages.size(), from.size());
                std::set<QPDFObjGen> dictionaries;
                for (std::size_t p = 0; p < pages.size(); ++p) {
                    SCOPED_TRACE("page " + std::to_string(p + 1));
                    EXPECT_EQ(drawn_with(pages[p]), expected(from, from[p]));
                    auto resources = QPDFPageObjectHelper(pages[p]).getAttribute("/Resources", false);
                    if (resources.isIndirect()) dictionaries.insert(resources.getObjGen());
                    EXPECT_EQ(tavotest::render_page(part, static_cast<int>(p)).rgba,
                              tavotest::render_page(source, from[p]).rgba);
                }
                if (c.sharing == Sharing::one_object) {
                    EXPECT_EQ(dictionaries.size(), 1u) << "one for the part";
                }
                EXPECT_THAT(tavotest::reference_faults(part), testing::IsEmpty());
                // The source's own unreadable contents fail the check.
                if (c.fifth == Fifth::unreadable && std::count(from.begin(), from.end(), 4)) continue;
                auto check = tavotest::qpdf_cli(part, "--check");
                EXPECT_EQ(check.status, 0) << check.output;
            }
        }
    }
}

// Reading a page's contents to cut what it draws with may warn of a fault in them,
// which is none of the page tree's: a later page naming a page of its part is still
// copied whole.
TEST(SplitAndExtract, APageAfterOneWhoseContentsCantBeReadKeepsWhatItNamesOfItsPart) {
    QPDF q;
    q.emptyPDF();
    auto resources = q.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
                                " /F2 << /Type /Font /Subtype /Type1 /BaseFont /Courier >> >> >>"));
    QPDFPageDocumentHelper helper(q);
    for (const char* content : {"BT /F1 24 Tf 72 700 Td (A) Tj ET", "BT /F2 24 Tf 72 700 Td (B) Tj ET"}) {
        auto page = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&q, content));
        helper.addPage(QPDFPageObjectHelper(page), false);
    }
    auto made = q.getAllPages();
    made.at(0)
        .getKey("/Contents")
        .replaceStreamData(tavotest::damaged_flate_data(), QPDFObjectHandle::newName("/FlateDecode"),
                           QPDFObjectHandle::newNull());
    auto opening = QPDFObjectHandle::parse("<< /O << /S /GoTo /D [null /Fit] >> >>");
    opening.getKey("/O").getKey("/D").setArrayItem(0, made.at(1));
    made.at(1).replaceKey("/AA", opening);
    const auto parts = split_every(tavotest::written(q), 1);
    ASSERT_EQ(parts.size(), 2u);
    auto read = tavotest::open_qpdf(parts[1]);
    auto page = read->getAllPages().at(0);
    auto target = page.getKey("/AA").getKey("/O").getKey("/D");
    ASSERT_TRUE(target.isArray());
    EXPECT_EQ(target.getArrayItem(0).getObjGen(), page.getObjGen());
    EXPECT_THAT(drawn_with(page).fonts, ElementsAre("/F2"));
}

namespace {

// Three pages sharing one resource dictionary: Helvetica, and a red, a green and a
// blue picture. Page 1 shows `first`, the others the blue picture; `add` adds to
// the dictionary (`resources`) and the first page.
struct SharingPages {
    QPDF q;
    QPDFObjectHandle resources;
    QPDFObjectHandle picture(char red, char green, char blue) {
        auto image = QPDFObjectHandle::newStream(&q, std::string{red, green, blue});
        image.replaceDict(QPDFObjectHandle::parse(
            "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>"));
        return image;
    }
    QPDFObjectHandle form(const std::string& content, const std::string& entries = "") {
        auto made = QPDFObjectHandle::newStream(&q, content);
        made.replaceDict(
            QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] " + entries + " >>"));
        return made;
    }
};
Bytes sharing_pages(const std::string& first, const std::function<void(SharingPages&, QPDFObjectHandle)>& add) {
    SharingPages made;
    made.q.emptyPDF();
    auto pictures = made.q.makeIndirectObject(QPDFObjectHandle::newDictionary());
    pictures.replaceKey("/Im1", made.picture('\xff', 0, 0));
    pictures.replaceKey("/Im2", made.picture(0, '\xff', 0));
    pictures.replaceKey("/Im3", made.picture(0, 0, '\xff'));
    made.resources = made.q.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>"));
    made.resources.replaceKey("/XObject", pictures);
    QPDFPageDocumentHelper helper(made.q);
    for (int i = 0; i < 3; ++i) {
        auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 200 200] >>");
        page.replaceKey("/Resources", made.resources);
        page.replaceKey("/Contents",
                        QPDFObjectHandle::newStream(&made.q, i == 0 ? first : "100 0 0 100 0 0 cm /Im3 Do"));
        helper.addPage(QPDFPageObjectHelper(made.q.makeIndirectObject(page)), false);
    }
    if (add) add(made, made.q.getAllPages().at(0));
    return tavotest::written(made.q);
}

}  // namespace

// What PDFium draws a page with from resources its pages share, though its contents
// name it no other way, stays with the page alone in a part, and with the pages kept
// by a deletion: the default colour space, a picture named by a string, what forms,
// appearances and Type 3 glyphs draw with it when their own resources are no
// dictionary, and a soft mask's group without resources wherever it is set.
TEST(SplitAndExtract, APageAloneDrawsWithWhatItsSharedResourcesLendWithoutAName) {
    using Add = std::function<void(SharingPages&, QPDFObjectHandle)>;
    auto stamp = [](SharingPages& s, QPDFObjectHandle page, QPDFObjectHandle appearance) {
        auto annotation = s.q.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Stamp /Rect [0 0 200 200] /AP << >> >>"));
        annotation.getKey("/AP").replaceKey("/N", appearance);
        page.replaceKey("/Annots", QPDFObjectHandle::newArray({annotation}));
    };
    // A graphics state whose soft mask's group, drawn with the page's resources, shows
    // the red picture's luminosity; `red` then paints through it.
    auto masking = [](SharingPages& s) {
        auto group = s.form("200 0 0 200 0 0 cm /Im1 Do", "/Group << /S /Transparency /CS /DeviceRGB >>");
        auto states = QPDFObjectHandle::parse("<< /GS1 << /Type /ExtGState /SMask << /S /Luminosity >> >> >>");
        states.getKey("/GS1").getKey("/SMask").replaceKey("/G", group);
        auto own = QPDFObjectHandle::newDictionary();
        own.replaceKey("/ExtGState", states);
        own.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
        own.getKey("/XObject").replaceKey("/ImA", s.picture('\x20', '\x40', '\x60'));
        return own;
    };
    struct Case {
        const char* name;
        std::string first;
        Add add;
    };
    const Case cases[] = {
        {"the default RGB colour space", "/DeviceRGB cs 0.5 0.3 0.8 sc 0 0 150 150 re f",
         [](SharingPages& s, QPDFObjectHandle) {
             s.resources.replaceKey("/ColorSpace",
                                    QPDFObjectHandle::parse("<< /DefaultRGB [/CalRGB << /WhitePoint [0.9505 1 1.089]"
                                                            " /Gamma [4 4 4] /Matrix [0 0 1 0 1 0 1 0 0] >>] >>"));
         }},
        {"a picture named by a string", "100 0 0 100 0 0 cm (Im1) Do", {}},
        {"a picture named by a hexadecimal string", "100 0 0 100 0 0 cm <496D31> Do", {}},
        {"a form whose resources are no dictionary", "/Fm1 Do",
         [](SharingPages& s, QPDFObjectHandle) {
             s.resources.getKey("/XObject").replaceKey("/Fm1", s.form("100 0 0 100 0 0 cm /Im1 Do", "/Resources []"));
         }},
        {"an appearance whose resources are no dictionary", "",
         [&](SharingPages& s, QPDFObjectHandle page) {
             stamp(s, page, s.form("100 0 0 100 0 0 cm /Im2 Do", "/Resources 0"));
         }},
        {"a Type 3 glyph whose resources are no dictionary", "BT /T3 100 Tf 0 0 Td (a) Tj ET",
         [](SharingPages& s, QPDFObjectHandle) {
             auto type3 = s.q.makeIndirectObject(QPDFObjectHandle::parse(
                 "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0]"
                 " /FirstChar 97 /LastChar 97 /Widths [1000] /Encoding << /Differences [97 /a] >>"
                 " /CharProcs << >> /Resources [] >>"));
             type3.getKey("/CharProcs")
                 .replaceKey("/a", QPDFObjectHandle::newStream(&s.q, "1000 0 d0 1000 0 0 1000 0 0 cm /Im1 Do"));
             s.resources.getKey("/Font").replaceKey("/T3", type3);
         }},
        {"a picture whose colour space the resources name", "100 0 0 100 0 0 cm /Im4 Do",
         [](SharingPages& s, QPDFObjectHandle) {
             s.resources.replaceKey(
                 "/ColorSpace", QPDFObjectHandle::parse("<< /CS0 [/Indexed /DeviceRGB 0 <FF0000>] /CS1 /DeviceRGB >>"));
             auto image = QPDFObjectHandle::newStream(&s.q, std::string(1, '\0'));
             image.replaceDict(QPDFObjectHandle::parse(
                 "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /CS0 /BitsPerComponent 8 >>"));
             s.resources.getKey("/XObject").replaceKey("/Im4", image);
         }},
        {"a soft mask set by a form of resources of its own", "/Fm1 Do",
         [&](SharingPages& s, QPDFObjectHandle) {
             auto form = s.form("/GS1 gs 150 0 0 150 0 0 cm /ImA Do");
             form.getDict().replaceKey("/Resources", masking(s));
             s.resources.getKey("/XObject").replaceKey("/Fm1", form);
         }},
        {"a soft mask set by an appearance of resources of its own", "",
         [&](SharingPages& s, QPDFObjectHandle page) {
             auto appearance = s.form("/GS1 gs 150 0 0 150 0 0 cm /ImA Do");
             appearance.getDict().replaceKey("/Resources", masking(s));
             stamp(s, page, appearance);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = sharing_pages(c.first, c.add);
        const auto drawn = tavotest::render_page(source, 0);
        ASSERT_GT(tavotest::inked_pixels(drawn), 1000u);
        const std::pair<const char*, Bytes> made[] = {
            {"extracted", pages::extract_pages(source, {0})},
            {"split", split_every(source, 1).at(0)},
            {"the others deleted", delete_pages(source, {1, 2})},
        };
        for (const auto& [way, part] : made) {
            SCOPED_TRACE(way);
            EXPECT_EQ(tavotest::render_page(part, 0).rgba, drawn.rgba);
            auto check = tavotest::qpdf_cli(part, "--check");
            EXPECT_EQ(check.status, 0) << check.output;
        }
    }
}
