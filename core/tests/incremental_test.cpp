/*
 * Builds PDF files in memory, changes them through a loaded document, saves them and reads the
 * results back, to settle when a save rewrites a file and when it appends an update behind the
 * unchanged source bytes. Typically a test makes source bytes, loads them with
 * security::load_plain, changes objects through QPDF, passes the changed ones to touch and then
 * saves. The order matters: a change to an existing object that isn't marked before the save makes
 * it fail, which one group of tests provokes on purpose. Results are searched as raw bytes or read
 * back through qpdf and PDFium. Two builders further down write files by hand whose
 * cross-reference disagrees with other definitions in the file.
 */
#include "incremental.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "annotations.hpp"
#include "flatten.hpp"
#include "library.hpp"
#include "loading.hpp"
#include "security.hpp"
#include "support/damaged_fixtures.hpp"
#include "support/errors.hpp"
#include "support/load_count.hpp"
#include "support/objmodel_fixtures.hpp"
#include "support/page_probe.hpp"
#include "support/pdf_fixtures.hpp"

using namespace tavocore;
using tavotest::ByteVector;

namespace {

// Looks at the raw bytes, so text inside a compressed stream isn't found. Tests that must look
// there go through strings_of instead.
bool contains(const ByteVector& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// The size is compared first because std::equal reads as many bytes of `bytes` as `prefix` has.
// Equal inputs count as a prefix too.
bool starts_with(const ByteVector& bytes, const ByteVector& prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// A two-page document, optionally with an object nothing refers to, a large picture
// that pushes it past the update threshold, or extra catalog entries.
struct Shape {
    bool orphan = false;
    bool large = false;
    bool object_streams = false;
    // Must be the text of a dictionary when not empty. Each of its keys replaces the catalog's key
    // of the same name.
    std::string catalog_extra;  // parsed into the catalog
};

ByteVector make_document(const Shape& shape) {
    auto base = tavotest::make_text_pdf({"First", "Second"});
    auto pdf = tavotest::open_qpdf(base);
    // The object gets a number but no reference, so it reaches the file only if the writer keeps
    // unreferenced objects; `orphan` is handed to write_qpdf below as well.
    if (shape.orphan) pdf->makeIndirectObject(QPDFObjectHandle::parse("<< /TavoOrphan true >>"));
    if (shape.large) {
        // The fixed seed gives the same bytes on every run. Random bytes hardly compress, so the
        // file stays large however a writer treats the stream.
        std::mt19937 random(7);
        std::string pixels(11 * 1024 * 1024, '\0');
        for (auto& c : pixels) c = static_cast<char>(random());
        auto image = QPDFObjectHandle::newStream(pdf.get(), pixels);
        image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        // 2048 × 1877 pixels of 3 bytes are 11,532,288 bytes, just under the 11,534,336 filled
        // above, so the data covers the whole picture.
        image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(2048));
        image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(1877));
        image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
        image.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
        auto page = pdf->getAllPages().at(1);
        auto xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Im1", image);
        // Being in the page's resources is enough to keep the picture referenced. The page's
        // content isn't changed to draw it.
        page.getKey("/Resources").replaceKey("/XObject", xobjects);
    }
    if (!shape.catalog_extra.empty()) {
        auto extra = QPDFObjectHandle::parse(shape.catalog_extra);
        for (auto& key : extra.getKeys()) pdf->getRoot().replaceKey(key, extra.getKey(key));
    }
    return tavotest::write_qpdf(*pdf, {shape.object_streams, shape.orphan, !shape.large});
}

// The edit every case saves: the first page turned, a new annotation on the second.
void edit(incremental::Document& doc) {
    auto pages = doc.pdf().getAllPages();
    pages.at(0).replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
    // Replacing a key changes only the object in memory; the mark is what makes the save write
    // this object anew instead of taking it from the source.
    doc.touch(pages.at(0));
    // The new annotation isn't marked itself. It has no counterpart in the source, and the tests
    // expect the save to bring it along.
    auto annotation = doc.pdf().makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Square /Rect [10 10 50 50] /NM (tavo-1) /C [1 0 0] >>"));
    pages.at(1).replaceKey("/Annots", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{annotation}));
    doc.touch(pages.at(1));
}

// The string objects of a document, which objects left out of a save don't hold.
std::multiset<std::string> strings_of(QPDF& pdf) {
    std::multiset<std::string> out;
    for (auto& object : pdf.getAllObjects())
        if (object.isString()) out.insert(object.getStringValue());
    return out;
}

// Saves the document with one change, a mark in its catalog, and checks the result
// with qpdf.
ByteVector save_with_marked_catalog(const ByteVector& source) {
    auto doc = security::load_plain(source);
    auto catalog = doc.pdf().getRoot();
    catalog.replaceKey("/TavoMark", QPDFObjectHandle::newName("/Yes"));
    doc.touch(catalog);
    auto out = incremental::save(doc);
    auto check = tavotest::qpdf_cli(out, "--check");
    // qpdf exits with 0 only when it finds neither errors nor warnings, so a file that merely
    // could be repaired fails here as well.
    EXPECT_EQ(check.status, 0) << check.output;
    return out;
}

