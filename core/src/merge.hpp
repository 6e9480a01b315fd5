#pragma once
// What PDFium's copy of pages into another document leaves behind: the references
// of the copied pages' annotations, their form fields and resources, and bookmarks.
#include <qpdf/QPDF.hh>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "incremental.hpp"
#include "lib/types.hpp"
#include "loading.hpp"

namespace tavocore::merge {

// The document pages are copied from, read through the object model once for every
// copy made of its pages. The bytes outlive it. A document the object model can't
// read, or reads other pages of than PDFium, gives its copies no fields.
class PageSource {
public:
    // `read`: the bytes as QPDF already read them, taken over; null to read them here.
    explicit PageSource(ByteSpan pdf, loading::HeldReading read = {});
    // A source PDFium reads `pdfium_pages` pages of.
    PageSource(ByteSpan pdf, std::uint32_t pdfium_pages, loading::HeldReading read = {});
    ~PageSource();
    PageSource(const PageSource&) = delete;
    PageSource& operator=(const PageSource&) = delete;

    // Whether the object model reads the source's pages as PDFium does: read without
    // a fault, decrypted where it is encrypted, a sound page tree. Answered once.
    bool reads_as_pdfium();
    // The pages to copy where the object model reads the source as PDFium does and
    // it is not encrypted, so that its pages can be copied without PDFium (as they
    // are written in the document they go to); else nothing.
    std::optional<std::size_t> pages_to_copy();

    // The copies to be made take this many pages in all.
    void copying(std::size_t pages);

    struct Reading;
    Reading& reading() { return *reading_; }

private:
    bool pages_read();

    std::unique_ptr<Reading> reading_;
    std::optional<bool> reads_as_pdfium_;  // once asked
};

// `merged` holds the pages of `other` inserted at `at_index`; it gets the whole
// field trees and the bookmarks of `other`. A field whose full name `merged` has
// joins that field when of its kind, else takes a name of its own. With
// `saved_from`, `merged` is PDFium's whole save of that file, and the result packs
// objects as the file did. `other_read`: `other` as QPDF already read it, or empty.
Bytes carry_over(ByteSpan merged, ByteSpan other, std::uint32_t at_index,
                 std::optional<ByteSpan> saved_from = std::nullopt, loading::HeldReading other_read = {});

// `pages`: new page objects of `doc`, placed in its page tree as pages `at_index` on,
// one for each page of the source (pages_to_copy). Each becomes a copy of its source
// page as PDFium's copy makes it, and the fields and bookmarks carry over as
// carry_over carries them.
void copy_pages_into(incremental::Document& doc, PageSource& source, const std::vector<QPDFObjectHandle>& pages,
                     std::uint32_t at_index);

// `part` is a new document PDFium made of copies of the source's pages `indices`, in
// that order. Each reference of the copies names an object of the part or is
// dropped, and the part's form holds the fields of its widgets: the source's field
// trees cut to them, a button group's value kept only when the button showing it
// is in the part. A part that needs none of it is given back as it came.
Bytes complete_part(Bytes part, PageSource& source, const std::vector<std::uint32_t>& indices);

// Whether the source's pages `indices` hold what PDFium's copy drops and complete_part
// can't bring back (a reference to a page outside annotations, a destination by name,
// null for what the page tree lends), or draw with resources pages left out draw
// with too, which PDFium's copy would take whole; and the source reads_as_pdfium():
// their part is then to be made by model_part.
bool made_in_model(PageSource& source, const std::vector<std::uint32_t>& indices);

// A new document of copies of the source's pages `indices`, in that order, made in
// the object model alone: what complete_part makes of PDFium's copy of them, with
// nothing encrypted, and without what only pages left out draw with from resources
// they share. Only for a source that reads_as_pdfium().
Bytes model_part(PageSource& source, const std::vector<std::uint32_t>& indices);

}  // namespace tavocore::merge
