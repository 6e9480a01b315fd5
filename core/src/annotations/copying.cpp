/*
 * Moves annotations between documents by way of a clip, a one-page PDF holding a single
 * annotation, and deletes them from a page. Copying walks the annotation's object graph and
 * rebuilds it in the target, with a map from old to new object ids so that shared objects and
 * cycles are copied once. Pasting reads the clip, gives the copy a new name and dates, saves the
 * document, and then moves the annotation if its place was taken or outside the page box. Deleting
 * first unlinks the entry and then clears the objects nothing else refers to.
 */
#include "annotations.hpp"
#include "annotations/shared.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <qpdf/Buffer.hh>

#include "forms.hpp"
#include "incremental.hpp"
#include "lib/text_format.hpp"
#include "loading.hpp"
#include "security.hpp"
#include "unicode_font.hpp"

// ---- Copying, pasting, deleting ----

namespace tavocore::annotations {

namespace {

using IdMap = std::map<QPDFObjGen, QPDFObjGen>;

// Links to the page, a replied-to annotation, a popup or a parent lead out of the annotation and
// would pull their targets into the copy. The test runs at every depth, because nested
// dictionaries also go through copy_dict.
bool skipped_key(const std::string& key) { return key == "/P" || key == "/IRT" || key == "/Popup" || key == "/Parent"; }

QPDFObjectHandle copy_into(QPDF& target, QPDFObjectHandle value, IdMap& map);

QPDFObjectHandle copy_dict(QPDF& target, QPDFObjectHandle dict, IdMap& map) {
    auto out = QPDFObjectHandle::newDictionary();
    for (const auto& [key, v] : incremental::entries(dict))
        if (!skipped_key(key)) out.replaceKey(key, copy_into(target, v, map));
    return out;
}

// Rebuilds containers item by item, since their contents may hold references that are valid only
// in the source document. Other values have no inner references and a shallow copy is enough.
QPDFObjectHandle copy_direct(QPDF& target, QPDFObjectHandle value, IdMap& map) {
    if (value.isArray()) {
        auto out = QPDFObjectHandle::newArray();
        for (auto item : value.aitems()) out.appendItem(copy_into(target, item, map));
        return out;
    }
    if (value.isDictionary()) return copy_dict(target, value, map);
    // copy_into handles indirect streams before it gets here, so a stream at this point breaks the
    // rule that PDF streams are indirect objects.
    if (value.isStream()) throw std::logic_error("streams are always indirect");
    return value.shallowCopy();
}

// Direct values are copied in place. An indirect one gets a new object in the target on first
// sight and the same object on later visits.
QPDFObjectHandle copy_into(QPDF& target, QPDFObjectHandle value, IdMap& map) {
    if (!value.isIndirect()) return copy_direct(target, value, map);
    auto og = value.getObjGen();
    if (auto it = map.find(og); it != map.end()) return target.getObject(it->second);
    if (value.isDictionary()) {
        auto type = value.getKey("/Type");
        // A reference to a page or page tree node becomes null, so a link destination, for
        // example, can't drag the source's pages into the copy.
        if (type.isName() && (type.getName() == "/Page" || type.getName() == "/Pages"))
            return QPDFObjectHandle::newNull();
    }
    if (value.isStream()) {
        auto stream = incremental::new_stream(target);
        // Recorded before the dictionary is copied, so a reference back to this stream finds the
        // new id instead of recursing without end.
        map[og] = stream.getObjGen();
        auto dict = copy_dict(target, value.getDict(), map);
        // The bytes are taken still encoded, so the copied /Filter and /DecodeParms must go with
        // them for the data to decode. The loop below leaves those keys alone, and /Length too, as
        // qpdf works it out from the data.
        auto raw = value.getRawStreamData();
        stream.replaceStreamData(std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()),
                                 dict.getKey("/Filter"), dict.getKey("/DecodeParms"));
        for (const auto& [key, v] : incremental::entries(dict))
            if (key != "/Length" && key != "/Filter" && key != "/DecodeParms") stream.getDict().replaceKey(key, v);
        return stream;
    }
    // A null placeholder reserves the id before the contents are copied. If A refers to B and B
    // back to A, B's copy gets A's new id while A is still being built.
    auto reserved = incremental::new_object(target, QPDFObjectHandle::newNull());
    map[og] = reserved.getObjGen();
    target.replaceObject(reserved.getObjGen(), copy_direct(target, value, map));
    // Fetched again so that the caller stores a reference to the new object, not an inline copy of
    // its value.
    return target.getObject(reserved.getObjGen());
}

// A minimal, valid PDF 1.7 with a catalog and an empty page tree: the clip starts
// from it so its header carries the version.
Bytes empty_pdf_17() {
    std::string s = "%PDF-1.7\n";
    // Byte positions of objects 1 and 2, taken just before each is appended. The header is 9 bytes
    // long, so object 1 starts at 9.
    std::vector<size_t> offsets;
    offsets.push_back(s.size());
    s += "1 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    offsets.push_back(s.size());
    s += "2 0 obj\n<< /Type /Catalog /Pages 1 0 R >>\nendobj\n";
    size_t xref = s.size();
    s += "xref\n0 3\n0000000000 65535 f \n";
    for (auto o : offsets) {
        char line[32];
        // A classic cross-reference entry takes exactly 20 bytes, including the space before the
        // newline; readers rely on that width to find entries.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        s += line;
    }
    s += "trailer\n<< /Size 3 /Root 2 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return {s.begin(), s.end()};
}

// Compares positions and ignores sizes. The half-unit tolerance absorbs rounding from writing and
// rereading coordinates.
bool near(const Rect& a, float x, float y) { return std::fabs(a.x - x) < 0.5f && std::fabs(a.y - y) < 0.5f; }

}  // namespace

