// The whole rewrite that copies what nothing changed as the source holds it.
#include "incremental.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "incremental/emitter.hpp"
#include "incremental/internal.hpp"
#include "incremental/pdf_text.hpp"
#include "incremental/source_objects.hpp"
#include "incremental/xref_section.hpp"
#include "tavocore/freed_memory.hpp"

namespace tavocore::incremental {
namespace internal {

using namespace reading;

// ---- the whole rewrite that copies what nothing changed

bool Packing::holds_plain(int number) const { return std::binary_search(plain.begin(), plain.end(), number); }

namespace {

// Of cross-reference entries in number order.
template <typename Entries>
Packing packing_from(const Entries& entries) {
    Packing out;
    for (const auto& [og, entry] : entries) {
        if (entry.getType() == 2) out.packs = true;
        if (entry.getType() == 1) out.plain.push_back(og.getObj());
    }
    return out;
}

}  // namespace

Packing packing_of(QPDF& pdf) { return packing_from(pdf.getXRefTable()); }

// A file being written, in small pieces joined once at the end: a single string that
// grows holds up to twice the file while it grows (its old and new buffer), and
// pieces this small fit into the gaps that freed objects leave.
class Pieces {
public:
    // Where writing goes on; the same string for the writer's life.
    std::string& current() { return current_; }
    std::size_t size() const { return before_ + current_.size(); }
    // Puts the current piece aside once it is large enough.
    void cut() {
        if (current_.size() < kPiece) return;
        before_ += current_.size();
        current_.shrink_to_fit();
        done_.push_back(std::move(current_));
        current_.clear();
    }
    // Call it last, when whatever else the writing held has gone. The result's pages
    // are taken as it fills while the pieces' are handed back, so that the file is
    // held about once, not twice.
    Bytes join() {
        // A small file's writing frees little, and trimming walks the whole heap.
        const bool give_back = size() >= kTrimmed;
        if (give_back) freed_memory::give_back();
        Bytes out;
        out.reserve(size());
        std::size_t freed = 0;
        const auto move_out = [&](std::string& piece) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(piece.data());
            out.insert(out.end(), bytes, bytes + piece.size());
            freed += piece.capacity();
            std::string().swap(piece);
            if (give_back && freed >= kGiveBack) {
                freed_memory::give_back();
                freed = 0;
            }
        };
        for (auto& piece : done_) move_out(piece);
        move_out(current_);
        if (give_back) freed_memory::give_back();
        return out;
    }

private:
    static constexpr std::size_t kPiece = std::size_t{1} << 16;
    static constexpr std::size_t kGiveBack = std::size_t{1} << 20;
    static constexpr std::size_t kTrimmed = std::size_t{8} << 20;
    std::vector<std::string> done_;
    std::size_t before_ = 0;
    std::string current_;
};

namespace {

// What the rewrite writes each object the trailer reaches as, by number.
struct Plan {
    enum class Way { model, copied, streamed, packed };
    struct Item {
        Way way;
        // packed: the object stream it is read from; streamed: its place in
        // `stream_heads`, or -1 when it is read again from `text`.
        int holder = 0;
        // copied: "N G obj … endobj"; streamed: its raw data, or "N G obj … endstream"
        std::string_view text;
        // copied: where its value begins in `text`.
        std::size_t value_at = 0;
        // Written into one of the rewrite's object streams; always so when packed.
        bool into_stream = false;
    };
    std::vector<std::pair<QPDFObjGen, Item>> items;
    // What is written before the data of the streams copied as they are: their
    // dictionaries are read once, while they are reached.
    std::vector<std::string> stream_heads;
    // How each object stream needed is read.
    std::map<int, ObjectStreamSource> holder_sources;
};
using Way = Plan::Way;
using Item = Plan::Item;

// Walks the objects the trailer reaches and decides how each is written: those no
// edit changed as the source holds them, the others from the model. What it holds
// while it walks goes with it.
class Planner {
public:
    Planner(Document& doc, Plan& plan, const Packing* packing)
        : pdf_(doc.pdf()), source_(as_text(doc.source())), changed_(changed_objects(doc)), plan_(plan),
          heads_(head_, [](QPDFObjGen og) { return og; }, nullptr) {
        // The cross-reference as a sorted vector: QPDF hands out a copy of its map,
        // whose nodes take twice the memory.
        const auto table = pdf_.getXRefTable();
        xref_.assign(table.begin(), table.end());
        packed_at_.assign(xref_.size(), {0, unread});
        plan_.items.reserve(xref_.size());
        packing_ = packing ? *packing : packing_from(xref_);
    }

