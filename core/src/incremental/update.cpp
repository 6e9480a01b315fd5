// The incremental update: the changed and new objects appended to the loaded bytes
// with a cross-reference section of the kind the file ends in.
#include "incremental.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "incremental/emitter.hpp"
#include "incremental/internal.hpp"
#include "incremental/pdf_text.hpp"
#include "incremental/xref_section.hpp"

namespace tavocore::incremental {
namespace internal {


long long trailer_size(QPDF& pdf) {
    auto size = pdf.getTrailer().getKey("/Size");
    return size.isInteger() ? size.getIntValue() : 0;
}

// The trailer keys a new section carries over from the edited document, as syntax.
std::string trailer_keys(QPDF& pdf) {
    std::string out;
    Emitter emitter(out, [](QPDFObjGen og) { return og; }, nullptr);
    auto trailer = pdf.getTrailer();
    for (const char* key : {"/Root", "/Info", "/ID"}) {
        auto item = trailer.getKey(key);
        if (item.isNull()) continue;
        out += key;
        out += ' ';
        emitter.value(item);
        out += ' ';
    }
    return out;
}

// The objects touched or made since loading: ours up to the next free number, then
// any that QPDF numbered itself, which follow on.
std::set<QPDFObjGen> changed_objects(Document& doc) {
    QPDF& pdf = doc.pdf();
    std::set<QPDFObjGen> changed = doc.touched();
    int number = doc.loaded_max_object() + 1;
    for (const int ours = next_number(pdf); number < ours; ++number) {
        auto object = pdf.getObject(number, 0);
        if (!object.isNull()) changed.insert(object.getObjGen());
    }
    for (; number < std::numeric_limits<int>::max(); ++number) {
        auto object = pdf.getObject(number, 0);
        if (object.isNull()) break;
        changed.insert(object.getObjGen());
    }
    return changed;
}

// ---- the check that every object an edit changed was marked

// A value as text, references as references whatever became of the objects they
// name (ditems and unparse would read a reference to a deleted object as null).
void value_text(QPDFObjectHandle value, bool top, std::string& out) {
    if (!top && value.isIndirect()) {
        out += syntax::reference(value.getObjGen());
    } else if (value.isArray()) {
        out += '[';
        for (auto& item : value.getArrayAsVector()) {
            value_text(item, false, out);
            out += ' ';
        }
        out += ']';
    } else if (value.isDictionary()) {
        out += "<<";
        for (auto& [key, item] : value.getDictAsMap()) {
            if (!item.isIndirect() && item.isNull()) continue;
            out += QPDFObjectHandle::newName(key).unparse() + ' ';
            value_text(item, false, out);
            out += ' ';
        }
        out += ">>";
    } else {
        out += value.unparseResolved();
    }
}

// The object as text: its value, and for a stream its dictionary and raw data.
// Failures to read count as a text of their own, so two equal failures match.
std::string object_text(QPDFObjectHandle object) {
    std::string out;
    try {
        value_text(object.isStream() ? object.getDict() : object, true, out);
        if (object.isStream()) {
            auto raw = object.getRawStreamData();
            out += "\nstream\n";
            out.append(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
        }
    } catch (const std::exception& error) {
        out += std::string("\nunreadable: ") + error.what();
    }
    return out;
}

using XrefTable = std::map<QPDFObjGen, QPDFXRefEntry>;

// Whether two cross-references place `og` alike.
bool placed_alike(const XrefTable& a, const XrefTable& b, QPDFObjGen og) {
    const auto x = a.find(og), y = b.find(og);
    if (x == a.end() || y == b.end()) return x == a.end() && y == b.end();
    const auto &e = x->second, &f = y->second;
    if (e.getType() != f.getType()) return false;
    if (e.getType() == 1) return e.getOffset() == f.getOffset();
    return e.getType() != 2 ||
           (e.getObjStreamNumber() == f.getObjStreamNumber() && e.getObjStreamIndex() == f.getObjStreamIndex());
}

// Compares each kept object (saved as the source holds it) with the edited model,
// against a fresh reading of the source; a difference is an edit that would be lost.
// QPDF rebuilds a damaged cross-reference once it first reads an object its entry
// misplaces, and from then on reads a number defined twice as the later definition:
// a model that did so during the edit or the save reads some objects otherwise than
// the fresh reading, though nothing changed them and the source's own entries are
// what is kept. A difference is an edit's only when both readings still place the
// object where the source's cross-reference does, and with it what its reading
// goes through: the object stream holding it and a stream's /Length, /N and /First
// given as references.
void check_kept(Document& doc, const std::vector<QPDFObjGen>& kept) {
    QPDF fresh;
    fresh.setSuppressWarnings(true);
    load(fresh, doc.source(), "source");
    std::vector<QPDFObjGen> differing;
    for (const auto og : kept)
        if (object_text(doc.pdf().getObject(og)) != object_text(fresh.getObject(og))) differing.push_back(og);
    if (differing.empty()) return;
    QPDF unread;
    unread.setSuppressWarnings(true);
    load(unread, doc.source(), "source");
    const XrefTable source = unread.getXRefTable(), model = doc.pdf().getXRefTable(), read = fresh.getXRefTable();
    for (const auto og : differing) {
        std::set<QPDFObjGen> through{og};
        for (const auto* table : {&source, &model, &read})
            if (auto entry = table->find(og); entry != table->end() && entry->second.getType() == 2)
                through.insert(QPDFObjGen(entry->second.getObjStreamNumber(), 0));
        for (QPDF* pdf : {&doc.pdf(), &fresh}) {
            for (const auto part : std::set<QPDFObjGen>(through)) {
                auto object = pdf->getObject(part);
                if (!object.isStream()) continue;
                for (const char* key : {"/Length", "/N", "/First"})
                    if (auto value = object.getDict().getKey(key); value.isIndirect())
                        through.insert(value.getObjGen());
            }
        }
        if (std::all_of(through.begin(), through.end(), [&](QPDFObjGen part) {
                return placed_alike(source, model, part) && placed_alike(source, read, part);
            }))
            throw CoreError::pdf("internal error: object " + syntax::number(og.getObj()) + " " +
                                 syntax::number(og.getGen()) + " was changed but not marked for saving");
    }
}

Bytes append_update(Document& doc, const xref::Last& previous) {
    QPDF& pdf = doc.pdf();
    const std::set<QPDFObjGen> changed = changed_objects(doc);
    auto source = doc.source();
    if (verifies_saving()) {
        std::vector<QPDFObjGen> kept;
        for (const auto& [og, entry] : pdf.getXRefTable())
            if (entry.getType() != 0 && !changed.count(og)) kept.push_back(og);
        check_kept(doc, kept);
    }
    if (changed.empty()) return {source.begin(), source.end()};

    // The update is written on its own and offset by the source's length; the
    // source bytes are copied once, as they are.
    std::string out;
    if (source.back() != '\n' && source.back() != '\r') out += '\n';
    auto base = source.size();
    Emitter emitter(out, [](QPDFObjGen og) { return og; }, nullptr);
    std::vector<xref::Entry> entries;
    int highest = 0;
    for (auto og : changed) {
        entries.push_back({og.getObj(), 1, base + out.size(), static_cast<std::uint64_t>(og.getGen())});
        emitter.indirect(pdf.getObject(og), og);
        highest = std::max(highest, og.getObj());
    }
    const long long size = std::max<long long>({trailer_size(pdf), highest + 1LL, doc.loaded_max_object() + 1LL});
    out += xref::update_section(std::move(entries), base + out.size(), size, trailer_keys(pdf), previous);
    Bytes result(base + out.size());
    std::memcpy(result.data(), source.data(), base);
    std::memcpy(result.data() + base, out.data(), out.size());
    return result;
}

}  // namespace internal

using namespace internal;



}  // namespace tavocore::incremental
