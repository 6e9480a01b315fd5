// Writes the fuzz target's seed corpus into the folder named by its argument: the
// documents the tests make (plain, multi-page, object streams, protected, annotated,
// with bookmarks, a form, marks) and the damaged ones the tests repair.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
