#include "loading.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "annotations.hpp"
#include "export.hpp"
#include "outline.hpp"
#include "pages.hpp"
#include "security.hpp"
#include "watermark.hpp"
#include "support/damaged_fixtures.hpp"
#include "support/errors.hpp"
#include "support/objmodel_fixtures.hpp"
#include "support/page_probe.hpp"
#include "support/pdf_fixtures.hpp"

using namespace tavocore;
using tavotest::error_of;
using tavotest::page_markers;

namespace {

using Markers = std::vector<std::string>;

using Damaged = tavotest::DamagedPdf;

std::vector<Damaged> damaged() { return tavotest::damaged_page_trees(); }
std::vector<Damaged> fuzzed_trees() { return tavotest::fuzzed_page_trees(); }

// qpdf's own check finds nothing wrong: every kid readable, no loop, true counts.
void expect_sound(const Bytes& pdf, const std::string& what) {
    auto check = tavotest::qpdf_cli(pdf, "--check");
    EXPECT_EQ(check.status, 0) << what << ":\n" << check.output;
}

Bytes png_format_export(ByteSpan pdf, std::uint32_t index) {
    return export_::page_image(pdf, index, 36, export_::Png{});
}

}  // namespace

TEST(Loading, DamagedPageTreesAreReadAsARepairingReaderShowsThem) {
    for (const auto& doc : damaged()) {
        SCOPED_TRACE(doc.name);
        tavotest::TempFile file(doc.bytes);
        const auto info = document_info(file.path());
        EXPECT_EQ(info.page_count, doc.pages.size());
        EXPECT_EQ(page_markers(doc.bytes), doc.pages);
        EXPECT_EQ(split_every(doc.bytes, 1).size(), doc.pages.size());
        EXPECT_EQ(page_markers(pages::extract_pages(doc.bytes, {0})), Markers{doc.pages[0]});
        const auto past = static_cast<std::uint32_t>(doc.pages.size());
        EXPECT_EQ(error_of([&] { page_texts(doc.bytes, {past}); }), "invalid input: no page " + std::to_string(past + 1));
    }
}

TEST(Loading, PageTreeEditsWorkOnTheRepairedTreeAndWriteASoundOne) {
    for (const auto& doc : damaged()) {
        SCOPED_TRACE(doc.name);
        const Markers& pages = doc.pages;
        const auto blank = insert_blank_page(doc.bytes, 0, 100, 100);
        expect_sound(blank, "insert blank page");
        Markers with_blank = pages;
        with_blank.insert(with_blank.begin(), "");
        EXPECT_EQ(page_markers(blank), with_blank);

        const auto other = tavotest::make_text_pdf({"New"});
        const auto inserted = insert_pages_from(doc.bytes, other, 1);
        expect_sound(inserted, "insert pages");
        Markers with_new = pages;
        with_new.insert(with_new.begin() + 1, "New");
        EXPECT_EQ(page_markers(inserted), with_new);
        // The damaged document as the source of the inserted pages.
        EXPECT_EQ(page_markers(insert_pages_from(other, doc.bytes, 0)).size(), pages.size() + 1);

        const auto rotated = rotate_pages(doc.bytes, {0}, true);
        expect_sound(rotated, "rotate");
        EXPECT_EQ(tavotest::quarter_turns(rotated)[0], 1);

        if (pages.size() > 1) {
            const auto deleted = delete_pages(doc.bytes, {0});
            expect_sound(deleted, "delete");
            EXPECT_EQ(page_markers(deleted), Markers(pages.begin() + 1, pages.end()));
        }
    }
}