// Every object another object refers to, not counting the objects in `skip`.
std::set<QPDFObjGen> referenced(QPDF& pdf, const std::set<QPDFObjGen>& skip) {
    std::set<QPDFObjGen> out;
    std::vector<QPDFObjectHandle> todo;
    auto visit_direct = [&](QPDFObjectHandle v) {
        todo.push_back(v);
        while (!todo.empty()) {
            auto x = todo.back();
            todo.pop_back();
            if (x.isArray())
                for (auto item : x.aitems()) {
                    if (item.isIndirect())
                        out.insert(item.getObjGen());
                    else
                        todo.push_back(item);
                }
            else if (x.isDictionary() || x.isStream())
                for (const auto& [key, item] : incremental::entries(x.isStream() ? x.getDict() : x)) {
                    if (item.isIndirect())
                        out.insert(item.getObjGen());
                    else
                        todo.push_back(item);
                }
        }
    };
    // The trailer is not a numbered object, so the loop over all objects would not cover its
    // references.
    visit_direct(pdf.getTrailer());
    for (auto obj : pdf.getAllObjects())
        if (!skip.count(obj.getObjGen())) visit_direct(obj);
    return out;
}

// Picks a place for the pasted rectangle, keeping its size. In a 612 by 792 box at the origin, a
// rectangle 100 wide at x 560, y 20 is pulled to x 512. If that place is taken, the next try is
// (524, 8), pulled back to (512, 8).
Rect paste_spot(const Rect& r, const std::optional<Rect>& box, const std::vector<Rect>& existing) {
    float x = r.x, y = r.y;
    auto pull = [&](float& px, float& py) {
        if (!box) return;
        // The lower limit is applied last, so a rectangle larger than the box lines up with its
        // left or bottom edge. Without a box nothing is pulled.
        px = std::max(std::min(px, box->x + box->width - r.width), box->x);
        py = std::max(std::min(py, box->y + box->height - r.height), box->y);
    };
    pull(x, y);
    for (int step = 0; step < 100; ++step) {
        bool taken = std::any_of(existing.begin(), existing.end(), [&](const Rect& e) { return near(e, x, y); });
        if (!taken) break;
        float cx = x + 12, cy = y - 12;
        pull(cx, cy);
        // In the bottom right corner the pull undoes the whole step. Further tries would repeat
        // the same place, so an overlap is accepted, as it also is after 100 steps.
        if (std::fabs(cx - x) < 0.5f && std::fabs(cy - y) < 0.5f) break;
        x = cx;
        y = cy;
    }
    return {x, y, r.width, r.height};
}

// Produces the clip that paste_annotation reads. The source document is not saved, so the copy
// leaves it unchanged.
Bytes copy_annotation(ByteSpan bytes, std::uint32_t page_index, const std::string& id) {
    auto doc = security::load_plain(bytes);
    return incremental::object_model([&] {
        QPDF& pdf = doc.pdf();
        auto page = page_id(doc, page_index);
        auto og = find(doc, page, page_index, id);
        if (!is_own(id)) throw invalid("only annotations made in TavoPDF can be copied");
        auto annot = dictionary_at(pdf, og).shallowCopy();
        auto subtype = name_of(annot.getKey("/Subtype"));
        if (subtype == "/Highlight" || subtype == "/Underline" || subtype == "/StrikeOut" || subtype == "/Squiggly")
            throw invalid("highlights and other text markup stay with their text");
        // qpdf reads from this buffer without copying it. It is declared before the clip so that
        // it outlives it.
        auto empty = empty_pdf_17();
        QPDF clip;
        clip.processMemoryFile("clip", reinterpret_cast<const char*>(empty.data()), empty.size());
        IdMap map;
        // Paste accepts only an indirect annotation in a direct /Annots array, so the clip is
        // built in that shape.
        auto copied = clip.makeIndirectObject(copy_dict(clip, annot, map));
        // Keeps the source page's box so the annotation's coordinates still fit; 612 by 792 stands
        // in when no box is found.
        auto box = page_box(pdf, page).value_or(Rect{0, 0, 612, 792});
        auto pages = clip.getRoot().getKey("/Pages");
        auto clip_page = QPDFObjectHandle::newDictionary();
        clip_page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        clip_page.replaceKey("/Parent", pages);
        clip_page.replaceKey("/MediaBox", rect_array(box));
        auto annots = QPDFObjectHandle::newArray();
        annots.appendItem(copied);
        clip_page.replaceKey("/Annots", annots);
        auto kids = QPDFObjectHandle::newArray();
        kids.appendItem(clip.makeIndirectObject(clip_page));
        pages.replaceKey("/Kids", kids);
        pages.replaceKey("/Count", QPDFObjectHandle::newInteger(1));
        return incremental::write(clip);
    });
}

