// Edits of a signed file append an update that every reader finds complete, after
// either kind of last cross-reference section, and the signature still holds.
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "annotations.hpp"
#include "pages.hpp"
#include "support/objmodel_fixtures.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/signed_fixtures.hpp"

using namespace tavocore;

namespace {

Bytes three_pages(bool object_streams) {
    const Bytes plain = tavotest::make_text_pdf({"One", "Two", "Three"});
    if (!object_streams) return plain;
    auto pdf = tavotest::open_qpdf(plain);
    tavotest::WriteOptions options;
    options.object_streams = true;
    return tavotest::write_qpdf(*pdf, options);
}

std::size_t qpdf_pages(const Bytes& pdf) {
    auto q = tavotest::open_qpdf(pdf);
    return QPDFPageDocumentHelper(*q).getAllPages().size();
}

struct Edit {
    const char* name;
    std::function<Bytes(ByteSpan)> run;
    std::size_t pages;  // of the edited three-page file
};

std::vector<Edit> edits() {
    return {{"rotate", [](ByteSpan pdf) { return rotate_pages(pdf, {1}, true); }, 3},
            {"delete", [](ByteSpan pdf) { return delete_pages(pdf, {0}); }, 2},
            {"insert blank", [](ByteSpan pdf) { return insert_blank_page(pdf, 1, 300, 400); }, 4},
            {"insert pages",
             [](ByteSpan pdf) { return insert_pages_from(pdf, tavotest::make_text_pdf({"Other"}), 3); }, 4},
            {"reorder", [](ByteSpan pdf) { return reorder_pages(pdf, {2, 0, 1}); }, 3},
            {"annotate",
             [](ByteSpan pdf) {
                 annotations::NewAnnotation note;
                 note.kind = annotations::Note{{10, 10}, "x"};
                 return annotations::add_annotation(pdf, note).pdf;
             },
             3}};
}

}  // namespace

TEST(SignedSaving, EveryEditAppendsACompleteUpdateThatKeepsTheSignature) {
    for (const bool stream_section : {false, true}) {
        const Bytes signed_pdf = tavotest::sign_pdf(three_pages(stream_section));
        // The fixture itself is sound: read without a warning, signature valid.
        const auto input_check = tavotest::qpdf_cli(signed_pdf, "--check");
        ASSERT_EQ(input_check.status, 0) << input_check.output;
        ASSERT_TRUE(tavotest::check_signature(signed_pdf).holds);
        for (const auto& edit : edits()) {
            SCOPED_TRACE(std::string(edit.name) + (stream_section ? " after a stream section" : " after a table"));
            const Bytes out = edit.run(signed_pdf);
            ASSERT_GT(out.size(), signed_pdf.size());
            EXPECT_TRUE(std::equal(signed_pdf.begin(), signed_pdf.end(), out.begin()));
            const auto check = tavotest::qpdf_cli(out, "--check");
            EXPECT_EQ(check.status, 0) << check.output;
            const auto signature = tavotest::check_signature(out);
            EXPECT_TRUE(signature.found && signature.holds) << signature.why;
            EXPECT_EQ(signature.signed_end, signed_pdf.size());
            if (check.status == 0) EXPECT_EQ(qpdf_pages(out), edit.pages);
        }
    }
}