// Every page operation on a fuzzed tree has exactly the pages it should: n - 1 after
// deleting one, each page where the readers show it.
TEST(Loading, FuzzedPageTreesKeepEveryPageThroughEveryPageOperation) {
    const auto other = tavotest::make_text_pdf({"New"});
    for (const auto& doc : fuzzed_trees()) {
        SCOPED_TRACE(doc.name);
        const Markers& pages = doc.pages;
        const auto n = static_cast<std::uint32_t>(pages.size());
        tavotest::TempFile file(doc.bytes);
        EXPECT_EQ(document_info(file.path()).page_count, n);
        EXPECT_EQ(page_markers(doc.bytes), pages);
        for (std::uint32_t k = 0; k < n; ++k) {
            Markers left = pages;
            left.erase(left.begin() + k);
            EXPECT_EQ(page_markers(delete_pages(doc.bytes, {k})), left) << "deleting page " << k + 1;
        }
        expect_sound(delete_pages(doc.bytes, {0}), "delete");
        const auto turned = rotate_pages(doc.bytes, {n - 1}, true);
        expect_sound(turned, "rotate");
        EXPECT_EQ(page_markers(turned), pages);
        std::vector<int> turns(n, 0);
        turns.back() = 1;
        EXPECT_EQ(tavotest::quarter_turns(turned), turns);

        Markers with_blank = pages;
        with_blank.push_back("");
        EXPECT_EQ(page_markers(insert_blank_page(doc.bytes, n, 100, 100)), with_blank);
        Markers with_new = pages;
        with_new.insert(with_new.end() - 1, "New");
        EXPECT_EQ(page_markers(insert_pages_from(doc.bytes, other, n - 1)), with_new);
        EXPECT_EQ(page_markers(insert_pages_from(other, doc.bytes, 1)).size(), n + 1);

        std::vector<std::uint32_t> backwards;
        for (std::uint32_t k = n; k-- > 0;) backwards.push_back(k);
        const auto reordered = reorder_pages(doc.bytes, backwards);
        expect_sound(reordered, "reorder");
        EXPECT_EQ(page_markers(reordered), Markers(pages.rbegin(), pages.rend()));
        EXPECT_EQ(page_markers(pages::extract_pages(doc.bytes, {n - 1})), Markers{pages.back()});
    }
}

// The object-model operations find the pages the page operations find.
TEST(Loading, ObjectModelOperationsFindThePagesOfAFuzzedTreeByTheSameNumbers) {
    watermark::Watermark mark;
    mark.text = "Draft";
    for (const auto& doc : fuzzed_trees()) {
        SCOPED_TRACE(doc.name);
        const auto n = doc.pages.size();
        EXPECT_EQ(watermark::watermarked_pages(watermark::add_watermark(doc.bytes, mark, {})), n);
        // A page reached twice becomes a page of its own before it is marked, so a mark
        // on the last page shows there only.
        EXPECT_EQ(watermark::watermarked_pages(watermark::add_watermark(doc.bytes, mark, {std::uint32_t(n - 1)})), 1u);
        // A bookmark to the last page leads to its page object's first place.
        const auto first = static_cast<std::uint32_t>(
            std::find(doc.pages.begin(), doc.pages.end(), doc.pages.back()) - doc.pages.begin());
        const auto marked = outline::set_outline(doc.bytes, {{"", "Last", 0, std::uint32_t(n - 1), std::nullopt, false}});
        ASSERT_EQ(outline::outline(marked).size(), 1u);
        EXPECT_EQ(outline::outline(marked)[0].page_index, first);
        for (std::uint32_t k = 0; k < n; ++k) {
            annotations::NewAnnotation note;
            note.page_index = k;
            note.kind = annotations::Note{{10, 10}, "x"};
            Bytes added;
            ASSERT_NO_THROW(added = annotations::add_annotation(doc.bytes, note).pdf) << "page " << k + 1;
            const auto counts = tavotest::annotation_counts(added);
            ASSERT_EQ(counts.size(), n);
            for (std::uint32_t i = 0; i < n; ++i)
                if (doc.pages[i] != doc.pages[k]) EXPECT_EQ(counts[i], 0) << "page " << i + 1;
            EXPECT_EQ(counts[k], 1);
        }
    }
}