AddedAnnotation paste_annotation(ByteSpan bytes, std::uint32_t page_index, ByteSpan clip_bytes) {
    // The clip stays in this outer scope because the handles in source belong to it and are still
    // read while being copied into the target.
    auto clip = security::load_plain(clip_bytes);
    QPDFObjectHandle source = incremental::object_model([&] {
        auto clip_page = clip.pdf().getObject(page_id(clip, 0));
        auto annots = clip_page.getKey("/Annots");
        if (annots.isIndirect() || !annots.isArray() || annots.getArrayNItems() == 0)
            throw invalid("the clipboard holds no annotation");
        auto first = annots.getArrayItem(0);
        if (!first.isIndirect() || !first.isDictionary()) throw invalid("the clipboard holds no annotation");
        // The copy is a direct dictionary, so copy_dict can rebuild it and its new entries can be
        // set before it becomes an object.
        return first.shallowCopy();
    });
    auto doc = security::load_plain(bytes);
    auto [saved, id, spot, rect] = incremental::object_model([&] {
        QPDF& pdf = doc.pdf();
        auto page = page_id(doc, page_index);
        IdMap map;
        auto dict = copy_dict(pdf, source, map);
        auto id = unique_id();
        auto date = pdf_date_now();
        // The copied name is replaced so that the pasted annotation can be told apart from its
        // original, for example when both end up on one page.
        dict.replaceKey("/NM", QPDFObjectHandle::newString(id));
        // /P was left out of the copy and now has to point at the receiving page.
        dict.replaceKey("/P", pdf.getObject(page));
        dict.replaceKey("/M", QPDFObjectHandle::newString(date));
        dict.replaceKey("/CreationDate", QPDFObjectHandle::newString(date));
        auto rect = rect_of(dict);
        auto annots = annots_mut(doc, page);
        // Collected before the new entry is appended, otherwise the paste would find its own place
        // taken.
        std::vector<Rect> existing;
        for (auto entry : annots.getArrayAsVector()) {
            try {
                if (!entry.isIndirect() || !entry.isDictionary()) continue;
                existing.push_back(rect_of(entry));
            } catch (const std::exception&) {
            }
        }
        annots.appendItem(incremental::new_object(pdf, dict));
        auto spot = paste_spot(rect, page_box(pdf, page), existing);
        return std::make_tuple(incremental::save(doc), id, spot, rect);
    });
    // No second pass when the place was free. Otherwise the annotation is moved in the saved
    // bytes, where its new name identifies it.
    if (spot == rect) return {std::move(saved), id};
    return {set_annotation_rect(saved, page_index, id, spot), id};
}

// Removes every entry on the page carrying this name, duplicates included, along with their
// popups. An unknown name throws before anything is saved.
Bytes delete_annotation(ByteSpan bytes, std::uint32_t page_index, const std::string& id) {
    auto doc = security::load_plain(bytes);
    return incremental::object_model([&] {
        QPDF& pdf = doc.pdf();
        auto page = page_id(doc, page_index);
        auto annots = annots_mut(doc, page);
        std::set<QPDFObjGen> victims;
        for (auto entry : annots.getArrayAsVector()) {
            try {
                if (!entry.isIndirect() || !entry.isDictionary()) continue;
                auto nm = entry.getKey("/NM");
                if (!nm.isString() || nm.getStringValue() != id) continue;
                victims.insert(entry.getObjGen());
                auto popup = entry.getKey("/Popup");
                // The popup is usually listed in /Annots as well, so it is dropped from the array
                // along with its annotation.
                if (popup.isIndirect()) victims.insert(popup.getObjGen());
            } catch (const std::exception&) {
            }
        }
        if (victims.empty()) throw invalid("no annotation " + id + " on page " + page_number(page_index));
        auto kept = QPDFObjectHandle::newArray();
        for (auto entry : annots.getArrayAsVector())
            if (!(entry.isIndirect() && victims.count(entry.getObjGen()))) kept.appendItem(entry);
        // Changed in place, because this handle is the array the page already uses.
        annots.setArrayFromVector(kept.getArrayAsVector());
        // Objects something else still refers to (a form field's widget list, another
        // page's Annots) stay; the rest are removed.
        auto still = referenced(pdf, victims);
        for (auto og : victims) {
            if (still.count(og)) continue;
            // The object is overwritten with null and touched, so that the save includes the
            // change.
            pdf.replaceObject(og, QPDFObjectHandle::newNull());
            doc.touch(pdf.getObject(og));
        }
        return incremental::save(doc);
    });
}

}  // namespace tavocore::annotations