// Reads the output with two independent parsers, QPDF and PDFium, so a file only one of them
// accepts doesn't pass. A failed ASSERT leaves only this helper; the calling test goes on after
// it.
void expect_edit_visible(const ByteVector& out) {
    auto check = tavotest::qpdf_cli(out, "--check");
    EXPECT_EQ(check.status, 0) << check.output;

    auto reread = tavotest::open_qpdf(out);
    auto pages = reread->getAllPages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].getKey("/Rotate").getIntValue(), 90);
    EXPECT_EQ(pages[1].getKey("/Annots").getArrayItem(0).getKey("/NM").getStringValue(), "tavo-1");

    auto access = library::pdfium();
    auto pdf = loading::open_own(access, out);
    ASSERT_EQ(access->FPDF_GetPageCount(pdf.get()), 2);
    auto first = library::load_page(*access, pdf.get(), 0);
    auto second = library::load_page(*access, pdf.get(), 1);
    // PDFium counts quarter turns, so /Rotate 90 reads as 1.
    EXPECT_EQ(access->FPDFPage_GetRotation(first.get()), 1);
    EXPECT_EQ(access->FPDFPage_GetAnnotCount(second.get()), 1);
}

}  // namespace

// With neither size nor a signature to ask for an update, the save writes a fresh file and follows
// references from the root, so the orphan drops out.
TEST(Incremental, SmallDocumentIsRewrittenWithoutUnreferencedObjects) {
    auto source = make_document({true, false, false, ""});
    // Without this, the later check that the orphan is gone would also pass if the source had
    // never held it.
    ASSERT_TRUE(contains(source, "TavoOrphan"));
    auto doc = security::load_plain(source);
    EXPECT_FALSE(doc.wants_update());
    edit(doc);
    auto out = incremental::save(doc);
    EXPECT_FALSE(contains(out, "TavoOrphan"));
    // /Prev links a cross-reference section to an earlier one, so its absence shows the output has
    // a single section.
    EXPECT_FALSE(contains(out, "/Prev"));
    expect_edit_visible(out);
}

