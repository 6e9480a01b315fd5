// Writes the fuzz target's seed corpus into the folder named by its argument: the
// documents the tests make (plain, multi-page, object streams, protected, annotated,
// annotations the run edits as the input's own, with bookmarks, a form, marks, links
// to named destinations) and the damaged ones the tests repair.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "annotations.hpp"
#include "header_footer.hpp"
#include "outline.hpp"
#include "pages.hpp"
#include "support/damaged_fixtures.hpp"
#include "support/every_operation.hpp"
#include "support/form_fixtures.hpp"
#include "watermark.hpp"
#include "support/objmodel_fixtures.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/signed_fixtures.hpp"
#include "support/xref_fixtures.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes object_streams(const Bytes& plain) {
    auto pdf = tavotest::open_qpdf(plain);
    tavotest::WriteOptions options;
    options.object_streams = true;
    return tavotest::write_qpdf(*pdf, options);
}

using Handle = QPDFObjectHandle;

// The document written with its streams as they are, for the fuzzer to vary.
Bytes uncompressed(QPDF& pdf) {
    tavotest::WriteOptions options;
    options.compress = false;
    return tavotest::write_qpdf(pdf, options);
}

// A page drawing `content` with `resources`, added last.
void add_page(QPDF& pdf, const char* media_box, Handle resources, const std::string& content) {
    auto page = pdf.makeIndirectObject(Handle::parse(std::string("<< /Type /Page /MediaBox ") + media_box + " >>"));
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", Handle::newStream(&pdf, content));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
}

