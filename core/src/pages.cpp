#include "pages.hpp"

#include <unicode/ustring.h>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "drawn_resources.hpp"
#include "export.hpp"
#include "forms.hpp"
#include "incremental.hpp"
#include "lib/text_format.hpp"
#include "library.hpp"
#include "loading.hpp"
#include "merge.hpp"
#include "security.hpp"

namespace tavocore {

namespace {

// Page numbers in messages count from 1; index + 1 never wraps.
std::string page_number(std::uint32_t index) { return std::to_string(std::uint64_t{index} + 1); }

// PDFium numbers pages with int; larger indices name no page.
bool fits_pdfium(std::uint32_t index) { return index <= static_cast<std::uint32_t>(INT_MAX); }

// An infinite side would be written as the largest float and read back as nothing.
void check_page_size(float width, float height) {
    if (!(width > 0.0f && height > 0.0f && std::isfinite(width) && std::isfinite(height)))
        throw CoreError::invalid_input("page size " + text_format::message_number(width) + " x " +
                                       text_format::message_number(height) + " pt isn't valid");
}

std::uint32_t page_count(const library::Pdfium& api, FPDF_DOCUMENT doc) {
    const int count = api.FPDF_GetPageCount(doc);
    return count > 0 ? static_cast<std::uint32_t>(count) : 0;
}

// PDFium's page inserts and deletes walk the tree's kids and crash on one they read
// as no dictionary; loading repairs such bytes for an edit, and this refuses what the
// repair couldn't mend.
void check_tree_editable(const library::Pdfium& api, FPDF_DOCUMENT doc) {
    if (!library::every_page_found(api, doc))
        throw CoreError::pdf("a page of the document can't be read, so pages can't be added or removed");
}

library::Page loaded_page(const library::Pdfium& api, FPDF_DOCUMENT doc, std::uint32_t index) {
    auto page = library::load_page(api, doc, static_cast<int>(index));
    if (!page) throw CoreError::pdf("couldn't read page " + page_number(index));
    return page;
}

// A new document holding PDFium's copies of the given pages of `source`, in the given
// order; merge::complete_part makes them whole.
Bytes copy_into_new(const library::Pdfium& api, FPDF_DOCUMENT source,
                    const std::vector<std::uint32_t>& indices) {
    auto target = library::new_document(api);
    // PDFium sets up a page it finds by its place (one without /Type gets one), and
    // its copy of a page not found yet takes nothing of what the page tree lends.
    FS_SIZEF size{};
    for (auto index : indices) api.FPDF_GetPageSizeByIndexF(source, static_cast<int>(index), &size);
    std::vector<int> wanted(indices.begin(), indices.end());
    if (!api.FPDF_ImportPagesByIndex(target.get(), source, wanted.data(), wanted.size(), 0))
        throw CoreError::pdf("copying the pages failed");
    // A split holds every part at once: not the room the save grew into as well.
    auto saved = library::save_document(api, target.get());
    saved.shrink_to_fit();
    return saved;
}

// Copies of pages of one source, each part a new document. Made in the object model
// alone where that pays and it reads the source as PDFium does; else PDFium copies
// them and the object model makes them whole, reading the source as PDFium did, from
// the same repaired bytes.
class Copies {
public:
    using PartsOf = std::function<std::vector<std::vector<std::uint32_t>>(std::uint32_t)>;