// Pages QPDF can't read at all (a stream inside the page dictionary) are read as PDFium
// reads them: a page without content, as poppler shows it too.
TEST(Loading, PagesOnlyPdfiumReadsAreRead) {
    const auto bytes = tavotest::inline_stream_page_pdf();
    tavotest::TempFile file(bytes);
    EXPECT_EQ(document_info(file.path()).page_count, 1u);
    EXPECT_EQ(page_texts(bytes, {0}), Markers{""});
    EXPECT_NO_THROW(png_format_export(bytes, 0));
    EXPECT_NO_THROW(render_page_png(file.path(), 0, 50));
}

TEST(Loading, RepairPushesInheritedAttributesDownToThePages) {
    // A false count on a two-level tree whose nodes carry the font, the media box and
    // a rotation: after the repair every page keeps what it inherited.
    auto nested = tavotest::make_nested_pdf();
    auto looped = tavotest::with_tree_entry(nested, "/Count", "7");
    const auto turned = rotate_pages(looped, {2}, true);
    expect_sound(turned, "rotate");
    EXPECT_EQ(page_markers(turned), (Markers{"A", "B", "C"}));
    EXPECT_EQ(tavotest::quarter_turns(turned), (std::vector<int>{1, 1, 1}));
}

TEST(Loading, NoReadablePageIsAPdfError) {
    const auto bytes = tavotest::no_readable_page_pdf();
    EXPECT_EQ(error_of([&] { rotate_pages(bytes, {0}, true); }), "PDF error: no page of the document can be read");
    EXPECT_EQ(error_of([&] { insert_blank_page(bytes, 0, 100, 100); }),
              "PDF error: no page of the document can be read");
}

TEST(Loading, BytesThatNeitherReaderOpensAreAPdfErrorWithPdfiumsText) {
    auto text = tavotest::make_text_pdf({"One", "Two"});
    const Bytes truncated(text.begin(), text.end() - 200);
    for (const Bytes& bytes : {truncated, Bytes{'n', 'o', 't'}}) {
        EXPECT_EQ(error_of([&] { page_texts(bytes, {0}); }), "PDF error: file not in PDF format or corrupted");
        EXPECT_EQ(error_of([&] { rotate_pages(bytes, {0}, true); }), "PDF error: file not in PDF format or corrupted");
    }
}

TEST(Loading, EmptyOpenPasswordFilesOpenForEveryPdfiumOperation) {
    const auto plain = tavotest::make_text_pdf({"One", "Two"});
    struct Case {
        tavotest::Legacy method;
        const char* user;
        const char* owner;
    };
    // Empty open passwords, and an AES-256 file whose empty owner password opens it.
    for (const auto& c : {Case{tavotest::Legacy::Rc4_40, "", "owner"}, Case{tavotest::Legacy::Aes128, "", "owner"},
                          Case{tavotest::Legacy::Aes256, "", "owner"}, Case{tavotest::Legacy::Aes256, "user", ""}}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.method)) + " " + c.user);
        const auto bytes = tavotest::qpdf_encrypt(plain, c.method, c.user, c.owner);
        EXPECT_EQ(page_texts(bytes, {1}), std::vector<std::string>{"Two"});
        EXPECT_EQ(tavotest::quarter_turns(rotate_pages(bytes, {0}, false))[0], 3);
        EXPECT_NO_THROW(png_format_export(bytes, 0));
    }
}

TEST(Loading, EncryptionThatRecoveryLosesIsStillReportedAndHonoured) {
    const auto plain = tavotest::make_text_pdf({"One", "Two"});
    const auto opens = tavotest::encryption_lost_in_recovery(
        tavotest::qpdf_encrypt(plain, tavotest::Legacy::Rc4_128, "", "owner"));
    EXPECT_EQ(security::security_info(opens), (security::SecurityInfo{true, false, "RC4 128-bit"}));
    // Read through PDFium's own decryption, not QPDF's rewrite of still encrypted text.
    EXPECT_EQ(page_texts(opens, {1}), Markers{"Two"});

    const auto locked = tavotest::encryption_lost_in_recovery(
        tavotest::qpdf_encrypt(plain, tavotest::Legacy::Rc4_128, "user", "owner"));
    EXPECT_EQ(security::security_info(locked), (security::SecurityInfo{true, true, "RC4 128-bit"}));
    EXPECT_EQ(error_of([&] { page_texts(locked, {0}); }), "PDF error: password required or incorrect password");
    EXPECT_EQ(error_of([&] { rotate_pages(locked, {0}, true); }), "PDF error: password required or incorrect password");
}

