#pragma once
// What the saver's parts share among themselves.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>

#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "incremental.hpp"
#include "incremental/xref_section.hpp"

namespace tavocore::incremental::internal {

std::string_view as_text(ByteSpan bytes);
// A failure's text without QPDF's file and offset.
std::string exception_text(const std::exception& error);

// The next number new_object would take, or 0 for a QPDF that is no Document's.
int next_number(const QPDF& pdf);

// The objects touched or made since loading.
std::set<QPDFObjGen> changed_objects(Document& doc);
// Compares each kept object (saved as the source holds it) with the edited model;
// a difference is an edit that would be lost.
void check_kept(Document& doc, const std::vector<QPDFObjGen>& kept);
// /Root, /Info and /ID of the document's trailer as syntax.
std::string trailer_keys(QPDF& pdf);

// The changed objects appended to the source after its last section `previous`.
Bytes append_update(Document& doc, const xref::Last& previous);
// Which objects a rewrite writes into its object streams: none when the file it
// stands for had none, else every object that may sit in one but those that file
// held outside them.
struct Packing {
    bool packs = false;
    std::vector<int> plain;  // sorted numbers
    bool holds_plain(int number) const;
};
Packing packing_of(QPDF& pdf);

// The whole file with unchanged objects copied; nothing when the source can't be
// reused. Packed as `packing` says, or without it as the source is.
std::optional<Bytes> rewrite_reusing(Document& doc, const Packing* packing = nullptr);

// What QPDF warned of while loading `pdf` through load(), one warning a line.
std::string warnings_said(QPDF& pdf);

}  // namespace tavocore::incremental::internal