    void run() {
        auto trailer = pdf_.getTrailer();
        for (const char* key : {"/Root", "/Info"}) {
            auto item = trailer.getKey(key);
            if (item.isIndirect()) {
                enqueue(item.getObjGen());
            } else {
                direct_refs(item, true);  // a direct catalog is written in the trailer
                for (auto ref : refs_) enqueue(ref);
                refs_.clear();
            }
        }
        while (!queue_.empty()) {
            const QPDFObjGen og = queue_.front();
            queue_.pop_front();
            auto item = reused(og);
            bool stream = false;
            if (!item) {
                refs_.clear();
                auto object = pdf_.getObject(og);
                if (object.isNull()) continue;  // a dangling reference reads as null
                stream = object.isStream();
                direct_refs(stream ? object.getDict() : object, true);
                item = Item{Way::model, 0, {}};
            }
            // Streams and other generations can't sit in an object stream.
            item->into_stream = item->way == Way::packed || (packing_.packs && item->way != Way::streamed && !stream &&
                                                             og.getGen() == 0 && !packing_.holds_plain(og.getObj()));
            plan_.items.emplace_back(og, *item);
            for (auto ref : refs_) enqueue(ref);
            refs_.clear();
        }
    }

private:
    using XrefEntries = std::vector<std::pair<QPDFObjGen, QPDFXRefEntry>>;
    static constexpr auto unread = ~std::uint32_t{0};

    XrefEntries::const_iterator xref_entry(QPDFObjGen og) const {
        const auto entry = std::lower_bound(xref_.begin(), xref_.end(), og,
                                            [](const auto& e, QPDFObjGen key) { return e.first < key; });
        return entry != xref_.end() && entry->first == og ? entry : xref_.end();
    }

    // How an object no edit changed is copied from the source, gathering its
    // references into refs_; nothing when it has to be written from the model.
    std::optional<Item> reused(QPDFObjGen og) {
        const auto entry = xref_entry(og);
        if (changed_.count(og) || entry == xref_.end()) return std::nullopt;
        if (entry->second.getType() == 1) {
            const auto offset = static_cast<std::size_t>(entry->second.getOffset());
            if (offset >= source_.size()) return std::nullopt;
            const auto body = object_header(source_, offset, og);
            if (!body) return std::nullopt;
            if (auto end = scan_references(source_, *body, ScanEnd::endobj, refs_))
                return Item{Way::copied, 0, source_.substr(offset, *end - offset), *body - offset};
            auto stream = source_stream(pdf_, source_.substr(offset), og);
            if (!stream) return std::nullopt;
            refs_.clear();
            direct_refs(stream->dict, true);
            head_.clear();
            if (!heads_.stream_head(stream->dict, stream->data.size(), og))
                return Item{Way::streamed, -1, source_.substr(offset, stream->end)};
            plan_.stream_heads.emplace_back(head_);
            return Item{Way::streamed, static_cast<int>(plan_.stream_heads.size()) - 1, stream->data};
        }
        if (entry->second.getType() != 2) return std::nullopt;
        const int holder = entry->second.getObjStreamNumber();
        if (read_holders_.insert(holder).second) read_holder(holder);
        const auto [begin, end] = packed_at_[static_cast<std::size_t>(entry - xref_.begin())];
        if (end == unread) return std::nullopt;
        refs_.insert(refs_.end(), packed_refs_.begin() + begin, packed_refs_.begin() + end);
        return Item{Way::packed, holder, {}};
    }