// Every page operation at every index, on every damaged file: a result or a
// CoreError, never a signal (the sanitizer build runs this too).
TEST(Loading, EveryPageOperationAtEveryIndexEndsInAResultOrAnError) {
    auto all = damaged();
    for (auto& tree : fuzzed_trees()) all.push_back(std::move(tree));
    all.push_back({"no readable page", tavotest::no_readable_page_pdf(), {}});
    all.push_back({"a page only PDFium reads", tavotest::inline_stream_page_pdf(), {""}});
    // Protected files: one any reader opens, one only its password opens (RC4, set in
    // PDFDocEncoding), and both with the encryption a recovery loses.
    const auto plain = tavotest::make_text_pdf({"One", "Two"});
    const auto opens = tavotest::qpdf_encrypt(plain, tavotest::Legacy::Rc4_128, "", "owner");
    const auto locked = tavotest::qpdf_encrypt(plain, tavotest::Legacy::Rc4_40, "h\xf4tel", "\xe2ge");
    all.push_back({"an empty open password", opens, {"One", "Two"}});
    all.push_back({"an RC4 password with accents", locked, {"One", "Two"}});
    all.push_back({"an empty open password, lost in recovery", tavotest::encryption_lost_in_recovery(opens), {"One", "Two"}});
    all.push_back({"an RC4 password, lost in recovery", tavotest::encryption_lost_in_recovery(locked), {"One", "Two"}});
    const auto other = tavotest::make_text_pdf({"New"});
    for (const auto& doc : all) {
        SCOPED_TRACE(doc.name);
        tavotest::TempFile file(doc.bytes);
        std::vector<std::function<void(std::uint32_t)>> calls = {
            [&](std::uint32_t i) { page_texts(doc.bytes, {i}); },
            [&](std::uint32_t i) { png_format_export(doc.bytes, i); },
            [&](std::uint32_t i) { delete_pages(doc.bytes, {i}); },
            [&](std::uint32_t i) { rotate_pages(doc.bytes, {i}, true); },
            [&](std::uint32_t i) { pages::extract_pages(doc.bytes, {i}); },
            [&](std::uint32_t i) { insert_blank_page(doc.bytes, i, 50, 50); },
            [&](std::uint32_t i) { insert_pages_from(doc.bytes, other, i); },
            [&](std::uint32_t i) { insert_pages_from(other, doc.bytes, i); },
            [&](std::uint32_t i) { reorder_pages(doc.bytes, {i, 0}); },
            [&](std::uint32_t i) { split_every(doc.bytes, i + 1); },
            [&](std::uint32_t i) { render_page_png(file.path(), i, 40); },
            [&](std::uint32_t i) { content_bounds(file.path(), i); },
        };
        for (std::uint32_t index = 0; index <= doc.pages.size() + 1; ++index)
            for (const auto& call : calls) error_of([&] { call(index); });
        error_of([&] { document_info(file.path()); });
        error_of([&] { security::security_info(doc.bytes); });
        error_of([&] { security::unlock(doc.bytes, "h\xc3\xb4tel"); });
    }
}

// What the fuzz target found: page trees whose kids are the catalog or no page at
// all, which made PDFium's page-tree edits dereference null.
TEST(Loading, FuzzFindingsEndInAResultOrAnError) {
    const auto other = tavotest::make_text_pdf({"New"});
    int files = 0;
    for (const auto& [name, bytes] : tavotest::fuzz_findings()) {
        SCOPED_TRACE(name);
        ++files;
        for (std::uint32_t i = 0; i < 3; ++i) {
            error_of([&] { insert_blank_page(bytes, i, 100, 200); });
            error_of([&] { delete_pages(bytes, {i}); });
            error_of([&] { rotate_pages(bytes, {i}, true); });
            error_of([&] { insert_pages_from(bytes, other, i); });
            error_of([&] { png_format_export(bytes, i); });
        }
        error_of([&] { page_texts(bytes, {0, 1}); });
        error_of([&] { split_every(bytes, 1); });
    }
    EXPECT_GE(files, 2);
}