    // The parts `parts_of` lists for the source's page count as PDFium reads it.
    static std::vector<Bytes> made(ByteSpan pdf, const PartsOf& parts_of) { return Copies().make(pdf, parts_of); }

private:
    std::vector<Bytes> make(ByteSpan pdf, const PartsOf& parts_of) {
        {
            auto access = library::pdfium();
            auto shared = loading::open_shared(access, pdf, &reading_);
            // The reading comes only with a document this call opened; one too large
            // to keep isn't kept, and its lease is the call's own already.
            own_ = reading_.pdf && pdf.size() <= loading::kKeptBytes;
            pages_ = page_count(*access, shared.get());
            repaired_ = shared.repaired();
            indices_ = parts_of(pages_);
            if (indices_.empty()) return {};
        }
        merge::PageSource source(repaired_ ? ByteSpan(*repaired_) : pdf, pages_, std::move(reading_));
        // Every part in the object model where that pays; else those whose pages hold
        // what PDFium's copy drops, before PDFium copies the others (it would copy
        // what they hold, an article's beads through every page, all for nothing).
        for (const auto& part : indices_) copied_ += part.size();
        source.copying(copied_);
        const bool all = model_pays() && source.pages_to_copy() == pages_;
        parts_.resize(indices_.size());
        std::vector<std::size_t> by_pdfium;  // the parts PDFium copies
        for (std::size_t i = 0; i < indices_.size(); ++i) {
            if (all || merge::made_in_model(source, indices_[i])) {
                try {
                    parts_[i] = merge::model_part(source, indices_[i]);
                    continue;
                } catch (const std::exception&) {
                    if (all) throw;
                }
            }
            by_pdfium.push_back(i);
        }
        if (by_pdfium.empty()) return std::move(parts_);
        {
            auto access = library::pdfium();
            copy(access, loading::open_shared(access, pdf).get(), pdf, by_pdfium);
        }
        // Without what PDFium's copy drops where the object model couldn't make them.
        for (auto i : by_pdfium) parts_[i] = merge::complete_part(std::move(parts_[i]), source, indices_[i]);
        return std::move(parts_);
    }

    // PDFium reads every object a copy takes into the document it copies from, and
    // a kept document keeps them. One a call kept already lends what earlier calls
    // read into it; one this call opened is copied from in documents of the copy's
    // own instead, each for this many pages and closed with what it read, so that
    // the kept one holds only what its opening checked.
    static constexpr std::size_t kPagesPerDocument = 256;
    // The object model reads all of the source where PDFium's copy reads only what
    // it copies, and each of its parts costs more to make than a PDFium copy: it
    // pays when the parts copy at least half the pages, this many a part or more
    // (measured on refman.pdf: split into parts of 3 pages, as fast either way).
    static constexpr std::size_t kModelPagesPerPart = 4;

    bool model_pays() const {
        return !repaired_ && 2 * copied_ >= pages_ && copied_ >= kModelPagesPerPart * indices_.size();
    }

    // PDFium's copy of each of the parts `which`, into a new document.
    void copy(const library::PdfiumAccess& access, FPDF_DOCUMENT shared, ByteSpan pdf,
              const std::vector<std::size_t>& which) {
        const library::Pdfium& api = *access;
        std::optional<loading::OwnDocument> doc;
        std::size_t copied = 0;  // from `doc`
        for (auto i : which) {
            if (own_ && (!doc || copied >= kPagesPerDocument)) {
                doc.reset();
                doc.emplace(loading::open_unkept(access, pdf));
                copied = 0;
            }
            parts_[i] = copy_into_new(api, doc ? doc->get() : shared, indices_[i]);
            copied += indices_[i].size();
        }
    }