// Pages whose links, go-to actions and bookmarks name destinations of a /Dests name
// tree of two leaves bounded by /Limits, holding more names than are searched one by
// one before the tree is read whole; a few names only the older /Dests dictionary
// holds, one no page. Uncompressed, so that mutations reach the names.
Bytes named_destinations(const std::vector<std::string>& markers, const std::string& prefix) {
    constexpr int kLeaves = 2, kPerLeaf = 40;
    auto pdf = tavotest::open_qpdf(tavotest::make_text_pdf(markers));
    auto pages = pdf->getAllPages();
    auto key = [&](int i) {
        const auto digits = std::to_string(i);
        return prefix + std::string(3 - std::min<std::size_t>(3, digits.size()), '0') + digits;
    };
    auto destination = [&](int i) {
        auto made = Handle::parse("[null /XYZ 0 " + std::to_string(700 - i) + " 0]");
        made.setArrayItem(0, pages[static_cast<std::size_t>(i) % pages.size()]);
        return made;
    };
    auto kids = Handle::newArray();
    for (int leaf = 0; leaf < kLeaves; ++leaf) {
        auto names = Handle::newArray();
        for (int i = leaf * kPerLeaf; i < (leaf + 1) * kPerLeaf; ++i) {
            names.appendItem(Handle::newString(key(i)));
            auto dest = destination(i);
            // Some stand as a dictionary holding the destination, some as an object.
            if (i % 5 == 0) {
                dest = Handle::newDictionary();
                dest.replaceKey("/D", destination(i));
            }
            names.appendItem(i % 7 == 0 ? pdf->makeIndirectObject(dest) : dest);
        }
        auto node = Handle::newDictionary();
        node.replaceKey("/Names", names);
        auto limits = Handle::newArray();
        limits.appendItem(Handle::newString(key(leaf * kPerLeaf)));
        limits.appendItem(Handle::newString(key((leaf + 1) * kPerLeaf - 1)));
        node.replaceKey("/Limits", limits);
        kids.appendItem(pdf->makeIndirectObject(node));
    }
    auto tree = Handle::newDictionary();
    tree.replaceKey("/Kids", kids);
    auto names = Handle::newDictionary();
    names.replaceKey("/Dests", pdf->makeIndirectObject(tree));
    auto root = pdf->getRoot();
    root.replaceKey("/Names", names);
    const int count = kLeaves * kPerLeaf;
    auto old = Handle::newDictionary();
    for (int i = count; i < count + 3; ++i) old.replaceKey("/" + key(i), destination(i));
    root.replaceKey("/Dests", old);

    // Every name once as a link's destination (a string, a name) or a go-to action's,
    // then bookmarks naming every other one; the last name is nowhere.
    const int named = count + 4;
    std::vector<Handle> annots;
    for (std::size_t i = 0; i < pages.size(); ++i) annots.push_back(Handle::newArray());
    for (int i = 0; i < named; ++i) {
        auto link = Handle::parse("<< /Type /Annot /Subtype /Link /Border [0 0 0] >>");
        const int x = 20 + (i % 8) * 70, y = 40 + (i / 8) * 30;
        link.replaceKey("/Rect", Handle::parse("[" + std::to_string(x) + " " + std::to_string(y) + " " +
                                               std::to_string(x + 60) + " " + std::to_string(y + 20) + "]"));
        if (i % 3 == 0) link.replaceKey("/Dest", Handle::newString(key(i)));
        else if (i % 3 == 1) link.replaceKey("/Dest", Handle::newName("/" + key(i)));
        else link.replaceKey("/A", Handle::parse("<< /S /GoTo /D (" + key(i) + ") >>"));
        annots[static_cast<std::size_t>(i) % pages.size()].appendItem(pdf->makeIndirectObject(link));
    }
    for (std::size_t i = 0; i < pages.size(); ++i) pages[i].replaceKey("/Annots", annots[i]);
    auto outlines = pdf->makeIndirectObject(Handle::parse("<< /Type /Outlines >>"));
    Handle previous;
    int items = 0;
    for (int i = 0; i < named; i += 2, ++items) {
        auto item = pdf->makeIndirectObject(Handle::parse("<< >>"));
        item.replaceKey("/Title", Handle::newUnicodeString("to " + key(i)));
        item.replaceKey("/Parent", outlines);
        if (i % 4 == 0) item.replaceKey("/Dest", Handle::newString(key(i)));
        else item.replaceKey("/A", Handle::parse("<< /S /GoTo /D (" + key(i) + ") >>"));
        if (previous.isInitialized()) {
            previous.replaceKey("/Next", item);
            item.replaceKey("/Prev", previous);
        } else {
            outlines.replaceKey("/First", item);
        }
        previous = item;
    }
    outlines.replaceKey("/Last", previous);
    outlines.replaceKey("/Count", Handle::newInteger(items));
    root.replaceKey("/Outlines", outlines);
    return uncompressed(*pdf);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    int count = 0;
    auto keep = [&](const std::string& name, const Bytes& bytes) {
        std::ofstream(folder / (name + ".pdf"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ++count;
    };

    const Bytes text = tavotest::make_text_pdf({"One", "Two", "Three"});
    keep("text", text);
    keep("blank", tavocore::blank_document(200, 300));
    keep("object-streams", object_streams(text));
    keep("rotated", tavocore::rotate_pages(text, {1}, true));
    keep("rc4-40", tavotest::qpdf_encrypt(text, tavotest::Legacy::Rc4_40, "", "owner"));
    keep("rc4-128", tavotest::qpdf_encrypt(text, tavotest::Legacy::Rc4_128, "user", "owner"));
    keep("aes-128", tavotest::qpdf_encrypt(text, tavotest::Legacy::Aes128, "", "owner"));
    keep("aes-256", tavotest::qpdf_encrypt(text, tavotest::Legacy::Aes256, "user", "owner"));

    tavocore::annotations::NewAnnotation note;
    note.page_index = 0;
    note.kind = tavocore::annotations::AnnotationKind{tavocore::annotations::Note{{30, 40}, "note"}};
    note.color = {1, 0.8f, 0};
    note.opacity = 1;
    note.author = "seed";
    keep("annotated", tavocore::annotations::add_annotation(text, note).pdf);
    {
        // A stamp and an ink drawing under the id the run edits an input's annotation
        // by, on pages inheriting their resources; uncompressed, so that mutations
        // reach the appearances and the /Annots arrays.
        auto marked = text;
        note.kind = tavocore::annotations::AnnotationKind{
            tavocore::annotations::Stamp{{100, 500, 120, 40}, "SEED", tavocore::annotations::StampShape::badge, "d"}};
        marked = tavocore::annotations::add_annotation(marked, note).pdf;
        note.page_index = 1;
        note.kind = tavocore::annotations::AnnotationKind{tavocore::annotations::Ink{{{{50, 50}, {90, 80}}}, 2}};
        marked = tavocore::annotations::add_annotation(marked, note).pdf;
        auto pdf = tavotest::open_qpdf(marked);
        auto pages = pdf->getAllPages();
        pdf->getRoot().getKey("/Pages").replaceKey("/Resources", pages.at(0).getKey("/Resources"));
        for (auto& page : pages) {
            page.removeKey("/Resources");
            for (auto annot : page.getKey("/Annots").aitems())
                annot.replaceKey("/NM", Handle::newString(std::string(tavotest::kInputAnnotation)));
        }
        keep("input-annotations", uncompressed(*pdf));
    }

    std::vector<tavocore::outline::OutlineEntry> marks = {{"", "First", 0, 0, 700.0f, true},
                                                          {"", "Inner", 1, 2, std::nullopt, false}};
    keep("outline", tavocore::outline::set_outline(text, marks));

    tavotest::FormDoc form(2);
    form.text_field("name");
    form.checkbox("agree");
    form.radio_group("size", {"S", "M"}, "", 1);
    form.choice("colour", {"red", "blue"});
    const Bytes form_bytes = form.bytes();
    keep("form", form_bytes);
    // Pairs, the second inserted into the first: a form's halves put back together,
    // and a form meeting fields of its names but other kinds.
    auto pair = [](const Bytes& first, const Bytes& second) {
        Bytes both = first;
        both.insert(both.end(), tavotest::kSecondDocument.begin(), tavotest::kSecondDocument.end());
        both.insert(both.end(), second.begin(), second.end());
        return both;
    };
    const auto halves = tavocore::split_every(form_bytes, 1);
    keep("form-halves", pair(halves.at(0), halves.at(1)));
    tavotest::FormDoc other_kinds(1);
    other_kinds.checkbox("name");
    other_kinds.text_field("size");
    keep("form-other-kinds", pair(form_bytes, other_kinds.bytes()));
    keep("text-and-form", pair(text, form_bytes));
    const Bytes named = named_destinations({"A", "B", "C"}, "n");
    keep("named-destinations", named);
    keep("named-destinations-and-text", pair(named, text));
    keep("named-destinations-both", pair(named, named_destinations({"D", "E"}, "m")));
    keep("named-destinations-object-streams", pair(object_streams(named), text));
    {
        // Pages naming pages outside their annotations: open actions, to a page and
        // by name, and application data; a split remakes such parts.
        auto pdf = tavotest::open_qpdf(named);
        auto pages = pdf->getAllPages();
        auto actions = Handle::parse("<< /O << /S /GoTo /D [null /Fit] >> /C << /S /GoTo /D (n000) >> >>");
        actions.getKey("/O").getKey("/D").setArrayItem(0, pages.at(1));
        pages.at(0).replaceKey("/AA", actions);
        auto data = Handle::parse("<< /App << /Private null >> >>");
        data.getKey("/App").replaceKey("/Private", pages.at(2));
        pages.at(1).replaceKey("/PieceInfo", data);
        keep("pages-naming-pages", uncompressed(*pdf));
    }
    {
        // Pages sharing one resource dictionary, each drawing with some of it: its
        // contents, a form and a soft mask's group drawing with it; a split cuts it.
        QPDF pdf;
        pdf.emptyPDF();
        auto resources = pdf.makeIndirectObject(
            Handle::parse("<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
                          " /F2 << /Type /Font /Subtype /Type1 /BaseFont /Courier >> >> /XObject << >>"
                          " /ExtGState << /GS1 << /Type /ExtGState /SMask << /S /Luminosity >> >> >> >>"));
        auto image = Handle::newStream(&pdf, std::string(3, '\x80'));
        image.replaceDict(Handle::parse(
            "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>"));
        auto form = Handle::newStream(&pdf, "q 50 0 0 50 0 0 cm /Im1 Do Q BT /F2 9 Tf (f) Tj ET");
        form.replaceDict(Handle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] >>"));
        resources.getKey("/XObject").replaceKey("/Im1", image);
        resources.getKey("/XObject").replaceKey("/Fm1", form);
        resources.getKey("/ExtGState").getKey("/GS1").getKey("/SMask").replaceKey("/G", form);
        for (const char* content : {"BT /F1 24 Tf 72 700 Td (A) Tj ET /Fm1 Do", "/GS1 gs BT /F1 24 Tf (B) Tj ET",
                                    "BT /F2 24 Tf 72 700 Td (C) Tj ET"}) {
            add_page(pdf, "[0 0 612 792]", resources, content);
        }
        keep("pages-sharing-resources", uncompressed(pdf));
    }
    {
        // Two documents of layers, each viewed through an alternate configuration (one
        // held in a stream, one listed in an object) and drawing with both: inserting
        // one into the other joins them.
        auto layered = [&](const char* names, bool stream) {
            QPDF pdf;
            pdf.emptyPDF();
            auto properties = Handle::parse("<< /OCGs [] /D << /BaseState (OFF) /ON [] /Order [] >> >>");
            auto view = Handle::parse("<< /Intent [/Design /View] /OFF [] >>");
            std::string content;
            auto resources = Handle::parse("<< /Properties << >> >>");
            for (const char* name = names; *name; ++name) {
                auto layer =
                    pdf.makeIndirectObject(Handle::parse(std::string("<< /Type /OCG /Name (") + *name + ") >>"));
                properties.getKey("/OCGs").appendItem(layer);
                properties.getKey("/D").getKey("/ON").appendItem(layer);
                properties.getKey("/D").getKey("/Order").appendItem(layer);
                if (name == names) view.getKey("/OFF").appendItem(layer);
                resources.getKey("/Properties").replaceKey(std::string("/") + *name, layer);
                content += std::string("/OC /") + *name + " BDC 0 0 50 50 re f EMC ";
            }
            auto held = stream ? Handle::newStream(&pdf, "") : pdf.makeIndirectObject(view);
            if (stream) held.replaceDict(view);
            properties.replaceKey("/Configs",
                                  stream ? Handle::newArray({held}) : pdf.makeIndirectObject(Handle::newArray({held})));
            pdf.getRoot().replaceKey("/OCProperties", properties);
            add_page(pdf, "[0 0 200 200]", resources, content);
            return uncompressed(pdf);
        };
        keep("layers-both", pair(layered("MN", true), layered("ABC", false)));
    }
    tavocore::watermark::Watermark mark;
    mark.text = "DRAFT";
    mark.opacity = 0.5f;
    keep("watermarked", tavocore::watermark::add_watermark(text, mark, {}));
    tavocore::header_footer::HeaderFooter header;
    header.bottom_center = "{page} of {pages}";
    keep("header-footer", tavocore::header_footer::add_header_footer(text, header));

    keep("missing-kid", tavotest::missing_kid_pdf());
    keep("misplaced-kid", tavotest::misplaced_kid_pdf());
    keep("kids-loop", tavotest::kids_loop_pdf());
    keep("false-count", tavotest::false_count_pdf());
    keep("shifted-xref", tavotest::shifted_xref_pdf());
    keep("encryption-lost",
         tavotest::encryption_lost_in_recovery(tavotest::qpdf_encrypt(text, tavotest::Legacy::Rc4_128, "", "o")));

    // Cross-reference layouts: the last section a table, a stream or both, packed
    // objects, numbers past 16 bits and near PDFium's largest; signed copies too.
    using Layout = tavotest::XrefLayout;
    for (const Layout& layout : {Layout{Layout::Last::table, 1, 1, false, 3}, Layout{Layout::Last::stream, 1, 1, true, 3},
                                 Layout{Layout::Last::hybrid, 65530, 1, true, 3},
                                 Layout{Layout::Last::stream, 156300, 1, true, 3},
                                 Layout{Layout::Last::stream, 4194000, 7, true, 3}}) {
        std::string name = "xref " + tavotest::layout_name(layout);
        for (auto& c : name)
            if (c == ' ') c = '-';
        const Bytes plain = tavotest::layout_pdf(layout);
        keep(name, plain);
        keep("signed-" + name, tavotest::sign_pdf(plain));
    }
    keep("signed-object-streams", tavotest::sign_pdf(object_streams(text)));
    keep("page-misplaced-in-object-stream", tavotest::layout_pdf(Layout{Layout::Last::stream, 1, 1, true, 3, 1}));
    std::printf("%d seeds in %s\n", count, folder.c_str());
    return 0;
}