TEST(Loading, RecoveryStopsWhereAFileIsBeyondRepair) {
    // Thousands of streams with a false length: the object model gives up at its
    // bound instead of mending each; PDFium still reads what it can.
    const auto bytes = tavotest::broken_streams_pdf(1500);
    annotations::NewAnnotation note;
    note.kind = annotations::Note{{1, 1}, "x"};
    const std::string beyond = "the file is damaged beyond repair (more than 2000 faults)";
    EXPECT_NE(error_of([&] { annotations::add_annotation(bytes, note); }).find(beyond), std::string::npos);
    EXPECT_NE(error_of([&] { rotate_pages(bytes, {0}, true); }).find(beyond), std::string::npos);
    EXPECT_EQ(page_texts(bytes, {0}), std::vector<std::string>{""});
    // A few such streams are mended as before.
    const auto few = tavotest::broken_streams_pdf(5);
    EXPECT_EQ(tavotest::quarter_turns(rotate_pages(few, {0}, true)), std::vector<int>{1});
}

TEST(Loading, KeptDocumentsGiveExactlyTheResultsOfFreshOnes) {
    const auto bytes = tavotest::make_text_pdf({"One", "Two", "Three"});
    tavotest::TempFile file(bytes);
    auto fresh = [&](auto call) {
        {
            auto access = library::pdfium();
            loading::forget_all(access);
        }
        return call();
    };
    std::vector<Bytes> kept_pictures, fresh_pictures;
    std::vector<std::vector<std::string>> kept_texts, fresh_texts;
    std::vector<geometry::Rect> kept_bounds, fresh_bounds;
    for (int pass = 0; pass < 2; ++pass) {
        for (std::uint32_t i : {2u, 0u, 1u, 2u}) {
            kept_pictures.push_back(export_::page_image(bytes, i, 72, export_::Jpeg{80}));
            kept_pictures.push_back(render_page_png(file.path(), i, 300));
            kept_texts.push_back(page_texts(bytes, {i, 0}));
            kept_bounds.push_back(content_bounds(file.path(), i));
        }
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (std::uint32_t i : {2u, 0u, 1u, 2u}) {
            fresh_pictures.push_back(fresh([&] { return export_::page_image(bytes, i, 72, export_::Jpeg{80}); }));
            fresh_pictures.push_back(fresh([&] { return render_page_png(file.path(), i, 300); }));
            fresh_texts.push_back(fresh([&] { return page_texts(bytes, {i, 0}); }));
            fresh_bounds.push_back(fresh([&] { return content_bounds(file.path(), i); }));
        }
    }
    EXPECT_EQ(kept_pictures, fresh_pictures);
    EXPECT_EQ(kept_texts, fresh_texts);
    EXPECT_EQ(kept_bounds, fresh_bounds);
    // An edit of kept bytes leaves the kept document as it was.
    const auto rotated = rotate_pages(bytes, {0}, true);
    EXPECT_EQ(tavotest::quarter_turns(bytes)[0], 0);
    EXPECT_EQ(tavotest::quarter_turns(rotated)[0], 1);
}

