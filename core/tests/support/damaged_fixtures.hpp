#pragma once
// Damaged documents of the kinds other readers repair: page trees with holes, loops
// and false counts, broken cross-references. Written byte by byte so the damage is
// exactly what the test names.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tavotest {

using RawBytes = std::vector<std::uint8_t>;

// A file of these objects (number → the text between "obj" and "endobj") with a
// classic cross-reference table of their true offsets; `trailer` is the trailer
// dictionary's inside, e.g. "/Root 1 0 R". `shift` moves every offset in the table
// by that many bytes, so the table points next to the objects.
RawBytes raw_pdf(const std::map<int, std::string>& objects, const std::string& trailer, long shift = 0);

// A page object's text showing `marker`, with /Parent `parent` and the font object 20.
std::string raw_page(int parent, const std::string& marker_content_ref);

// Catalog → /Pages with /Kids [9 0 R 3 0 R] /Count 1, where 9 does not exist and 3
// is a page showing "Three".
RawBytes missing_kid_pdf();
// A kid whose cross-reference offset lands on another object (the font).
RawBytes misplaced_kid_pdf();
// Root /Kids [3 0 R 6 0 R] where 6 is a /Pages node whose kids lead back to the
// root; two real pages "Three" and "Four".
RawBytes kids_loop_pdf();

// A damaged file with the pages a repairing reader shows (their markers).
struct DamagedPdf {
    std::string name;
    RawBytes bytes;
    std::vector<std::string> pages;
};
// The page trees and cross-references above.
std::vector<DamagedPdf> damaged_page_trees();
// Damaged trees as fuzzers make them, with the pages other readers show: QPDF's page
// list and PDFium both read a node or page reached twice as often as it is reached.
std::vector<DamagedPdf> fuzzed_page_trees();

// The inputs the fuzz target found faults with (file name → bytes), from the
// folder the build links beside the test program.
std::map<std::string, RawBytes> fuzz_findings();
// Two real pages "Three" and "Four" under a root that claims /Count 5.
RawBytes false_count_pdf();
// Three text pages whose cross-reference table points a few bytes off every object.
RawBytes shifted_xref_pdf();

// The three pages of shifted_xref_pdf behind 2 KiB of junk, so the header is too
// late for PDFium and every offset is wrong; QPDF's recovery reads it.
RawBytes junk_prefixed_pdf();
// Pages showing "A", "B", ... (objects 30, 31, ...; parent 2) under the root node,
// object 2, whose dictionary is `root`; `others` adds objects (inner nodes, stray
// kids) or replaces any, e.g. a page.
RawBytes page_tree_pdf(const std::string& root, int pages, const std::map<int, std::string>& others = {});
// The text of page object `number` of page_tree_pdf, with `extra` entries added.
std::string tree_page(int number, const std::string& extra = "");
// One page whose /Contents is a stream written inside the page dictionary: PDFium
// and poppler read a page without content, QPDF finds no page object at all.
RawBytes inline_stream_page_pdf();
// Three text pages whose cross-reference also lists an object numbered 2147483647,
// holding a /ByteRange (so edits are saved as an update).
RawBytes largest_object_number_pdf();

// Pages "A" and "B" where B's page dictionary is written straight into /Kids, not
// referenced.
RawBytes direct_page_pdf();
// A one-page document ("Three") with an update that replaces its page tree by one
// new page ("Seven") stored only in an object stream of the update, behind a
// cross-reference stream `startxref` points a few bytes off: recovering the
// cross-reference by scanning the file finds no object inside object streams.
RawBytes page_in_updated_object_stream_pdf();
// The same update with a true `startxref`, but the cross-reference stream gives the
// page's place in the object stream as 1 instead of 0: QPDF finds the page by the
// stream's own table without a warning, PDFium loads no page.
RawBytes misindexed_object_stream_page_pdf();

// The Flate data of a font program that fails to decode: zlib stops with "invalid
// distance too far back".
std::string damaged_flate_data();
// One page showing "Font" in a TrueType font whose embedded program is
// damaged_flate_data() under /Filter [/FlateDecode]: readers draw the text in a
// font of their own.
RawBytes damaged_font_stream_pdf();

// Catalog → /Pages whose only kid does not exist: no page survives a repair.
RawBytes no_readable_page_pdf();

// A one-page document followed by `streams` stream objects whose /Length is wrong,
// with no usable cross-reference: every stream is a fault for recovery to mend.
RawBytes broken_streams_pdf(int streams);

// One page showing "One" with a square annotation, and `streams` stream objects that
// nothing refers to, each with a false /Length, under a true cross-reference: the
// file reads cleanly, but reading every object is more faults than recovery allows.
RawBytes unused_broken_streams_pdf(int streams);

// An encrypted file (any writer's) with a plain trailer, /Root 1 0 R and no
// /Encrypt, put before everything after its header line: the offsets go wrong, and
// QPDF's recovery takes that first trailer while PDFium still finds the encryption.
RawBytes encryption_lost_in_recovery(const RawBytes& encrypted);

}  // namespace tavotest