    // Reads the references of every object of an object stream at once, when the
    // stream is first needed, so that its decoded data is let go at once (it is
    // decoded again while its objects are written).
    void read_holder(int holder) {
        const auto at = xref_entry(QPDFObjGen(holder, 0));
        auto& from = plan_.holder_sources[holder];
        if (at != xref_.end() && at->second.getType() == 1 &&
            static_cast<std::size_t>(at->second.getOffset()) < source_.size())
            from = object_stream_source(pdf_, holder, source_.substr(static_cast<std::size_t>(at->second.getOffset())));
        const auto stream = read_object_stream(pdf_, holder, from);
        if (!stream) return;
        const auto& places = stream->objects;
        for (std::size_t i = 0; i < places.size(); ++i) {
            // Of a repeated number the last counts, as when its object is written.
            if (i + 1 < places.size() && places[i + 1].number == places[i].number) continue;
            const auto entry = xref_entry(QPDFObjGen(places[i].number, 0));
            if (entry == xref_.end() || entry->second.getType() != 2 || entry->second.getObjStreamNumber() != holder)
                continue;
            const auto begin = packed_refs_.size();
            if (!scan_references(*stream->object(places[i].number), 0, ScanEnd::text, packed_refs_) ||
                packed_refs_.size() >= unread) {
                packed_refs_.resize(begin);
                continue;
            }
            packed_at_[static_cast<std::size_t>(entry - xref_.begin())] = {static_cast<std::uint32_t>(begin),
                                                                           static_cast<std::uint32_t>(packed_refs_.size())};
        }
    }

    // The references an object of the model holds (`top`: the object itself).
    void direct_refs(QPDFObjectHandle item, bool top) {
        if (item.isIndirect() && !top) {
            refs_.push_back(item.getObjGen());
        } else if (item.isArray()) {
            for (auto element : item.aitems()) direct_refs(element, false);
        } else if (item.isDictionary()) {
            for (auto& [key, element] : entries(item)) direct_refs(element, false);
        }
    }

    void enqueue(QPDFObjGen og) {
        bool fresh = false;
        if (og.getGen() == 0 && og.getObj() >= 0) {
            const auto number = static_cast<std::size_t>(og.getObj());
            if (number >= queued_first_.size()) queued_first_.resize(std::max(number + 1, 2 * queued_first_.size()));
            fresh = !queued_first_[number];
            queued_first_[number] = true;
        } else {
            fresh = queued_later_.insert(og).second;
        }
        if (fresh) queue_.push_back(og);
    }