TEST(Loading, APageReadBeforeTheRestOfTheTreeIsTheOneAFullReadingShows) {
    // A call about one page reads the tree only as far as that page. Whatever lies
    // beyond it, damaged or not, must not change that page, and later calls about
    // other pages, or all of them, read on to what a full reading shows.
    auto forget = [] {
        auto access = library::pdfium();
        loading::forget_all(access);
    };
    auto picture = [](const Bytes& pdf, std::uint32_t index) {
        Bytes png;
        const auto error = error_of([&] { png = png_format_export(pdf, index); });
        return std::make_pair(png, error);
    };
    auto trees = damaged();
    for (auto& doc : fuzzed_trees()) trees.push_back(doc);
    trees.push_back({"a sound tree", tavotest::make_text_pdf({"A", "B", "C"}), {"A", "B", "C"}});
    for (const auto& doc : trees) {
        SCOPED_TRACE(doc.name);
        const Bytes bytes(doc.bytes.begin(), doc.bytes.end());
        for (std::uint32_t i = 0; i <= doc.pages.size(); ++i) {
            SCOPED_TRACE(i);
            forget();
            {
                auto access = library::pdfium();
                loading::open_shared(access, bytes);
            }
            const auto full = picture(bytes, i);
            forget();
            EXPECT_EQ(picture(bytes, i), full) << "read as far as the page";
            forget();
            picture(bytes, 0);
            EXPECT_EQ(picture(bytes, i), full) << "read on from the first page";
            EXPECT_EQ(page_markers(bytes), doc.pages) << "read on through the whole tree";
            EXPECT_EQ(picture(bytes, i), full) << "after the whole tree";
        }
    }
}

TEST(Loading, KeepsAFewDocumentsOnly) {
    auto access = library::pdfium();
    loading::forget_all(access);
    for (int i = 0; i < 7; ++i) {
        const auto bytes = tavotest::make_text_pdf({"Doc " + std::to_string(i)});
        auto doc = loading::open_shared(access, bytes);
        EXPECT_EQ(access->FPDF_GetPageCount(doc.get()), 1);
    }
    EXPECT_EQ(loading::kept_documents(access), loading::kKeptDocuments);
    // Equal bytes find the kept document; bytes differing in one place don't.
    const auto bytes = tavotest::make_text_pdf({"Same"});
    auto first = loading::open_shared(access, bytes);
    Bytes copy = bytes;
    auto again = loading::open_shared(access, copy);
    EXPECT_EQ(first.get(), again.get());
    copy.back() = ' ';
    EXPECT_NE(loading::open_shared(access, copy).get(), first.get());
}

namespace {

// A page with 200 kB of filler: large enough that bytes are told apart by samples
// first. The places to change in it are spread over the filler, between the samples
// too. `with_form` gives the document an (empty) form.
struct Filled {
    Bytes bytes;
    std::vector<std::size_t> places;
};
Filled filled_pdf(bool with_form = false) {
    std::string filler;
    for (int i = 0; i < 4000; ++i) filler += "01234567890123456789012345678901234567890123456789";
    auto base = tavotest::make_text_pdf({"A"});
    if (with_form) base = tavotest::with_catalog_entry(base, "/AcroForm", "<< /Fields [] >>");
    Filled out{tavotest::with_page_entry(base, 0, "/Filler", "(" + filler + ")"), {}};
    const std::size_t from = std::string_view(reinterpret_cast<const char*>(out.bytes.data()), out.bytes.size()).find("0123");
    for (std::size_t at = from + 7; from != std::string_view::npos && at < from + filler.size() - 50; at += filler.size() / 23)
        out.places.push_back(at);
    return out;
}

}  // namespace

TEST(Loading, AKeptDocumentIsNotTakenForBytesDifferingInOnePlace) {
    // A change anywhere must still miss the kept document.
    const auto filled = filled_pdf();
    const auto& [bytes, places] = filled;
    ASSERT_FALSE(places.empty());
    auto access = library::pdfium();
    for (std::size_t at : places) {
        auto kept = loading::open_shared(access, bytes);
        Bytes changed = bytes;
        changed[at] = changed[at] == '7' ? '8' : '7';
        EXPECT_NE(loading::open_shared(access, changed).get(), kept.get()) << at;
        EXPECT_EQ(loading::open_shared(access, Bytes(bytes)).get(), kept.get());
    }
}