    std::uint32_t pages_ = 0;                          // of the source, as PDFium reads it
    std::vector<std::vector<std::uint32_t>> indices_;  // of each part's pages
    std::size_t copied_ = 0;                           // pages, by all the parts
    std::vector<Bytes> parts_;
    std::shared_ptr<const Bytes> repaired_;
    loading::HeldReading reading_;  // QPDF's reading of the source where opening it made one
    bool own_ = false;
};

// The page loaded for a path-based call; a missing page is out of range.
library::Page page_in_range(const library::Pdfium& api, FPDF_DOCUMENT doc, std::uint32_t index) {
    library::Page page;
    if (fits_pdfium(index)) page = library::load_page(api, doc, static_cast<int>(index));
    if (!page) throw CoreError::invalid_input("page " + page_number(index) + " out of range");
    return page;
}

// Signed bytes stay as they are and an edit is appended as an update, as the
// object-model saver does: the bytes hold a /ByteRange, or /SigFlags with bit 1.
bool keeps_signatures(ByteSpan pdf) {
    const std::string_view text(reinterpret_cast<const char*>(pdf.data()), pdf.size());
    if (text.find("/ByteRange") != std::string_view::npos) return true;
    constexpr std::string_view key = "/SigFlags", space = " \t\r\n\f", ends = " \t\r\n\f/<>[]";
    // The tokens after the key: a number, or "n g R" for an object (taken as set).
    auto token = [&](std::size_t& at) {
        const auto start = std::min(text.find_first_not_of(space, at), text.size());
        at = std::min(text.find_first_of(ends, start), text.size());
        return text.substr(start, at - start);
    };
    for (auto at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        std::size_t next = at + key.size();
        const auto value = token(next);
        long long flags = 0;
        const auto parsed = std::from_chars(value.data(), value.data() + value.size(), flags);
        if (parsed.ec != std::errc{} || parsed.ptr != value.data() + value.size()) continue;
        if ((flags & 1) != 0) return true;
        token(next);
        if (token(next) == "R") return true;
    }
    return false;
}

// What a PDFium edit of `pdf` saves: a signed document's bytes followed by an update,
// else its whole save with objects packed into object streams as the file held them.
Bytes saved_edit(const library::Pdfium& api, const loading::OwnDocument& doc, ByteSpan pdf, bool update) {
    if (!update) {
        // As the bytes PDFium read held them: a repair numbers the objects anew.
        const ByteSpan read = doc.repaired() ? ByteSpan(*doc.repaired()) : pdf;
        return incremental::repacked(library::save_document(api, doc.get()), read);
    }
    Bytes out = library::save_update(api, doc.get());
    if (out.size() < pdf.size() || !std::equal(pdf.begin(), pdf.end(), out.begin()))
        throw CoreError::pdf("the edit can't be saved without breaking the document's signatures");
    return incremental::object_model([&] { return incremental::complete_update(out, pdf.size()); });
}

// ---- page edits in the object model

// A page where it sits in a sound tree: each node from the root down, with the place
// in its kids of the next node or, for the last, of the page.
struct Placed {
    QPDFObjectHandle page;
    std::vector<std::pair<QPDFObjectHandle, int>> path;
};

// A document an edit changes through the object model, and its pages in order.
struct ModelEdit {
    incremental::Document doc;
    std::vector<Placed> pages;
    bool keeps_signatures = false;