TEST(Incremental, TheRewriteFollowsOnlyRealReferencesOfCopiedObjects) {
    // Objects no edit touched are copied as the source has them, and what they
    // refer to is found in their text: "7 0 R" inside a string, a hex string or a
    // comment, and an "endobj" inside a string, are not references or ends.
    const std::string text = "BT /F1 24 Tf 72 700 Td (Three) Tj ET";
    // The traps stand in object 3: escaped parentheses and a nested pair keep the string open past
    // its "endobj", and the comment runs up to the line feed before /MediaBox. Objects 7 and 8 are
    // named only inside these, so they must drop out. Objects 13 and 20 are really referenced and
    // must stay, or the page loses its text or font.
    const auto source = tavotest::raw_pdf(
        {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
         {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
         {3, "<< /Type /Page /Parent 2 0 R /Note (a \\) 7 0 R endobj \\( (nested 8 0 R) ) /Hex <3e20370020522029> "
             "% 8 0 R endobj\n/MediaBox [0 0 612 792] /Resources << /Font << /F1 20 0 R >> >> /Contents [13 0 R] >>"},
         {7, "(TavoOrphanSeven)"},
         {8, "[(TavoOrphanEight)]"},
         {13, "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream"},
         {20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}},
        "/Root 1 0 R");
    const auto out = save_with_marked_catalog(source);
    EXPECT_FALSE(contains(out, "TavoOrphan"));
    EXPECT_TRUE(contains(out, "/TavoMark"));
    EXPECT_EQ(tavotest::page_markers(out), std::vector<std::string>{"Three"});
    auto reread = tavotest::open_qpdf(out);
    auto page = reread->getAllPages().at(0);
    // The escapes are gone after parsing, so \) in the source reads as a plain parenthesis here.
    // The part after "endobj" shows the copy didn't stop inside the string.
    EXPECT_EQ(page.getKey("/Note").getStringValue(),
              "a ) 7 0 R endobj ( (nested 8 0 R) ");
}

// An update must leave the source bytes exactly as they are, since a signature covers byte ranges
// of the file.
TEST(Incremental, LargeOrSignedDocumentsGetAnUpdateAfterTheUnchangedBytes) {
    struct Case {
        const char* name;
        Shape shape;
    };
    // Size and signs of a signature each suffice on their own. The /ByteRange case has no real
    // signature, only the key in a catalog entry, and /SigFlags counts with 1 as well as 3.
    const Case cases[] = {
        {"large, classic cross-reference table", {false, true, false, ""}},
        {"large, cross-reference stream", {false, true, true, ""}},
        {"signature flags", {false, false, false, "<< /AcroForm << /Fields [] /SigFlags 3 >> >>"}},
        {"a /ByteRange in the bytes", {false, false, false, "<< /TavoSig << /ByteRange [0 1 2 3] >> >>"}},
        {"signature flags, cross-reference stream",
         {false, false, true, "<< /AcroForm << /Fields [] /SigFlags 1 >> >>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = make_document(c.shape);
        auto doc = security::load_plain(source);
        EXPECT_TRUE(doc.wants_update());
        edit(doc);
        auto out = incremental::save(doc);
        // Has to be an ASSERT: the update is cut out below by the source's length, which is only
        // valid if the output is at least that long.
        ASSERT_TRUE(starts_with(out, source));
        // Only the two changed pages and the new annotation follow, plus the
        // cross-reference stream when the input used one.
        std::string update(out.begin() + static_cast<long>(source.size()), out.end());
        // Far below the eleven million bytes a second copy of the picture would take, so untouched
        // objects can't have been written again.
        EXPECT_LT(update.size(), 2000u);
        EXPECT_NE(update.find("/Prev"), std::string::npos);
        // /XRefStm marks a file that mixes a classic table with a cross-reference stream. The
        // update keeps to one form, the one the source uses.
        EXPECT_EQ(update.find("/XRefStm"), std::string::npos);
        EXPECT_EQ(update.find("/Type /XRef") != std::string::npos, c.shape.object_streams);
        expect_edit_visible(out);
    }
}

// Runs every case twice on a fresh load: unmarked, where the save must throw, and marked, where
// the same change must come through. The second run shows that the missing mark alone caused the
// failure.
TEST(Incremental, AnEditThatChangedAnObjectWithoutMarkingItFailsTheSave) {
    // Objects no edit marked are saved as the source holds them, so an unmarked
    // change would be lost: the tests' saves check for it and name the object.
    struct Case {
        const char* name;
        Shape shape;
        bool stream;  // the page's content data replaced instead of its dictionary
    };
    const Case cases[] = {
        {"rewrite", {false, false, false, ""}, false},
        {"rewrite, object streams", {false, false, true, ""}, false},
        {"update, large", {false, true, false, ""}, false},
        {"update, large, content data", {false, true, false, ""}, true},
        {"update, signed, content data", {false, false, true, "<< /AcroForm << /Fields [] /SigFlags 3 >> >>"}, true},
    };
    // With the check switched off the unmarked saves would go through silently, so the test first
    // makes sure it is on.
    ASSERT_TRUE(incremental::verifies_saving());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = make_document(c.shape);
        for (const bool mark : {false, true}) {
            auto doc = security::load_plain(source);
            auto page = doc.pdf().getAllPages().at(1);
            // The object that really changes is the one to mark. New content data belongs to the
            // stream's own object, not to the page that refers to it.
            auto changed = c.stream ? page.getKey("/Contents") : page;
            if (c.stream) {
                // Null for the filter and its parameters says the new data is plain; the source's
                // filter would no longer fit it.
                changed.replaceStreamData("BT /F1 24 Tf 72 700 Td (Edited) Tj ET", QPDFObjectHandle::newNull(),
                                          QPDFObjectHandle::newNull());
            } else {
                page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(180));
            }
            if (mark) doc.touch(changed);
            ByteVector out;
            const auto error = tavotest::error_of([&] { out = incremental::save(doc); });
            if (!mark) {
                // Objects are named by number and generation, so for object 5 the text reads
                // "object 5 0 was changed".
                EXPECT_EQ(error, "PDF error: internal error: object " + std::to_string(changed.getObjectID()) +
                                     " 0 was changed but not marked for saving");
                continue;
            }
            ASSERT_EQ(error, "no error");
            if (c.stream) {
                EXPECT_EQ(tavotest::page_markers(out), (std::vector<std::string>{"First", "Edited"}));
            } else {
                // The reread document is kept in a variable because its object handles don't stay
                // usable once it is gone.
                auto saved_pdf = tavotest::open_qpdf(out);
                QPDFObjectHandle saved = saved_pdf->getAllPages().at(1);
                EXPECT_EQ(saved.getKey("/Rotate").getIntValue(), 180);
            }
        }
    }
}

namespace {

// One page showing "Font" with a square annotation and an empty outline, where the
// cross-reference entry of the font's descriptor (object 2) lands on a definition
// numbered 9, and behind %%EOF stand later definitions of the page tree node (3) and
// the outline (11). The file's own cross-reference reads neither; QPDF reads them as
// 3 and 11 once it rebuilds the cross-reference, which it does when it first reads
// object 2: no edit reads it, the save does. With `signed_source` a /ByteRange makes
// the save an update.
ByteVector rebound_numbers_pdf(bool signed_source) {
    const std::string text = "BT /F1 12 Tf 20 100 Td (Font) Tj ET", look = "1 0 0 RG 50 50 50 50 re S";
    std::map<int, std::string> objects = {
        {1, "<< /Type /Catalog /Pages 3 0 R /Outlines 11 0 R >>"},
        {2,
         "<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
         "/Ascent 700 /Descent -200 /CapHeight 700 /StemV 80 >>"},
        {3, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>"},
        {4,
         "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 6 0 R >> >> "
         "/Contents 5 0 R /Annots [7 0 R] >>"},
        {5, "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream"},
        {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FontDescriptor 2 0 R >>"},
        {7, "<< /Type /Annot /Subtype /Square /Rect [50 50 100 100] /C [1 0 0] /AP << /N 8 0 R >> >>"},
        {8, "<< /Type /XObject /Subtype /Form /BBox [50 50 100 100] /Length " + std::to_string(look.size()) +
                " >>\nstream\n" + look + "\nendstream"},
        {11, "<< /Type /Outlines /Count 0 >>"}};
    // Nothing refers to object 10; the /ByteRange standing in the bytes is enough to turn the save
    // into an update.
    if (signed_source) objects[10] = "<< /Type /Sig /ByteRange [0 0 0 0] >>";
    const auto raw = tavotest::raw_pdf(objects, "/Root 1 0 R");
    std::string out(raw.begin(), raw.end());
    // The position found is that of the line feed, so +1 is the digit 2. One digit replaces
    // another, so no offset moves: the entry for object 2 still points here, but now finds "9 0
    // obj".
    out.replace(out.find("\n2 0 obj") + 1, 1, "9");
    // Follows the file's end without a new startxref, so only a scan of the whole file comes upon
    // these definitions. /Stray tells them from the first ones when a result is read back.
    out +=
        "3 0 obj\n<< /Type /Pages /Kids [4 0 R] /Count 1 /Stray true >>\nendobj\n"
        "11 0 obj\n<< /Type /Outlines /Count 0 /Stray true >>\nendobj\n%%EOF\n";
    return ByteVector(out.begin(), out.end());
}

}  // namespace

// Runs each edit with the save check on and off. The check must neither raise a false alarm nor
// change what is saved.
TEST(Incremental, ANumberRecoveryRebindsDuringTheSaveIsNoUnmarkedChange) {
    // The check compares kept objects with a fresh reading of the source; a model that
    // rebuilt its cross-reference meanwhile reads a number defined twice otherwise,
    // though nothing changed it. Checked or not, the save writes the same: what the
    // source's cross-reference places.
    annotations::NewAnnotation note;
    note.kind = annotations::Note{{10, 10}, "x"};
    const std::function<ByteVector(const ByteVector&)> annotate = [&](const ByteVector& pdf) {
        return annotations::add_annotation(pdf, note).pdf;
    };
    // The variable has the namespace's name, but a name before :: is never looked up as a
    // variable, so flatten::flatten still finds the function.
    const std::function<ByteVector(const ByteVector&)> flatten = [](const ByteVector& pdf) {
        return flatten::flatten(pdf, flatten::FlattenScope::everything);
    };
    struct Case {
        const char* name;
        bool signed_source;
        // A reference, so that a case's edit can be recognised by its address below; two
        // std::function objects can't be compared with each other.
        const std::function<ByteVector(const ByteVector&)>& edit;
        std::string reading;
    };
    // The source has one square annotation: adding the note makes 2, flattening everything leaves
    // 0. No reading mentions a later node or outline, because the definitions behind the end of
    // the file must not win.
    const Case cases[] = {{"annotate, rewrite", false, annotate, "/Helvetica, 2 annotations"},
                          {"annotate, update", true, annotate, "/Helvetica, 2 annotations"},
                          {"flatten, rewrite", false, flatten, "/Helvetica, 0 annotations"},
                          {"flatten, update", true, flatten, "/Helvetica, 0 annotations"}};
    // What QPDF reads of a saved file: the page's font, whether the tree node and the
    // outline are the later definitions, the annotations.
    auto reading = [](const ByteVector& saved) {
        auto back = tavotest::open_qpdf(saved);
        auto pages = back->getAllPages();
        // Returns a text no case expects instead of indexing a page that isn't there, so a failure
        // shows the count.
        if (pages.size() != 1) return "pages: " + std::to_string(pages.size());
        auto font = pages[0].getKey("/Resources").getKey("/Font").getKey("/F1").getKey("/BaseFont");
        auto annots = pages[0].getKey("/Annots");
        return (font.isName() ? font.getName() : "no font") +
               (back->getRoot().getKey("/Pages").hasKey("/Stray") ? ", later node" : "") +
               (back->getRoot().getKey("/Outlines").hasKey("/Stray") ? ", later outline" : "") + ", " +
               std::to_string(annots.isArray() ? annots.getArrayNItems() : 0) + " annotations";
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = rebound_numbers_pdf(c.signed_source);
        ByteVector checked;
        EXPECT_EQ(
            tavotest::error_of([&] { checked = tavotest::with_save_check(true, [&] { return c.edit(source); }); }),
            "no error");
        // Still empty if the checked run threw. That failure is already recorded, and there would
        // be nothing to read.
        if (checked.empty()) continue;
        const auto unchecked = tavotest::with_save_check(false, [&] { return c.edit(source); });
        // Shows the kind of save as well: the source bytes lead the output only for an update.
        EXPECT_EQ(starts_with(checked, source), c.signed_source);
        EXPECT_EQ(reading(checked), c.reading);
        EXPECT_EQ(reading(unchecked), c.reading);
        if (&c.edit == &flatten) {
            EXPECT_EQ(checked, unchecked);
        }
    }
    // An edit's own change left unmarked is still found in such a file.
    for (const bool signed_source : {false, true}) {
        SCOPED_TRACE(signed_source ? "unmarked, update" : "unmarked, rewrite");
        const auto source = rebound_numbers_pdf(signed_source);
        auto doc = security::load_plain(source);
        // Object 5 is the page's content, defined once in the file. Tolerating renumbered
        // definitions must not hide a real change to such an object.
        doc.pdf().getObject(5, 0).replaceStreamData("BT /F1 12 Tf 20 100 Td (Edited) Tj ET",
                                                    QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        EXPECT_EQ(tavotest::error_of([&] { incremental::save(doc); }),
                  "PDF error: internal error: object 5 0 was changed but not marked for saving");
    }
}

// An update can't take an object out of the earlier bytes, so deleting one means appending a newer
// definition that is null.
TEST(Incremental, AnObjectDeletedInAnUpdateReadsAsNull) {
    auto source = make_document({true, false, false, "<< /AcroForm << /Fields [] /SigFlags 3 >> >>"});
    auto doc = security::load_plain(source);
    QPDFObjGen orphan;
    for (auto object : doc.pdf().getAllObjects())
        if (object.isDictionary() && object.hasKey("/TavoOrphan")) orphan = object.getObjGen();
    // A default QPDFObjGen has number 0 and isn't indirect, so this fails if the loop above found
    // no orphan.
    ASSERT_TRUE(orphan.isIndirect());
    doc.pdf().replaceObject(orphan, QPDFObjectHandle::newNull());
    // The null handed to replaceObject is direct, which touch refuses. Fetching the object again
    // gives a handle that carries its number.
    doc.touch(doc.pdf().getObject(orphan));
    auto out = incremental::save(doc);
    // unparse(' ') gives number and generation, such as "12 0", which makes this the line that
    // opens the object's definition.
    EXPECT_TRUE(contains(out, orphan.unparse(' ') + " obj\nnull\nendobj"));
    EXPECT_TRUE(tavotest::open_qpdf(out)->getObject(orphan).isNull());
    EXPECT_EQ(tavotest::qpdf_cli(out, "--check").status, 0);
}

// The result equals the source byte for byte: with nothing marked, not even an empty update
// section is appended.
TEST(Incremental, AnUpdateWithNothingChangedKeepsTheBytes) {
    auto source = make_document({false, false, false, "<< /AcroForm << /Fields [] /SigFlags 3 >> >>"});
    auto doc = security::load_plain(source);
    EXPECT_EQ(incremental::save(doc), source);
}

// The /ByteRange asks for an update, but the new section would have to link back to a
// cross-reference that can't be read where the file says it is. The save therefore writes the file
// anew.
TEST(Incremental, ADamagedCrossReferenceIsRewrittenInsteadOfExtended) {
    auto source = make_document({false, false, false, "<< /TavoSig << /ByteRange [0 1 2 3] >> >>"});
    std::string text(source.begin(), source.end());
    auto at = text.rfind("startxref\n");
    ASSERT_NE(at, std::string::npos);
    // "startxref\n" is 10 characters long, so at + 10 is the first digit of the offset. The digits
    // up to the next line feed become 17, a place near the file's start where no cross-reference
    // stands.
    text.replace(at + 10, text.find('\n', at + 10) - (at + 10), "17");
    ByteVector damaged(text.begin(), text.end());
    auto doc = security::load_plain(damaged);
    edit(doc);
    auto out = incremental::save(doc);
    EXPECT_FALSE(starts_with(out, damaged));
    expect_edit_visible(out);
}

TEST(Incremental, WriteLeavesOutUnreferencedObjectsAndAddsNoUpdate) {
    auto source = make_document({true, false, false, "<< /TavoSig << /ByteRange [0 1 2 3] >> >>"});
    auto doc = security::load_plain(source);
    // Takes the bare QPDF object, not the loaded document, and rewrites even though the source
    // holds a /ByteRange that would make save append an update.
    auto out = incremental::write(doc.pdf());
    EXPECT_FALSE(contains(out, "TavoOrphan"));
    EXPECT_FALSE(contains(out, "/Prev"));
    EXPECT_EQ(tavotest::qpdf_cli(out, "--check").status, 0);
}

TEST(Incremental, TouchRefusesADirectObject) {
    auto source = tavotest::make_text_pdf({"A"});
    auto doc = security::load_plain(source);
    // A direct object has no number under which a save could write it. Marking one is a caller's
    // mistake, hence std::logic_error.
    EXPECT_THROW(doc.touch(QPDFObjectHandle::newDictionary()), std::logic_error);
}

// Either outcome passes: a saved file that opens and has a catalog, or a CoreError of kind Pdf. An
// exception of another type fails the test.
TEST(Incremental, MalformedBytesLoadAndSaveOrFailAsPdfErrors) {
    auto whole = make_document({false, false, true, "<< /TavoSig << /ByteRange [0 1 2 3] >> >>"});
    // `n` must not exceed the size of `whole`; the cases below take half of it or leave off the
    // last 60 bytes.
    auto prefix = [&](std::size_t n) { return ByteVector(whole.begin(), whole.begin() + static_cast<long>(n)); };
    std::string header = "%PDF-1.7\n";
    const std::vector<std::pair<const char*, ByteVector>> cases = {
        {"empty", {}},
        {"header only", ByteVector(header.begin(), header.end())},
        {"cut in half", prefix(whole.size() / 2)},
        {"cut before the trailer", prefix(whole.size() - 60)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        try {
            auto doc = security::load_plain(bytes);
            // Marking the catalog gives the save something to write; an update with no changes
            // would just hand the input back. For input without a usable catalog, getRoot may
            // already throw.
            doc.touch(doc.pdf().getRoot());
            auto out = incremental::save(doc);
            EXPECT_NO_THROW(tavotest::open_qpdf(out)->getRoot());
        } catch (const CoreError& error) {
            EXPECT_EQ(error.kind(), ErrorKind::Pdf) << error.display();
        }
    }
}

TEST(Incremental, NewObjectsNumberPastEveryObjectOfTheFileAndAllReachTheUpdate) {
    // A trailer /Size below the objects the cross-reference lists must not lead to
    // numbers already in use; objects numbered by QPDF itself come along too.
    auto source = make_document({false, false, false, "<< /AcroForm << /Fields [] /SigFlags 3 >> >>"});
    std::string text(source.begin(), source.end());
    const auto size_at = text.rfind("/Size ");
    const auto size_end = text.find_first_of(" />", size_at + 6);
    // /Size is one more than the highest object number, and "/Size " has 6 characters: from "/Size
    // 12" this reads 12 and gives 11.
    const int highest = std::stoi(text.substr(size_at + 6, size_end - size_at - 6)) - 1;
    // The trailer stands behind the classic table and the objects, so a shorter number here moves
    // none of the offsets.
    text.replace(size_at + 6, size_end - size_at - 6, "3");
    const ByteVector small_size(text.begin(), text.end());

    auto doc = security::load_plain(small_size);
    QPDF& pdf = doc.pdf();
    auto page = pdf.getAllPages().at(1);
    // Objects are made in turn through the incremental functions and through QPDF itself, so each
    // way of numbering has to take account of numbers the other has just given out.
    auto appearance = incremental::new_stream(pdf, "0 0 1 rg 0 0 40 40 re f");
    auto ours = incremental::new_object(pdf, QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Square /Rect [10 10 50 50] /NM (tavo-ours) >>"));
    // The appearance is attached after the object got its number, so the save has to write the
    // object as it stands then, not as it was made.
    ours.replaceKey("/AP", QPDFObjectHandle::parse("<< >>"));
    ours.getKey("/AP").replaceKey("/N", appearance);
    auto theirs = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Square /Rect [60 60 90 90] /NM (tavo-theirs) >>"));
    auto after = incremental::new_object(pdf, QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /NM (tavo-after) >>"));
    for (auto made : {appearance, ours, theirs, after}) EXPECT_GT(made.getObjectID(), highest);
    std::set<int> numbers = {appearance.getObjectID(), ours.getObjectID(), theirs.getObjectID(), after.getObjectID()};
    // A number given out twice would collapse in the set and leave fewer than four.
    EXPECT_EQ(numbers.size(), 4u);
    page.replaceKey("/Annots", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{ours, theirs, after}));
    // Only the page is marked; the four new objects must reach the update without marks of their
    // own.
    doc.touch(page);

    auto out = incremental::save(doc);
    ASSERT_TRUE(starts_with(out, small_size));
    auto reread = tavotest::open_qpdf(out);
    auto second = reread->getAllPages().at(1);
    auto annots = second.getKey("/Annots");
    ASSERT_EQ(annots.getArrayNItems(), 3);
    EXPECT_EQ(annots.getArrayItem(0).getKey("/NM").getStringValue(), "tavo-ours");
    EXPECT_EQ(annots.getArrayItem(1).getKey("/NM").getStringValue(), "tavo-theirs");
    EXPECT_EQ(annots.getArrayItem(2).getKey("/NM").getStringValue(), "tavo-after");
    auto data = annots.getArrayItem(0).getKey("/AP").getKey("/N").getStreamData();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()), "0 0 1 rg 0 0 40 40 re f");
    // The first page is untouched and still what it was.
    auto first = reread->getAllPages().at(0);
    EXPECT_TRUE(first.getKey("/Contents").isStream());
}

TEST(Incremental, TheLargestObjectNumberIsAnObjectLikeAnyOther) {
    // Numbering from past it would overflow; the file is edited and saved as an update.
    const auto source = tavotest::largest_object_number_pdf();
    auto doc = security::load_plain(source);
    auto page = doc.pdf().getAllPages().at(1);
    // Changes an object the file already has, so the edit itself needs no new number.
    page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
    doc.touch(page);
    const auto out = incremental::save(doc);
    ASSERT_TRUE(starts_with(out, source));
    auto reread = tavotest::open_qpdf(out);
    auto pages = reread->getAllPages();
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[1].getKey("/Rotate").getIntValue(), 90);
}

TEST(Incremental, TheRewriteCopiesUnchangedStreamsByTheirLength) {
    // A stream no edit touched is copied from the source by its dictionary's
    // /Length; one that isn't plain to read goes through the object model, which
    // recovers it. Either way the saved data is the data the source gives.
    const std::string text = "BT /F1 24 Tf 72 700 Td (endstream) Tj ET";
    const std::string length = std::to_string(text.size());
    // compressBound gives the most room compress2 can need. packed_size goes in as that room and
    // comes back as the bytes used, to which the string is then cut.
    std::string packed(compressBound(text.size()), '\0');
    uLongf packed_size = packed.size();
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                        reinterpret_cast<const Bytef*>(text.data()), text.size(), 9),
              Z_OK);
    packed.resize(packed_size);
    // A recovered length ends the data at the first "endstream", so those cases
    // draw another word.
    const std::string other = "BT /F1 24 Tf 72 700 Td (Other) Tj ET";
    // The line feed before "endstream" isn't part of the data, so /Length doesn't count it.
    const auto plain = [](const std::string& dict, const std::string& keyword, const std::string& data) {
        return dict + keyword + data + "\nendstream";
    };
    struct Case {
        const char* name;
        std::string contents;  // object 13, the page's contents
        std::string marker;
    };
    // The two wrong lengths miss the keyword from either side. Seven bytes too many end inside it,
    // after "\nendstr"; three too few end before the data's last " ET". In both cases "endstream"
    // isn't where the length says, so the data has to be recovered.
    const Case cases[] = {
        {"line feed", plain("<< /Length " + length + " >>", "\nstream\n", text), "endstream"},
        {"carriage return and line feed",
         "<< /Length " + length + " >>\r\nstream\r\n" + text + "\r\nendstream", "endstream"},
        {"compressed",
         "<< /Length " + std::to_string(packed.size()) + " /Filter /FlateDecode >>\nstream\n" + packed + "\nendstream",
         "endstream"},
        {"a comment before the keyword", plain("<< /Length " + length + " >> % note", "\nstream\n", text), "endstream"},
        {"carriage return alone", plain("<< /Length " + length + " >>", "\nstream\r", text), "endstream"},
        {"indirect length", plain("<< /Length 30 0 R >>", "\nstream\n", text), "endstream"},
        {"a reference only the stream holds",
         plain("<< /Length " + length + " /TavoOnly 31 0 R >>", "\nstream\n", text), "endstream"},
        {"length too long", plain("<< /Length " + std::to_string(other.size() + 7) + " >>", "\nstream\n", other),
         "Other"},
        {"length too short", plain("<< /Length " + std::to_string(other.size() - 3) + " >>", "\nstream\n", other),
         "Other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Object 30 is needed only by the indirect length and 31 only by /TavoOnly. In the other
        // cases nothing refers to them.
        const auto source = tavotest::raw_pdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                               {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                               {3, tavotest::raw_page(2, "13 0 R")},
                                               {13, c.contents},
                                               {20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                                               {30, length},
                                               {31, "(TavoOnlyHere)"}},
                                              "/Root 1 0 R");
        const auto out = save_with_marked_catalog(source);
        EXPECT_FALSE(contains(out, "/Prev"));
        EXPECT_EQ(tavotest::page_markers(out), std::vector<std::string>{c.marker});
        const auto data_of = [](QPDFObjectHandle stream) {
            auto data = stream.getStreamData();
            return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        };
        auto reread = tavotest::open_qpdf(out);
        QPDFObjectHandle page = reread->getAllPages().at(0);
        auto contents = page.getKey("/Contents");
        // The source document may be a temporary here because data_of copies the bytes into a
        // string before it goes away. Comparing with QPDF's own reading covers the recovered
        // lengths too.
        EXPECT_EQ(data_of(contents), data_of(tavotest::open_qpdf(source)->getObject(13, 0)));
        const bool holds = c.contents.find("/TavoOnly") != std::string::npos;
        // The string must come along when the copied stream's dictionary is its only holder, and
        // must be dropped otherwise.
        EXPECT_EQ(strings_of(*reread).count("TavoOnlyHere"), holds ? 1u : 0u);
        if (holds) {
            EXPECT_EQ(contents.getDict().getKey("/TavoOnly").getStringValue(), "TavoOnlyHere");
        }
    }
}

namespace {

// A file with a cross-reference stream: `plain` objects on their own, the objects of
// each object stream of `packed` (its number → number and text of each, in order),
// and the cross-reference listing each number of `listed` in that object stream.
// A packed object not listed is a stale copy nothing should read. The object
// streams numbered in `deflated` are compressed.
ByteVector packed_pdf(const std::map<int, std::string>& plain,
                      const std::map<int, std::vector<std::pair<int, std::string>>>& packed,
                      const std::map<int, int>& listed, const std::set<int>& deflated) {
    // The comment on the second line holds bytes above 127, the usual sign that a file is binary.
    std::string out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    std::map<int, std::array<long, 3>> entries;  // type, offset or stream, index
    const auto put = [&](int number, const std::string& body) {
        // Notes the offset before the object is appended, so it points at the object's number.
        entries[number] = {1, static_cast<long>(out.size()), 0};
        out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    };
    for (const auto& [number, body] : plain) put(number, body);
    for (const auto& [holder, objects] : packed) {
        std::string header, data;
        for (const auto& [number, body] : objects) {
            // The header pairs each number with its offset from /First, taken before the body is
            // added. Object stream 40 of the test below starts "2 0 21 42 24 61": the first body
            // has 41 characters and a line feed, the second 18 and a line feed.
            header += std::to_string(number) + " " + std::to_string(data.size()) + " ";
            data += body + "\n";
        }
        std::string content = header + data, filter;
        if (deflated.count(holder)) {
            std::string packed_content(compressBound(content.size()), '\0');
            uLongf size = packed_content.size();
            compress2(reinterpret_cast<Bytef*>(packed_content.data()), &size,
                      reinterpret_cast<const Bytef*>(content.data()), content.size(), 9);
            content = packed_content.substr(0, size);
            filter = " /Filter /FlateDecode";
        }
        put(holder, "<< /Type /ObjStm /N " + std::to_string(objects.size()) + " /First " +
                        std::to_string(header.size()) + filter + " /Length " + std::to_string(content.size()) +
                        " >>\nstream\n" + content + "\nendstream");
    }
    for (const auto& [number, holder] : listed) {
        const auto& objects = packed.at(holder);
        // A listed number has to be among that stream's objects; otherwise the index would be one
        // past the last.
        const auto at = std::find_if(objects.begin(), objects.end(), [&](const auto& o) { return o.first == number; });
        // Runs after the plain objects are entered, so a number in both places counts as packed if
        // listed. An unlisted packed copy leaves a plain entry as it is.
        entries[number] = {2, holder, static_cast<long>(at - objects.begin())};
    }
    // The cross-reference stream is an object too and lists itself. With 41 as the highest number
    // it becomes 42, and /Size is 43.
    const int self = entries.rbegin()->first + 1;
    entries[self] = {1, static_cast<long>(out.size()), 0};
    std::string rows;
    // There is no /Index, so the rows must run from 0 to /Size - 1 without a gap. Unused numbers
    // get a row of type 0, which means free.
    for (int number = 0; number <= self; ++number) {
        const auto found = entries.find(number);
        const std::array<long, 3> entry = found == entries.end() ? std::array<long, 3>{0, 0, 0} : found->second;
        rows += static_cast<char>(entry[0]);
        // Writes the highest byte first, in the widths /W [1 4 2]. Object 22 at index 1 of stream
        // 41 gives the bytes 02, 00 00 00 29, 00 01.
        for (int shift = 24; shift >= 0; shift -= 8) rows += static_cast<char>((entry[1] >> shift) & 0xff);
        rows += static_cast<char>((entry[2] >> 8) & 0xff);
        rows += static_cast<char>(entry[2] & 0xff);
    }
    const auto xref_at = out.size();
    out += std::to_string(self) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(self + 1) +
           " /W [1 4 2] /Root 1 0 R /Length " + std::to_string(rows.size()) + " >>\nstream\n" + rows +
           "\nendstream\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
    return ByteVector(out.begin(), out.end());
}

}  // namespace

TEST(Incremental, TheRewriteFollowsReferencesBetweenObjectStreams) {
    // The chain 3 → 21 → 22 → 24 goes back and forth between the object streams 40
    // and 41, so objects of each are reached after it was first read. 40 holds stale
    // copies of 25 (listed in 41) and of 28 (a plain object), 41 (read after 40) one
    // of 21: what they refer to must not be followed. 40 is compressed, 41 is not.
    const std::string text = "BT /F1 24 Tf 72 700 Td (Three) Tj ET";
    // Objects 26 and 29 are referred to only by the stale copies, so finding either in the result
    // means a stale copy was followed. The page's content stands on its own because a stream can't
    // be put into an object stream.
    const auto source = packed_pdf(
        {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
         {13, "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream"},
         {20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
         {26, "(TavoOrphan)"},
         {28, "(TavoPlainWins)"},
         {29, "(TavoOrphan)"}},
        {{40,
          {{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
           {21, "<< /Next 22 0 R >>"},
           {24, "(TavoEnd)"},
           {25, "<< /Stale 26 0 R >>"},
           {28, "<< /Stale 29 0 R >>"}}},
         {41,
          {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 20 0 R >> >> "
               "/Contents 13 0 R /TavoChain 21 0 R /TavoPick 25 0 R /TavoPlain 28 0 R >>"},
           {22, "<< /Last 24 0 R >>"},
           {21, "<< /Stale 26 0 R >>"},
           {25, "(TavoFresh)"}}}},
        {{2, 40}, {21, 40}, {24, 40}, {3, 41}, {22, 41}, {25, 41}}, {40});
    const auto out = save_with_marked_catalog(source);
    EXPECT_FALSE(contains(out, "/Prev"));
    EXPECT_EQ(tavotest::page_markers(out), std::vector<std::string>{"Three"});
    auto reread = tavotest::open_qpdf(out);
    EXPECT_TRUE(reread->getRoot().getKey("/TavoMark").isNameAndEquals("/Yes"));
    auto page = reread->getAllPages().at(0);
    // Resolves only through the copy of 21 in stream 40; the one in 41 has no /Next.
    EXPECT_EQ(page.getKey("/TavoChain").getKey("/Next").getKey("/Last").getStringValue(), "TavoEnd");
    EXPECT_EQ(page.getKey("/TavoPick").getStringValue(), "TavoFresh");
    EXPECT_EQ(page.getKey("/TavoPlain").getStringValue(), "TavoPlainWins");
    // Counted through the object model, as a string packed in a compressed object stream wouldn't
    // show in the raw bytes.
    EXPECT_EQ(strings_of(*reread).count("TavoOrphan"), 0u);
    // The packed objects are packed again.
    const auto xref = reread->getXRefTable();
    // Looking up 22 relies on the rewrite keeping the source's object numbers.
    const auto packed = xref.find(QPDFObjGen(22, 0));
    ASSERT_NE(packed, xref.end());
    // Type 2 means the object lies in an object stream; type 1 would be one standing on its own.
    EXPECT_EQ(packed->second.getType(), 2);
}