TEST(Loading, TheFormFillAnswerIsKeptWithTheDocumentItIsFor) {
    const auto filled = filled_pdf(true);
    const auto& [bytes, places] = filled;
    ASSERT_FALSE(places.empty());
    // The original draws from itself, anything else from a copy of three pages.
    const auto copy = std::make_shared<const Bytes>(tavotest::make_text_pdf({"B", "C", "D"}));
    int asked = 0;
    auto copy_for_forms = [&](ByteSpan pdf) -> std::shared_ptr<const Bytes> {
        ++asked;
        return std::equal(pdf.begin(), pdf.end(), bytes.begin(), bytes.end()) ? nullptr : copy;
    };
    auto access = library::pdfium();
    loading::forget_all(access);
    EXPECT_EQ(access->FPDF_GetPageCount(loading::open_shared_for_forms(access, bytes, copy_for_forms).get()), 1);
    EXPECT_EQ(access->FPDF_GetPageCount(loading::open_shared_for_forms(access, Bytes(bytes), copy_for_forms).get()), 1);
    EXPECT_EQ(asked, 1) << "asked once for the same bytes";
    // Bytes differing in one place, between the samples the look-up hashes too, get
    // an answer of their own.
    for (std::size_t at : places) {
        Bytes changed = bytes;
        changed[at] = changed[at] == '7' ? '8' : '7';
        const int before = asked;
        EXPECT_EQ(access->FPDF_GetPageCount(loading::open_shared_for_forms(access, changed, copy_for_forms).get()), 3)
            << at;
        EXPECT_EQ(asked, before + 1) << at;
        EXPECT_EQ(access->FPDF_GetPageCount(loading::open_shared_for_forms(access, bytes, copy_for_forms).get()), 1);
    }
    // Bytes without a form are drawn from themselves unasked.
    const int before = asked;
    EXPECT_EQ(access->FPDF_GetPageCount(loading::open_shared_for_forms(access, filled_pdf().bytes, copy_for_forms).get()),
              1);
    EXPECT_EQ(asked, before);
}

// A run of NUL bytes at a file's end is left out of what the calls that take a path
// read, whether the file system keeps it as a hole or as written zeros; NUL bytes
// before the end stay.
TEST(ReadFile, LeavesOutTheNulBytesAtTheEnd) {
    const Bytes pdf = tavotest::make_text_pdf({"Padded"});
    auto with = [&](std::initializer_list<Bytes> tail) {
        Bytes out = pdf;
        for (const auto& piece : tail) out.insert(out.end(), piece.begin(), piece.end());
        return out;
    };
    const Bytes zeros(100000, 0), mark = {'x'};
    struct Case {
        const char* name;
        Bytes written;
        std::uintmax_t hole;  // bytes of a hole made after the written ones
        Bytes read;
    } cases[] = {
        {"written zeros", with({zeros}), 0, pdf},
        {"a hole", pdf, 3u << 20, pdf},
        {"written zeros and a hole", with({zeros}), 3u << 20, pdf},
        {"zeros before a byte", with({zeros, mark}), 0, with({zeros, mark})},
        {"zeros only", zeros, 3u << 20, {}},
        {"empty", {}, 0, {}},
    };
    for (const auto& c : cases) {
        tavotest::TempFile file(c.written);
        std::filesystem::resize_file(file.path(), c.written.size() + c.hole);
        EXPECT_TRUE(loading::read_file(file.path()) == c.read) << c.name;
    }
}

// The padding costs nothing: the file reads as the document before it.
TEST(ReadFile, AFilePaddedWithZerosReadsAsItsDocument) {
    const Bytes pdf = tavotest::make_text_pdf({"One", "Two"});
    tavotest::TempFile plain(pdf), file(pdf);
    std::filesystem::resize_file(file.path(), std::uintmax_t{1} << 30);
    EXPECT_EQ(document_info(file.path()).page_count, 2u);
    EXPECT_TRUE(render_page_png(file.path(), 1, 100) == render_page_png(plain.path(), 1, 100));
    tavotest::TempFile zeros({});
    std::filesystem::resize_file(zeros.path(), std::uintmax_t{1} << 30);
    EXPECT_EQ(error_of([&] { document_info(zeros.path()); }), "PDF error: file not in PDF format or corrupted");
}