    // A signed file's bytes followed by the update, which holds only what the edit
    // changed.
    Bytes saved() {
        Bytes out = incremental::save(doc);
        const auto source = doc.source();
        if (keeps_signatures && (out.size() < source.size() || !std::equal(source.begin(), source.end(), out.begin())))
            throw CoreError::pdf("the edit can't be saved without breaking the document's signatures");
        return out;
    }
};

// Reads the pages under `node` where they sit; false at a page whose /Parent isn't
// the node it sits under, which PDFium would read another way.
bool place_pages(QPDFObjectHandle node, std::vector<std::pair<QPDFObjectHandle, int>>& path,
                 std::vector<Placed>& pages) {
    auto kids = node.getKey("/Kids");
    for (int slot = 0; slot < kids.getArrayNItems(); ++slot) {
        auto kid = kids.getArrayItem(slot);
        if (kid.getKey("/Parent").getObjGen() != node.getObjGen()) return false;
        path.emplace_back(node, slot);
        if (kid.getKey("/Kids").isArray()) {
            if (!place_pages(kid, path, pages)) return false;
        } else {
            pages.push_back({kid, path});
        }
        path.pop_back();
    }
    return true;
}

// The document to edit in the object model, where that reads it as PDFium does and
// its saver keeps what the file had (its object streams, the objects no edit
// touched, a signed file's bytes with an update of only what changed): read by QPDF
// without a fault, not encrypted, with a page tree the repair would leave as it
// stands and every /Parent true. Anything else is edited through PDFium, as loading
// prepares it: the repair, the empty open password. (PDFium's update of a signed
// file holds every object it read, the pages' fonts and font files too.)
std::optional<ModelEdit> model_edit(ByteSpan pdf) {
    try {
        auto model = std::make_unique<QPDF>();
        incremental::load(*model, pdf, "document");
        if (model->isEncrypted() || !loading::tree_sound(*model)) return std::nullopt;
        ModelEdit edit{incremental::Document(std::move(model), pdf), {}, keeps_signatures(pdf)};
        if (edit.keeps_signatures && !edit.doc.wants_update()) return std::nullopt;
        QPDF& q = edit.doc.pdf();
        std::vector<std::pair<QPDFObjectHandle, int>> path;
        if (!place_pages(q.getRoot().getKey("/Pages"), path, edit.pages) || edit.pages.empty() || q.anyWarnings())
            return std::nullopt;
        return edit;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Marks what holds a node's kids and count as changed.
void touch_node(incremental::Document& doc, QPDFObjectHandle node) {
    doc.touch(node);
    if (auto kids = node.getKey("/Kids"); kids.isIndirect()) doc.touch(kids);
}

// Adds `change` to the count of every node on the path.
void count_on(incremental::Document& doc, const Placed& placed, int change) {
    for (auto [node, slot] : placed.path) {
        node.replaceKey("/Count", QPDFObjectHandle::newInteger(node.getKey("/Count").getIntValue() + change));
        touch_node(doc, node);
    }
}

// Puts `pages`, new page dictionaries, at `at_index` of the edit's pages: beside the
// page now at that place, or after the last one. `made` sees where they go first.
std::vector<QPDFObjectHandle> place_new_pages(ModelEdit& edit, std::uint32_t at_index,
                                              std::vector<QPDFObjectHandle> pages,
                                              const std::function<void(const Placed&, QPDFObjectHandle)>& made = {}) {
    const bool last = at_index == edit.pages.size();
    Placed placed = edit.pages[last ? at_index - 1 : at_index];
    auto [node, slot] = placed.path.back();
    if (last) ++slot;
    for (auto& page : pages) {
        if (made) made(placed, page);
        page.replaceKey("/Parent", node);
        page = incremental::new_object(edit.doc.pdf(), page);
    }
    auto kids = node.getKey("/Kids").getArrayAsVector();
    kids.insert(kids.begin() + slot, pages.begin(), pages.end());
    node.getKey("/Kids").setArrayFromVector(kids);
    count_on(edit.doc, placed, static_cast<int>(pages.size()));
    return pages;
}

// ---- resources only deleted pages used

// The node or page holding the /Resources a page uses: its own or the nearest node's;
// the page when none does (a null or missing dictionary is none).
QPDFObjectHandle resources_holder(Placed placed) {
    if (placed.page.hasKey("/Resources")) return placed.page;
    for (auto node = placed.path.rbegin(); node != placed.path.rend(); ++node)
        if (node->first.hasKey("/Resources")) return node->first;
    return placed.page;
}

// Before pages are deleted from a file that is rewritten whole: the kept pages that
// share a resource dictionary with a deleted one get a copy of it holding only what
// their contents and the appearances drawn with it name, so fonts and pictures only
// deleted pages showed are left out of the file. The dictionaries themselves stay as
// they are, for whatever else names them.
void keep_used_resources(incremental::Document& doc, const std::vector<Placed>& pages,
                         const std::vector<std::uint32_t>& deleted) {
    using namespace drawn_resources;
    // A dictionary a deleted page uses: the kept pages and nodes holding it, and what
    // the kept pages show with it.
    struct Shared {
        std::vector<QPDFObjectHandle> kept_by;
        std::set<QPDFObjGen> holders;
        std::set<std::string> names;
        bool readable = true;
    };
    std::map<QPDFObjGen, Shared> shared;
    for (auto index : deleted)
        if (auto resources = resources_holder(pages[index]).getKey("/Resources");
            resources.isIndirect() && resources.isDictionary())
            shared[resources.getObjGen()];
    if (shared.empty()) return;
    // The shared dictionary the holder holds, noted as one of its holders.
    auto hold = [&](QPDFObjectHandle holder) -> Shared* {
        auto resources = holder.getKey("/Resources");
        auto found = shared.find(resources.getObjGen());
        if (!resources.isIndirect() || found == shared.end()) return nullptr;
        if (found->second.holders.insert(holder.getObjGen()).second) found->second.kept_by.push_back(holder);
        return &found->second;
    };
    NameReader reader(doc.pdf());
    for (std::uint32_t i = 0; i < pages.size(); ++i) {
        // A node may hold the dictionary though its pages hold their own.
        for (auto [node, slot] : pages[i].path) hold(node);
        if (std::binary_search(deleted.begin(), deleted.end(), i)) continue;
        auto* held = hold(resources_holder(pages[i]));
        if (!held || !held->readable) continue;
        auto drawn = appearances_drawing_with(pages[i].page);
        held->readable = drawn.has_value();
        if (!held->readable) continue;
        drawn->insert(drawn->begin(), pages[i].page);
        for (auto& contents : *drawn) {
            const auto& names = reader.names(contents);
            if (names) held->names.insert(names->begin(), names->end());
            held->readable = names.has_value();
            if (!held->readable) break;
        }
    }
    Dictionaries dictionaries;
    for (auto& [id, held] : shared) {
        if (held.kept_by.empty() || !held.readable) continue;
        auto resources = doc.pdf().getObject(id);
        if (!dictionaries.add_names_drawn(reader, resources, held.names)) continue;
        auto cut = dictionaries.cut_to(resources, held.names);
        if (!cut) continue;
        auto replacement = incremental::new_object(doc.pdf(), *cut);
        for (auto holder : held.kept_by) {
            holder.replaceKey("/Resources", replacement);
            doc.touch(holder);
        }
    }
}

// The page's rotation in quarter turns as PDFium reads it: its own /Rotate or the
// nearest node's, a number of degrees cut to whole quarter turns.
int quarter_turns(Placed placed) {
    auto rotate = placed.page.getKey("/Rotate");
    for (auto node = placed.path.rbegin(); rotate.isNull() && node != placed.path.rend(); ++node)
        rotate = node->first.getKey("/Rotate");
    const double degrees = incremental::numeric(rotate).value_or(0);
    const int whole = static_cast<int>(std::clamp<double>(degrees, INT_MIN, INT_MAX));
    const int turns = whole / 90 % 4;
    return turns < 0 ? turns + 4 : turns;
}

std::string utf8(const std::u16string& text) {
    const auto* src = reinterpret_cast<const UChar*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t needed = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(nullptr, 0, &needed, src, length, 0xFFFD, nullptr, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        throw CoreError::pdf(std::string("text conversion failed: ") + u_errorName(status));
    std::string out(static_cast<std::size_t>(needed), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), needed, &needed, src, length, 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) throw CoreError::pdf(std::string("text conversion failed: ") + u_errorName(status));
    return out;
}

std::string page_text(const library::Pdfium& api, FPDF_PAGE page, std::uint32_t index) {
    library::TextPage text(api.FPDFText_LoadPage(page), {&api});
    if (!text) throw CoreError::pdf("couldn't read the text of page " + page_number(index));
    const int count = api.FPDFText_CountChars(text.get());
    if (count <= 0) return {};
    std::u16string buffer(static_cast<std::size_t>(count) + 1, u'\0');
    const int written = api.FPDFText_GetText(text.get(), 0, count,
                                             reinterpret_cast<unsigned short*>(buffer.data()));
    // The count written includes the closing zero.
    buffer.resize(written > 0 ? static_cast<std::size_t>(written - 1) : 0);
    return utf8(buffer);
}

}  // namespace

namespace pages {

std::vector<std::uint32_t> checked_indices(std::vector<std::uint32_t> indices, std::uint32_t page_count) {
    if (indices.empty()) throw CoreError::invalid_input("no pages selected");
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    auto past = std::lower_bound(indices.begin(), indices.end(), page_count);
    if (past != indices.end()) throw CoreError::invalid_input("page " + page_number(*past) + " out of range");
    return indices;
}

Bytes extract_pages(ByteSpan pdf, const std::vector<std::uint32_t>& page_indices) {
    return Copies::made(pdf,
                        [&](std::uint32_t pages) {
                            return std::vector<std::vector<std::uint32_t>>{checked_indices(page_indices, pages)};
                        })
        .front();
}

}  // namespace pages

Bytes blank_document(float width, float height) {
    check_page_size(width, height);
    auto access = library::pdfium();
    const library::Pdfium& api = *access;
    auto doc = library::new_document(api);
    library::Page page(api.FPDFPage_New(doc.get(), 0, width, height), {&api});
    if (!page) throw CoreError::pdf("couldn't make a page");
    page.reset();
    return library::save_document(api, doc.get());
}

Bytes insert_blank_page(ByteSpan pdf, std::uint32_t at_index, float width, float height) {
    check_page_size(width, height);
    if (auto edit = model_edit(pdf)) {
        if (at_index > edit->pages.size())
            throw CoreError::invalid_input("can't insert at page " + page_number(at_index));
        return incremental::object_model([&] {
            // As PDFium makes one, with a crop box of its own where a node would lend one.
            auto box = QPDFObjectHandle::newArray(
                std::vector<QPDFObjectHandle>{QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0),
                                              QPDFObjectHandle::newReal(text_format::message_number(width)),
                                              QPDFObjectHandle::newReal(text_format::message_number(height))});
            auto page = QPDFObjectHandle::newDictionary();
            page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
            page.replaceKey("/MediaBox", box);
            page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(0));
            page.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
            place_new_pages(*edit, at_index, {page}, [&](const Placed& placed, QPDFObjectHandle made) {
                for (auto step : placed.path)
                    if (step.first.hasKey("/CropBox")) made.replaceKey("/CropBox", box);
            });
            return edit->saved();
        });
    }
    auto access = library::pdfium();
    const library::Pdfium& api = *access;
    const bool update = keeps_signatures(pdf);
    auto doc = loading::open_own(access, pdf, update);
    if (at_index > page_count(api, doc.get()))
        throw CoreError::invalid_input("can't insert at page " + page_number(at_index));
    check_tree_editable(api, doc.get());
    library::Page page(api.FPDFPage_New(doc.get(), static_cast<int>(at_index), width, height), {&api});
    if (!page) throw CoreError::pdf("couldn't make a page");
    page.reset();
    return saved_edit(api, doc, pdf, update);
}

Bytes insert_pages_from(ByteSpan pdf, ByteSpan other, std::uint32_t at_index) {
    // Two documents the object model reads as PDFium does are put together in it: no
    // copy by PDFium to save, read again and mend.
    if (auto edit = model_edit(pdf)) {
        if (at_index > edit->pages.size())
            throw CoreError::invalid_input("can't insert at page " + page_number(at_index));
        merge::PageSource source(other);
        if (auto count = source.pages_to_copy()) {
            return incremental::object_model([&] {
                std::vector<QPDFObjectHandle> pages(*count);
                for (auto& page : pages) page = QPDFObjectHandle::parse("<< /Type /Page >>");
                const auto made = place_new_pages(*edit, at_index, std::move(pages));
                merge::copy_pages_into(edit->doc, source, made, at_index);
                return edit->saved();
            });
        }
    }
    Bytes merged;
    std::shared_ptr<const Bytes> repaired, repaired_other;
    loading::HeldReading other_read;  // the reading of `other` that checked it, for the fields and bookmarks
    bool update = false, locked = false;
    {
        auto access = library::pdfium();
        const library::Pdfium& api = *access;
        update = keeps_signatures(pdf);
        auto doc = loading::open_own(access, pdf, update);
        if (at_index > page_count(api, doc.get()))
            throw CoreError::invalid_input("can't insert at page " + page_number(at_index));
        locked = api.FPDF_GetSecurityHandlerRevision(doc.get()) >= 0;
        auto source = loading::open_shared(access, other, &other_read);
        if (page_count(api, source.get()) == 0) throw CoreError::invalid_input("the other document has no pages");
        check_tree_editable(api, doc.get());
        if (!api.FPDF_ImportPagesByIndex(doc.get(), source.get(), nullptr, 0, static_cast<int>(at_index)))
            throw CoreError::pdf("copying the pages failed");
        // A whole save is packed as the file was once the fields and bookmarks are in.
        merged = update || locked ? saved_edit(api, doc, pdf, update)
                                  : incremental::without_old_sections(library::save_document(api, doc.get()));
        repaired = doc.repaired();
        repaired_other = source.repaired();
    }
    // Fields and bookmarks are object-model work and need no PDFium; they come from
    // the same reading of `other` as its pages.
    const ByteSpan source = repaired_other ? ByteSpan(*repaired_other) : other;
    if (!locked) {
        std::optional<ByteSpan> saved_from;
        if (!update) saved_from = repaired ? ByteSpan(*repaired) : pdf;
        return merge::carry_over(merged, source, at_index, saved_from, std::move(other_read));
    }
    // PDFium opened the document without a password, and saved it protected as it
    // was: the object model carries over to it in plain, then protects it again.
    const Bytes plain = security::unlock(merged, "").pdf;
    const Bytes carried = merge::carry_over(plain, source, at_index, std::nullopt, std::move(other_read));
    if (carried == plain) return merged;
    if (update) throw CoreError::pdf("the edit can't be saved without breaking the document's signatures");
    return security::protect_like(carried, merged, "");
}

Bytes delete_pages(ByteSpan pdf, const std::vector<std::uint32_t>& page_indices) {
    if (auto edit = model_edit(pdf)) {
        const auto count = static_cast<std::uint32_t>(edit->pages.size());
        auto chosen = pages::checked_indices(page_indices, count);
        if (chosen.size() == count) throw CoreError::invalid_input("a document needs at least one page");
        return incremental::object_model([&] {
            if (!edit->doc.wants_update()) keep_used_resources(edit->doc, edit->pages, chosen);
            // The places each node loses, taken out of its kids at once: one at a time
            // costs a long flat /Kids its length for every page.
            std::map<QPDFObjGen, std::pair<QPDFObjectHandle, std::set<int>>> losing;
            for (auto index : chosen) {
                const Placed& placed = edit->pages[index];
                count_on(edit->doc, placed, -1);
                // A node left without kids goes too.
                for (auto step = placed.path.rbegin(); step != placed.path.rend(); ++step) {
                    auto& [node, slots] = losing[step->first.getObjGen()];
                    node = step->first;
                    slots.insert(step->second);
                    if (slots.size() < static_cast<std::size_t>(node.getKey("/Kids").getArrayNItems()) ||
                        step + 1 == placed.path.rend())
                        break;
                }
                // The page object goes as PDFium's delete takes it: links and bookmarks
                // to it read as null, and what only it used is left out of the file.
                const QPDFObjGen page = placed.page.getObjGen();
                edit->doc.pdf().replaceObject(page, QPDFObjectHandle::newNull());
                edit->doc.touch(edit->doc.pdf().getObject(page));
            }
            for (auto& [id, lost] : losing) {
                auto kids = lost.first.getKey("/Kids");
                std::vector<QPDFObjectHandle> left;
                const auto all = kids.getArrayAsVector();
                for (std::size_t slot = 0; slot < all.size(); ++slot)
                    if (!lost.second.count(static_cast<int>(slot))) left.push_back(all[slot]);
                kids.setArrayFromVector(left);
            }
            return edit->saved();
        });
    }
    auto access = library::pdfium();
    const library::Pdfium& api = *access;
    const bool update = keeps_signatures(pdf);
    auto doc = loading::open_own(access, pdf, update);
    const std::uint32_t count = page_count(api, doc.get());
    auto chosen = pages::checked_indices(page_indices, count);
    if (chosen.size() == count) throw CoreError::invalid_input("a document needs at least one page");
    check_tree_editable(api, doc.get());
    // From the highest down, so the indices still to delete stay valid.
    for (auto it = chosen.rbegin(); it != chosen.rend(); ++it)
        api.FPDFPage_Delete(doc.get(), static_cast<int>(*it));
    if (page_count(api, doc.get()) != count - chosen.size()) throw CoreError::pdf("deleting the pages failed");
    return saved_edit(api, doc, pdf, update);
}

Bytes rotate_pages(ByteSpan pdf, const std::vector<std::uint32_t>& page_indices, bool clockwise) {
    const int turn = clockwise ? 1 : 3;
    if (auto edit = model_edit(pdf)) {
        auto chosen = pages::checked_indices(page_indices, static_cast<std::uint32_t>(edit->pages.size()));
        return incremental::object_model([&] {
            for (std::uint32_t index : chosen) {
                Placed placed = edit->pages[index];
                placed.page.replaceKey("/Rotate",
                                       QPDFObjectHandle::newInteger((quarter_turns(placed) + turn) % 4 * 90));
                edit->doc.touch(placed.page);
            }
            return edit->saved();
        });
    }
    auto access = library::pdfium();
    const library::Pdfium& api = *access;
    const bool update = keeps_signatures(pdf);
    auto doc = loading::open_own(access, pdf, update);
    auto chosen = pages::checked_indices(page_indices, page_count(api, doc.get()));
    for (std::uint32_t index : chosen) {
        auto page = loaded_page(api, doc.get(), index);
        const int now = api.FPDFPage_GetRotation(page.get());
        api.FPDFPage_SetRotation(page.get(), (std::clamp(now, 0, 3) + turn) % 4);
    }
    return saved_edit(api, doc, pdf, update);
}

Bytes reorder_pages(ByteSpan pdf, const std::vector<std::uint32_t>& new_order) {
    auto doc = security::load_plain(pdf);
    try {
        QPDF& q = doc.pdf();
        // A flat tree: every page under the root, with what it used to inherit; the
        // pages as every other operation reads them.
        const std::vector<QPDFObjectHandle> old = loading::flat_pages(doc);
        std::vector<bool> listed(old.size(), false);
        bool permutation = new_order.size() == old.size();
        for (std::size_t k = 0; permutation && k < new_order.size(); ++k) {
            permutation = new_order[k] < old.size() && !listed[new_order[k]];
            if (permutation) listed[new_order[k]] = true;
        }
        if (!permutation) throw CoreError::invalid_input("new page order must list every page exactly once");

        auto kids = QPDFObjectHandle::newArray();
        for (std::uint32_t index : new_order) kids.appendItem(old[index]);
        q.getRoot().getKey("/Pages").replaceKey("/Kids", kids);
        q.updateAllPagesCache();
    } catch (const CoreError&) {
        throw;
    } catch (const std::exception& e) {
        throw incremental::object_model_error(e);
    }
    return incremental::save(doc);
}

std::vector<Bytes> split_every(ByteSpan pdf, std::uint32_t pages_per_part) {
    if (pages_per_part == 0) throw CoreError::invalid_input("pages per part must be at least 1");
    return Copies::made(pdf, [&](std::uint32_t pages) {
        std::vector<std::vector<std::uint32_t>> ranges;
        for (std::uint32_t first = 0; first < pages;) {
            const std::uint32_t end = pages - first > pages_per_part ? first + pages_per_part : pages;
            auto& part = ranges.emplace_back();
            for (std::uint32_t i = first; i < end; ++i) part.push_back(i);
            first = end;
        }
        return ranges;
    });
}

std::vector<std::string> page_texts(ByteSpan pdf, const std::vector<std::uint32_t>& page_indices) {
    auto access = library::pdfium();
    const library::Pdfium& api = *access;
    auto doc = loading::open_shared(access, pdf);
    std::vector<std::string> texts;
    texts.reserve(page_indices.size());
    for (std::uint32_t index : page_indices) {
        library::Page page;
        if (fits_pdfium(index)) page = library::load_page(api, doc.get(), static_cast<int>(index));
        if (!page) throw CoreError::invalid_input("no page " + page_number(index));
        texts.push_back(page_text(api, page.get(), index));
    }
    return texts;
}

DocumentInfo document_info(const std::string& path) {
    const Bytes bytes = loading::read_file(path);
    auto access = library::pdfium();
    const library::Pdfium& api = *access;
    auto doc = loading::open_shared(access, bytes);
    DocumentInfo info;
    info.page_count = page_count(api, doc.get());
    info.page_sizes.reserve(info.page_count);
    for (std::uint32_t i = 0; i < info.page_count; ++i) {
        auto page = loaded_page(api, doc.get(), i);
        const auto box = geometry::media_box(api, page.get());
        info.page_sizes.push_back({box.width, box.height});
    }
    return info;
}

Bytes render_page_png(const std::string& path, std::uint32_t page_index, std::uint32_t max_dim) {
    const Bytes bytes = loading::read_file(path);
    auto access = library::pdfium();
    const library::Pdfium& api = *access;
    auto doc = forms::open_for_drawing(access, bytes, page_index);
    const library::FormFill forms(api, doc.get());
    auto page = page_in_range(api, doc.get(), page_index);
    const auto box = geometry::visible_box(api, page.get());
    const float scale = geometry::render_scale(box, static_cast<float>(max_dim),
                                               std::numeric_limits<float>::infinity());
    const auto size = geometry::truncated_size(box, scale);
    // The export's limit, so a large max_dim is refused instead of allocated.
    if (size.pixels() > geometry::kMaxBitmapPixels)
        throw CoreError::invalid_input("page " + page_number(page_index) + " is too large to export at " +
                                       text_format::message_number(scale * 72.0f) + " dpi");
    return export_::encode_png(geometry::render_pixels(api, page.get(), size, false, forms.handle()));
}

geometry::Rect content_bounds(const std::string& path, std::uint32_t page_index) {
    const Bytes bytes = loading::read_file(path);
    auto access = library::pdfium();
    const library::Pdfium& api = *access;
    auto doc = forms::open_for_drawing(access, bytes, page_index);
    const library::FormFill forms(api, doc.get());
    auto page = page_in_range(api, doc.get(), page_index);
    return geometry::content_bounds_trimmed(api, page.get(), 0.0f, forms.handle());
}

}  // namespace tavocore