    QPDF& pdf_;
    const std::string_view source_;
    const std::set<QPDFObjGen> changed_;
    Plan& plan_;
    Packing packing_;
    XrefEntries xref_;
    // The references of packed objects: [begin, end) of `packed_refs_` by the
    // object's place in `xref_`, end `unread` while unreadable.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> packed_at_;
    std::vector<QPDFObjGen> packed_refs_;
    std::set<int> read_holders_;
    std::string head_;
    Emitter heads_;
    std::deque<QPDFObjGen> queue_;
    std::vector<QPDFObjGen> refs_;
    // Generation 0 by number, the few others in a set.
    std::vector<bool> queued_first_;
    std::set<QPDFObjGen> queued_later_;
};

// The plan of a rewrite; nothing when the source can't be reused (encrypted,
// repaired on loading, no source).
std::optional<Plan> plan_rewrite(Document& doc, const Packing* packing) {
    QPDF& pdf = doc.pdf();
    if (doc.source().empty() || pdf.isEncrypted() || pdf.anyWarnings()) return std::nullopt;
    Plan plan;
    Planner(doc, plan, packing).run();
    std::sort(plan.items.begin(), plan.items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return plan;
}

// The rewrite's new object streams, at most 100 objects each, numbered after
// `highest`, with the entries of their objects. They are made first, while little
// else is held: the source's object streams they are read from are decoded again one
// after another, and as their objects come in number order each is held until its
// last is read; copied objects are taken as the source has them, changed ones from
// the model. Only the compressed result waits for the objects written before it.
std::vector<std::string> pack_object_streams(QPDF& pdf, Plan& plan, int highest, std::size_t packed_count,
                                             std::vector<xref::Entry>& entries) {
    auto& items = plan.items;
    auto& holder_sources = plan.holder_sources;
    // Each held until its last object is written.
    std::map<int, std::size_t> still_packed;
    for (const auto& [og, item] : items)
        if (item.way == Way::packed) ++still_packed[item.holder];
    std::vector<std::string> packed_streams;
    std::map<int, std::optional<ObjectStream>> streams;
    const auto same_number = [](QPDFObjGen og) { return og; };
    auto packed_text = [&](QPDFObjGen og, int holder, std::string& into) {
        auto& stream = streams[holder];
        if (!stream) stream = read_object_stream(pdf, holder, holder_sources[holder]);
        if (!stream) throw std::logic_error("an object stream could not be read again");
        into.append(stream->object(og.getObj()).value());
        if (--still_packed[holder] == 0) streams.erase(holder);
    };
    // At most 100 objects each, numbered after the highest object.
    int number = highest;
    auto next_packed = items.begin();
    for (std::size_t first = 0; first < packed_count; first += 100) {
        const std::size_t count = std::min<std::size_t>(100, packed_count - first);
        const int stream = ++number;
        std::string header, body;
        for (std::size_t k = 0; k < count; ++k) {
            while (!next_packed->second.into_stream) ++next_packed;
            const auto& [og, item] = *next_packed++;
            header += syntax::number(og.getObj()) + " " + syntax::number(static_cast<long long>(body.size())) + " ";
            if (item.way == Way::packed) {
                packed_text(og, item.holder, body);
            } else if (item.way == Way::copied) {
                constexpr std::size_t endobj = 6;
                body.append(item.text.substr(item.value_at, item.text.size() - endobj - item.value_at));
            } else {
                Emitter model(body, same_number, nullptr);
                model.value(pdf.getObject(og), true);
            }
            body += '\n';
            entries.push_back({og.getObj(), 2, static_cast<std::uint64_t>(stream), k});
        }
        header += '\n';
        const std::string data = syntax::deflate(header + body);
        const std::string head = syntax::number(stream) + " 0 obj\n<< /Type /ObjStm /N " +
                                 syntax::number(static_cast<long long>(count)) + " /First " +
                                 syntax::number(static_cast<long long>(header.size())) +
                                 " /Filter /FlateDecode /Length " +
                                 syntax::number(static_cast<long long>(data.size())) + " >>\nstream\n";
        constexpr std::string_view tail = "\nendstream\nendobj\n";
        // Exactly as large as it is: these wait while the other objects are written.
        auto& packed = packed_streams.emplace_back();
        packed.reserve(head.size() + data.size() + tail.size());
        packed.append(head).append(data).append(tail);
    }
    return packed_streams;
}

}  // namespace

// Writes a whole new file of the objects the trailer reaches under their own
// numbers: those no edit changed are copied as the source has them, only changed and
// new objects and streams are written from the model. Objects go into new object
// streams as `packing` says: so a file that had object streams keeps its objects in
// them, changed and new ones too, and one that had none gets none.
std::optional<Bytes> rewrite_reusing(Document& doc, const Packing* packing) {
    auto plan = plan_rewrite(doc, packing);
    if (!plan) return std::nullopt;
    QPDF& pdf = doc.pdf();
    auto& items = plan->items;
    auto& stream_heads = plan->stream_heads;

    if (verifies_saving()) {
        std::vector<QPDFObjGen> kept;
        for (const auto& [og, item] : items)
            if (item.way != Way::model) kept.push_back(og);
        check_kept(doc, kept);
    }

    // By number once sorted; object 0 heads the free list.
    std::vector<xref::Entry> entries{{0, 0, 0, 65535}};
    int highest = 0;
    std::size_t packed_count = 0;
    for (const auto& [og, item] : items) {
        if (og.getObj() < 1) throw std::logic_error("an object numbered below 1 was reached");
        highest = std::max(highest, og.getObj());
        if (item.into_stream) ++packed_count;
    }
    if (highest > std::numeric_limits<int>::max() - static_cast<long long>(packed_count / 100) - 3)
        throw std::runtime_error("no object number is left");
    entries.reserve(items.size() + packed_count / 100 + 3);

    std::vector<std::string> packed_streams = pack_object_streams(pdf, *plan, highest, packed_count, entries);

    Pieces pieces;
    std::string& out = pieces.current();
    auto version = pdf.getPDFVersion();
    out = "%PDF-" + (version < "1.5" ? std::string("1.5") : version) + "\n%\xe2\xe3\xcf\xd3\n";
    Emitter emitter(out, [](QPDFObjGen og) { return og; }, nullptr);
    for (const auto& [og, item] : items) {
        if (item.into_stream) continue;
        entries.push_back({og.getObj(), 1, pieces.size(), static_cast<std::uint64_t>(og.getGen())});
        if (item.way == Way::copied) {
            out.append(item.text);
            out += '\n';
        } else if (item.way == Way::streamed && item.holder >= 0) {
            auto& stream_head = stream_heads[static_cast<std::size_t>(item.holder)];
            out += stream_head;
            out += item.text;
            out += Emitter::stream_tail;
            std::string().swap(stream_head);
        } else if (auto stream = item.way == Way::streamed ? source_stream(pdf, item.text, og) : std::nullopt) {
            emitter.indirect_stream(stream->dict, stream->data, og);
        } else {
            emitter.indirect(pdf.getObject(og), og);
        }
        pieces.cut();
    }
    int number = highest;
    for (auto& packed : packed_streams) {
        entries.push_back({++number, 1, pieces.size(), 0});
        out += packed;
        std::string().swap(packed);
        pieces.cut();
    }
    std::vector<std::pair<QPDFObjGen, Item>>().swap(items);
    // The cross-reference stream, which lists itself too.
    const int self = ++number;
    const std::size_t xref_at = pieces.size();
    out += xref::stream(std::move(entries), self, xref_at, self + 1LL, trailer_keys(pdf), true);
    out += "startxref\n" + syntax::number(static_cast<long long>(xref_at)) + "\n%%EOF\n";
    return pieces.join();
}

}  // namespace internal

using namespace internal;

namespace {

// How the file another writer saved from held its objects.
Packing packing_of_file(ByteSpan original) {
    QPDF input;
    load(input, original, "original document");
    return packing_of(input);
}

}  // namespace

Bytes repacked(const Bytes& saved, ByteSpan original) {
    Bytes whole = without_old_sections(saved);
    try {
        const Packing packing = packing_of_file(original);
        if (!packing.packs) return whole;
        auto pdf = std::make_unique<QPDF>();
        load(*pdf, whole, "saved document");
        Document doc(std::move(pdf), whole);
        if (auto rewritten = rewrite_reusing(doc, &packing)) return std::move(*rewritten);
    } catch (const std::exception&) {
        // What the other writer saved stands; it is only larger.
    }
    return whole;
}

Bytes rewrite(Document& doc, ByteSpan packed_like) {
    try {
        const Packing packing = packing_of_file(packed_like);
        if (packing.packs)
            if (auto rewritten = rewrite_reusing(doc, &packing)) return std::move(*rewritten);
    } catch (const std::exception&) {
        // Written as the document's own source packs its objects.
    }
    return rewrite(doc);
}

}  // namespace tavocore::incremental
