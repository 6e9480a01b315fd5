#include "incremental.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFWriter.hh>
#include <openssl/evp.h>
#include <xxhash.h>
#include <zlib.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "incremental/pdf_text.hpp"
#include "incremental/source_objects.hpp"
#include "incremental/xref_section.hpp"

namespace tavocore::incremental {
namespace {

using namespace reading;

constexpr std::size_t large_source = 0x9FFFFF;

// The next free object number of every loaded Document's QPDF.
struct Numbering {
    std::mutex mutex;
    std::map<const QPDF*, int> next;
};

Numbering& numbering() {
    static Numbering* registry = new Numbering;
    return *registry;
}

// A fresh number for a new object, or 0 when `pdf` isn't a loaded Document's.
int take_number(const QPDF& pdf) {
    auto& registry = numbering();
    std::lock_guard lock(registry.mutex);
    auto found = registry.next.find(&pdf);
    if (found == registry.next.end()) return 0;
    if (found->second == std::numeric_limits<int>::max()) throw std::runtime_error("no object number is left");
    return found->second++;
}

int next_number(const QPDF& pdf) {
    auto& registry = numbering();
    std::lock_guard lock(registry.mutex);
    auto found = registry.next.find(&pdf);
    return found == registry.next.end() ? 0 : found->second;
}

// The highest object number the file knows: its trailer's /Size and every entry of
// its cross-reference, whichever is larger (a damaged /Size may be too small).
int loaded_highest(QPDF& pdf) {
    long long highest = 0;
    auto size = pdf.getTrailer().getKey("/Size");
    if (size.isInteger()) highest = std::clamp<long long>(size.getIntValue() - 1, 0, std::numeric_limits<int>::max() - 1);
    auto xref = pdf.getXRefTable();
    if (!xref.empty()) highest = std::max<long long>(highest, xref.rbegin()->first.getObj());
    // The next number must still be an int; past it new objects are refused.
    return static_cast<int>(std::min<long long>(highest, std::numeric_limits<int>::max() - 1));
}

std::string_view as_text(ByteSpan bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string exception_text(const std::exception& error) {
    if (auto* qpdf = dynamic_cast<const QPDFExc*>(&error)) return qpdf->getMessageDetail();
    return error.what();
}

bool signatures_exist(QPDF& pdf) {
    try {
        auto form = pdf.getRoot().getKey("/AcroForm");
        if (!form.isDictionary()) return false;
        auto flags = form.getKey("/SigFlags");
        return flags.isInteger() && (flags.getIntValue() & 1) != 0;
    } catch (const std::exception&) {
        return false;
    }
}





// Serializes objects in PDF syntax. References go through `map`, which gives the
// number an object is written under (object 0 for one that is not written, which
// then reads as null); strings and stream data of the object being written pass
// through the cipher when there is one.
class Emitter {
public:
    Emitter(std::string& out, std::function<QPDFObjGen(QPDFObjGen)> map, detail::Cipher* cipher)
        : out_(out), map_(std::move(map)), cipher_(cipher) {}

    void indirect(QPDFObjectHandle object, QPDFObjGen as) {
        if (object.isStream()) {
            auto raw = object.getRawStreamData();
            indirect_stream(object.getDict(), {reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()}, as);
            return;
        }
        begin_object(as);
        value(object, true);
        out_ += "\nendobj\n";
    }

    // A stream of this dictionary and raw (still filtered) data.
    void indirect_stream(QPDFObjectHandle dict, std::string_view raw, QPDFObjGen as) {
        if (stream_head(dict, raw.size(), as)) {
            out_ += raw;
            out_ += stream_tail;
            return;
        }
        begin_object(as);
        stream(dict, raw);
        out_ += "\nendobj\n";
    }

    // Of a stream whose raw data is written as it is, what comes before the data
    // ("N G obj", the dictionary and "stream"); false, writing nothing, when the data
    // would be changed. The data and `stream_tail` follow.
    bool stream_head(QPDFObjectHandle original, std::size_t size, QPDFObjGen as) {
        if (cipher_ || compressed(original, size)) return false;
        begin_object(as);
        auto dict = original.shallowCopy();
        dict.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(size)));
        value(dict, true);
        out_ += "\nstream\n";
        return true;
    }
    static constexpr std::string_view stream_tail = "\nendstream\nendobj\n";

    // A direct value of the object being written (as `self`).
    void value(QPDFObjectHandle object, bool top = false) {
        if (!top && object.isIndirect()) {
            auto og = map_(object.getObjGen());
            out_ += og.isIndirect() ? syntax::reference(og) : "null";
            return;
        }
        switch (object.getTypeCode()) {
        case ::ot_array:
            out_ += '[';
            for (auto item : object.aitems()) {
                value(item);
                out_ += ' ';
            }
            out_ += ']';
            break;
        case ::ot_dictionary:
            out_ += "<<";
            for (auto& [key, item] : object.ditems()) {
                if (!item.isIndirect() && item.isNull()) continue;
                out_ += name_text(key);
                out_ += ' ';
                value(item);
                out_ += ' ';
            }
            out_ += ">>";
            break;
        case ::ot_name:
            out_ += name_text(object.getName());
            break;
        case ::ot_string:
            out_ += cipher_ ? syntax::hex_string(cipher_->string(self_, object.getStringValue())) : object.unparse();
            break;
        case ::ot_stream:
            throw std::logic_error("a stream must be an indirect object");
        default:
            // Resolved: a deleted object (null) written in its own place is "null", not
            // a reference to itself.
            out_ += object.unparseResolved();
        }
    }

    void set_self(QPDFObjGen og) { self_ = og; }

private:
    // "N G obj" of the object written under `as`, which strings and streams are
    // enciphered for.
    void begin_object(QPDFObjGen as) {
        self_ = as;
        out_ += syntax::number(as.getObj()) + " " + syntax::number(as.getGen()) + " obj\n";
    }

    // Unfiltered streams are compressed as a rewrite would; metadata stays readable.
    static bool compressed(QPDFObjectHandle dict, std::size_t size) {
        return !dict.hasKey("/Filter") && !dict.getKey("/Type").isNameAndEquals("/Metadata") && size != 0;
    }

    void stream(QPDFObjectHandle original, std::string_view raw) {
        auto dict = original.shallowCopy();
        // Copied only when it changes below.
        std::string changed;
        std::string_view data = raw;
        if (compressed(dict, data.size())) {
            data = changed = syntax::deflate(data);
            dict.replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
            dict.removeKey("/DecodeParms");
        }
        if (cipher_) data = changed = cipher_->stream(self_, original, std::string(data));
        dict.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(data.size())));
        value(dict, true);
        out_ += "\nstream\n";
        out_ += data;
        out_ += "\nendstream";
    }

    std::string& out_;
    std::function<QPDFObjGen(QPDFObjGen)> map_;
    detail::Cipher* cipher_;
    QPDFObjGen self_;
};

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

// Compares each kept object (saved as the source holds it) with the edited model,
// against a fresh reading of the source; a difference is an edit that would be lost.
void check_kept(Document& doc, const std::vector<QPDFObjGen>& kept) {
    QPDF fresh;
    fresh.setSuppressWarnings(true);
    load(fresh, doc.source(), "source");
    for (const auto og : kept) {
        if (object_text(doc.pdf().getObject(og)) == object_text(fresh.getObject(og))) continue;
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

// ---- the whole rewrite that copies what nothing changed

// Hands memory freed by the saver back to the system: the many small objects a
// large file's save lets go of stay in the process otherwise, and the joined file
// and its copy for the caller come on top of them.
void give_back_freed_memory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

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
        give_back_freed_memory();
        Bytes out;
        out.reserve(size());
        std::size_t freed = 0;
        const auto move_out = [&](std::string& piece) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(piece.data());
            out.insert(out.end(), bytes, bytes + piece.size());
            freed += piece.capacity();
            std::string().swap(piece);
            if (freed >= kGiveBack) {
                give_back_freed_memory();
                freed = 0;
            }
        };
        for (auto& piece : done_) move_out(piece);
        move_out(current_);
        give_back_freed_memory();
        return out;
    }

private:
    static constexpr std::size_t kPiece = std::size_t{1} << 16;
    static constexpr std::size_t kGiveBack = std::size_t{1} << 20;
    std::vector<std::string> done_;
    std::size_t before_ = 0;
    std::string current_;
};

// Writes a whole new file of the objects the trailer reaches under their own
// numbers: those no edit changed are copied as the source has them (the ones of
// object streams packed into new object streams), only changed and new objects and
// streams are written from the model. Nothing when the source can't be reused
// (encrypted, repaired on loading, no source).
std::optional<Bytes> rewrite_reusing(Document& doc) {
    QPDF& pdf = doc.pdf();
    const auto source = as_text(doc.source());
    if (source.empty() || pdf.isEncrypted() || pdf.anyWarnings()) return std::nullopt;
    const std::set<QPDFObjGen> changed = changed_objects(doc);

    enum class Way { model, copied, streamed, packed };
    struct Item {
        Way way;
        // packed: the object stream it is read from; streamed: its place in
        // `stream_heads`, or -1 when it is read again from `text`.
        int holder = 0;
        // copied: "N G obj … endobj"; streamed: its raw data, or "N G obj … endstream"
        std::string_view text;
    };
    // What each reached object is written as, by number once all are reached.
    std::vector<std::pair<QPDFObjGen, Item>> items;
    // What is written before the data of the streams copied as they are: their
    // dictionaries are read once, while they are reached.
    std::vector<std::string> stream_heads;
    // How each object stream needed is read.
    std::map<int, ObjectStreamSource> holder_sources;
    {
        // The cross-reference as a sorted vector: QPDF hands out a copy of its map,
        // whose nodes take twice the memory.
        std::vector<std::pair<QPDFObjGen, QPDFXRefEntry>> xref;
        {
            const auto table = pdf.getXRefTable();
            xref.assign(table.begin(), table.end());
        }
        items.reserve(xref.size());
        auto xref_entry = [&](QPDFObjGen og) {
            const auto entry = std::lower_bound(xref.begin(), xref.end(), og,
                                                [](const auto& e, QPDFObjGen key) { return e.first < key; });
            return entry != xref.end() && entry->first == og ? entry : xref.end();
        };
        // The references of the objects of each object stream, read all at once when
        // the stream is first needed, so that its decoded data is let go at once (it
        // is decoded again while its objects are written): [begin, end) of
        // `packed_refs` by the object's place in `xref`, end ~0 while unreadable.
        constexpr auto unread = ~std::uint32_t{0};
        std::vector<std::pair<std::uint32_t, std::uint32_t>> packed_at(xref.size(), {0, unread});
        std::vector<QPDFObjGen> packed_refs;
        std::set<int> read_holders;
        auto read_holder = [&](int holder) {
            const auto at = xref_entry(QPDFObjGen(holder, 0));
            auto& from = holder_sources[holder];
            if (at != xref.end() && at->second.getType() == 1 &&
                static_cast<std::size_t>(at->second.getOffset()) < source.size())
                from = object_stream_source(pdf, holder, source.substr(static_cast<std::size_t>(at->second.getOffset())));
            const auto stream = read_object_stream(pdf, holder, from);
            if (!stream) return;
            const auto& places = stream->objects;
            for (std::size_t i = 0; i < places.size(); ++i) {
                // Of a repeated number the last counts, as when its object is written.
                if (i + 1 < places.size() && places[i + 1].number == places[i].number) continue;
                const auto entry = xref_entry(QPDFObjGen(places[i].number, 0));
                if (entry == xref.end() || entry->second.getType() != 2 || entry->second.getObjStreamNumber() != holder)
                    continue;
                const auto begin = packed_refs.size();
                if (!scan_references(*stream->object(places[i].number), 0, ScanEnd::text, packed_refs) ||
                    packed_refs.size() >= unread) {
                    packed_refs.resize(begin);
                    continue;
                }
                packed_at[static_cast<std::size_t>(entry - xref.begin())] = {static_cast<std::uint32_t>(begin),
                                                                             static_cast<std::uint32_t>(packed_refs.size())};
            }
        };
        std::string head;
        Emitter heads(head, [](QPDFObjGen og) { return og; }, nullptr);
        std::deque<QPDFObjGen> queue;
        std::vector<QPDFObjGen> refs;
        // The references an object of the model holds (`top`: the object itself).
        std::function<void(QPDFObjectHandle, bool)> direct_refs = [&](QPDFObjectHandle item, bool top) {
            if (item.isIndirect() && !top) {
                refs.push_back(item.getObjGen());
            } else if (item.isArray()) {
                for (auto element : item.aitems()) direct_refs(element, false);
            } else if (item.isDictionary()) {
                for (auto& [key, element] : item.ditems()) direct_refs(element, false);
            }
        };
        // Generation 0 by number, the few others in a set.
        std::vector<bool> queued_first;
        std::set<QPDFObjGen> queued_later;
        auto enqueue = [&](QPDFObjGen og) {
            bool fresh = false;
            if (og.getGen() == 0 && og.getObj() >= 0) {
                const auto number = static_cast<std::size_t>(og.getObj());
                if (number >= queued_first.size()) queued_first.resize(std::max(number + 1, 2 * queued_first.size()));
                fresh = !queued_first[number];
                queued_first[number] = true;
            } else {
                fresh = queued_later.insert(og).second;
            }
            if (fresh) queue.push_back(og);
        };
        auto trailer = pdf.getTrailer();
        for (const char* key : {"/Root", "/Info"}) {
            auto item = trailer.getKey(key);
            if (item.isIndirect()) {
                enqueue(item.getObjGen());
            } else {
                direct_refs(item, true);  // a direct catalog is written in the trailer
                for (auto ref : refs) enqueue(ref);
                refs.clear();
            }
        }
        while (!queue.empty()) {
            const QPDFObjGen og = queue.front();
            queue.pop_front();
            std::optional<Item> item;
            const auto entry = xref_entry(og);
            if (!changed.count(og) && entry != xref.end()) {
                if (entry->second.getType() == 1) {
                    const auto offset = static_cast<std::size_t>(entry->second.getOffset());
                    if (offset < source.size()) {
                        if (auto body = object_header(source, offset, og)) {
                            if (auto end = scan_references(source, *body, ScanEnd::endobj, refs)) {
                                item = Item{Way::copied, 0, source.substr(offset, *end - offset)};
                            } else if (auto stream = source_stream(pdf, source.substr(offset), og)) {
                                refs.clear();
                                direct_refs(stream->dict, true);
                                head.clear();
                                if (heads.stream_head(stream->dict, stream->data.size(), og)) {
                                    item = Item{Way::streamed, static_cast<int>(stream_heads.size()), stream->data};
                                    stream_heads.emplace_back(head);
                                } else {
                                    item = Item{Way::streamed, -1, source.substr(offset, stream->end)};
                                }
                            }
                        }
                    }
                } else if (entry->second.getType() == 2) {
                    const int holder = entry->second.getObjStreamNumber();
                    if (read_holders.insert(holder).second) read_holder(holder);
                    const auto [begin, end] = packed_at[static_cast<std::size_t>(entry - xref.begin())];
                    if (end != unread) {
                        refs.insert(refs.end(), packed_refs.begin() + begin, packed_refs.begin() + end);
                        item = Item{Way::packed, holder, {}};
                    }
                }
            }
            if (!item) {
                refs.clear();
                auto object = pdf.getObject(og);
                if (object.isNull()) continue;  // a dangling reference reads as null
                direct_refs(object.isStream() ? object.getDict() : object, true);
                item = Item{Way::model, 0, {}};
            }
            items.emplace_back(og, *item);
            for (auto ref : refs) enqueue(ref);
            refs.clear();
        }
    }
    // Each held until its last object is written.
    std::map<int, std::size_t> still_packed;
    for (const auto& [og, item] : items)
        if (item.way == Way::packed) ++still_packed[item.holder];
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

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
        if (item.way == Way::packed) ++packed_count;
    }
    if (highest > std::numeric_limits<int>::max() - static_cast<long long>(packed_count / 100) - 3)
        throw std::runtime_error("no object number is left");
    entries.reserve(items.size() + packed_count / 100 + 3);

    // The new object streams are made first, while little else is held: the source's
    // object streams they are read from are decoded again one after another, and
    // as their objects come in number order each is held until its last is read.
    // Only the compressed result waits for the objects written before it.
    std::vector<std::string> packed_streams;
    {
        std::map<int, std::optional<ObjectStream>> streams;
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
                while (next_packed->second.way != Way::packed) ++next_packed;
                const auto& [og, item] = *next_packed++;
                header += syntax::number(og.getObj()) + " " + syntax::number(static_cast<long long>(body.size())) + " ";
                packed_text(og, item.holder, body);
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
    }

    Pieces pieces;
    std::string& out = pieces.current();
    auto version = pdf.getPDFVersion();
    out = "%PDF-" + (version < "1.5" ? std::string("1.5") : version) + "\n%\xe2\xe3\xcf\xd3\n";
    Emitter emitter(out, [](QPDFObjGen og) { return og; }, nullptr);
    for (const auto& [og, item] : items) {
        if (item.way == Way::packed) continue;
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

}  // namespace

Document::Document(std::unique_ptr<QPDF> pdf, ByteSpan source) : pdf_(std::move(pdf)), source_(source) {
    loaded_max_object_ = loaded_highest(*pdf_);
    {
        auto& registry = numbering();
        std::lock_guard lock(registry.mutex);
        registry.next[pdf_.get()] = loaded_max_object_ + 1;
    }
    wants_update_ = source.size() > large_source || signatures_exist(*pdf_);
    if (!wants_update_) {
        std::string_view needle = "/ByteRange";
        auto text = as_text(source);
        wants_update_ = std::search(text.begin(), text.end(),
                                    std::boyer_moore_horspool_searcher(needle.begin(), needle.end())) != text.end();
    }
}

namespace {

// What recovering one loaded file has cost so far, shared by its warning counter and
// its input.
struct Recovery {
    ByteSpan bytes;
    std::uint64_t budget = 0;
    std::uint64_t work = 0;
    int faults = 0;
    bool damaged = false;
    std::string refusal;  // why the file is beyond repair, once it is
    // What QPDF warned of while reading it, as far as kSaidKept bytes: a written file
    // may give the same warnings without the writer being at fault.
    std::string said;
    static constexpr std::size_t kSaidKept = std::size_t{1} << 20;

    [[noreturn]] void fail(const std::string& why);
    void spend(std::size_t amount) {
        if (!refusal.empty()) throw std::runtime_error(refusal);
        if (!damaged) return;
        work += amount;
        if (work > budget) fail("the file is damaged beyond repair (its recovery reads it over and over)");
    }
};

// Files found beyond repair, by size and SHA-256; a quick hash spares the SHA-256
// of bytes that can't match.
struct Refused {
    std::size_t size = 0;
    XXH128_hash_t quick{};
    std::array<unsigned char, 32> sha256{};
    std::string why;
};

struct RefusedFiles {
    std::mutex mutex;
    std::deque<Refused> files;  // most recent last
};

RefusedFiles& refused_files() {
    static RefusedFiles* kept = new RefusedFiles;
    return *kept;
}

constexpr std::size_t kRememberedRefusals = 32;

std::array<unsigned char, 32> sha256_of(ByteSpan bytes) {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("the file's hash could not be computed");
    return digest;
}

std::optional<std::string> refused_before(ByteSpan bytes) {
    auto& kept = refused_files();
    std::lock_guard lock(kept.mutex);
    std::optional<XXH128_hash_t> quick;
    for (const auto& file : kept.files) {
        if (file.size != bytes.size()) continue;
        if (!quick) quick = XXH3_128bits(bytes.data(), bytes.size());
        if (XXH128_isEqual(file.quick, *quick) && file.sha256 == sha256_of(bytes)) return file.why;
    }
    return std::nullopt;
}

void remember_refusal(ByteSpan bytes, const std::string& why) {
    Refused file{bytes.size(), XXH3_128bits(bytes.data(), bytes.size()), sha256_of(bytes), why};
    auto& kept = refused_files();
    std::lock_guard lock(kept.mutex);
    kept.files.push_back(std::move(file));
    if (kept.files.size() > kRememberedRefusals) kept.files.pop_front();
}

void Recovery::fail(const std::string& why) {
    if (refusal.empty()) {
        refusal = why;
        if (!bytes.empty()) remember_refusal(bytes, why);
    }
    throw std::runtime_error(refusal);
}

// Counts QPDF's warnings (one line each) and stops the work past the bound.
class FaultCounter : public Pipeline {
public:
    explicit FaultCounter(std::shared_ptr<Recovery> recovery)
        : Pipeline("fault counter", nullptr), recovery_(std::move(recovery)) {}
    void write(unsigned char const* data, size_t len) override {
        auto& recovery = *recovery_;
        recovery.damaged = true;
        if (recovery.said.size() < Recovery::kSaidKept)
            recovery.said.append(reinterpret_cast<const char*>(data), std::min(len, Recovery::kSaidKept));
        if (!recovery.refusal.empty()) throw std::runtime_error(recovery.refusal);
        for (size_t i = 0; i < len; ++i)
            if (data[i] == '\n' && ++recovery.faults > kMaxFaults)
                recovery.fail("the file is damaged beyond repair (more than " + syntax::number(kMaxFaults) + " faults)");
    }
    void finish() override {}
    const Recovery& recovery() const { return *recovery_; }

private:
    std::shared_ptr<Recovery> recovery_;
};

void count_faults(QPDF& pdf, std::shared_ptr<Recovery> recovery) {
    auto logger = QPDFLogger::create();
    logger->setWarn(std::make_shared<FaultCounter>(std::move(recovery)));
    pdf.setLogger(logger);
    pdf.setSuppressWarnings(false);
}

// The caller's bytes as QPDF's input, charging what QPDF reads to the recovery.
struct BorrowedBuffer {
    explicit BorrowedBuffer(ByteSpan bytes) : borrowed(const_cast<std::uint8_t*>(bytes.data()), bytes.size()) {}
    Buffer borrowed;
};

class BoundedInput : private BorrowedBuffer, public BufferInputSource {
public:
    BoundedInput(ByteSpan bytes, const std::string& description, std::shared_ptr<Recovery> recovery)
        : BorrowedBuffer(bytes), BufferInputSource(description, &borrowed, false), recovery_(std::move(recovery)) {}

    size_t read(char* out, size_t length) override {
        recovery_->spend(length);
        return BufferInputSource::read(out, length);
    }
    qpdf_offset_t findAndSkipNextEOL() override {
        const auto from = tell();
        const auto at = BufferInputSource::findAndSkipNextEOL();
        recovery_->spend(static_cast<std::size_t>(std::max<qpdf_offset_t>(tell() - from, 1)));
        return at;
    }

private:
    std::shared_ptr<Recovery> recovery_;
};

}  // namespace

void load(QPDF& pdf, ByteSpan bytes, const std::string& description, const char* password) {
    if (auto why = refused_before(bytes)) throw std::runtime_error(*why);
    auto recovery = std::make_shared<Recovery>();
    recovery->bytes = bytes;
    recovery->budget = kRecoveryWorkPerByte * bytes.size() + kRecoveryWorkBase;
    count_faults(pdf, recovery);
    pdf.processInputSource(std::make_shared<BoundedInput>(bytes, description, recovery), password);
    // QPDF may have caught the refusal and gone on with what it had.
    if (!recovery->refusal.empty()) throw std::runtime_error(recovery->refusal);
}

Document::~Document() {
    if (!pdf_) return;
    auto& registry = numbering();
    std::lock_guard lock(registry.mutex);
    registry.next.erase(pdf_.get());
}

// A number of ours that QPDF's own numbering hasn't taken meanwhile, or 0.
static int free_number(QPDF& pdf) {
    for (;;) {
        const int number = take_number(pdf);
        if (number == 0 || pdf.getObject(number, 0).isNull()) return number;
    }
}

QPDFObjectHandle new_object(QPDF& pdf, QPDFObjectHandle direct) {
    const int number = free_number(pdf);
    if (number == 0) return pdf.makeIndirectObject(direct);
    pdf.replaceObject(QPDFObjGen(number, 0), direct);
    return pdf.getObject(number, 0);
}

QPDFObjectHandle new_stream(QPDF& pdf, const std::string& data) {
    const int number = free_number(pdf);
    if (number == 0) return QPDFObjectHandle::newStream(&pdf, data);
    // QPDF makes a stream under a number of our choosing only when it reads one.
    const std::string json = "{\"qpdf\":[{\"jsonversion\":2,\"pushedinheritedpageresources\":false,"
                             "\"calledgetallpages\":false,\"maxobjectid\":" + syntax::number(number) +
                             "},{\"obj:" + syntax::number(number) + " 0 R\":{\"stream\":{\"dict\":{},\"data\":\"\"}}}]}";
    pdf.updateFromJSON(std::make_shared<BufferInputSource>("new stream", json));
    auto stream = pdf.getObject(number, 0);
    if (!stream.isStream()) throw std::logic_error("a new stream could not be made");
    if (!data.empty()) stream.replaceStreamData(data, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    return stream;
}

void Document::touch(QPDFObjectHandle indirect) {
    if (!indirect.isIndirect()) throw std::logic_error("only an indirect object can be marked as changed");
    touched_.insert(indirect.getObjGen());
}

std::optional<double> numeric(QPDFObjectHandle object) {
    if (object.isInteger()) return static_cast<double>(object.getIntValue());
    if (!object.isReal()) return std::nullopt;
    const std::string text = object.getRealValue();
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{}) return 0.0;
    return value;
}

bool flate_if_smaller(QPDFObjectHandle stream, int level, std::size_t margin) {
    try {
        auto dict = stream.getDict();
        if (dict.hasKey("/Filter")) return false;
        auto raw = stream.getRawStreamData();
        std::string_view plain(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
        std::string packed = syntax::deflate(plain, level);
        if (packed.size() + margin >= plain.size()) return false;
        stream.replaceStreamData(packed, QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

CoreError object_model_error(const std::exception& error) {
    return CoreError::pdf("qpdf: " + exception_text(error));
}

CoreError save_error(const std::exception& error) {
    return CoreError::pdf("qpdf save: " + exception_text(error));
}

bool verifies_saving() {
    const char* setting = std::getenv("TAVO_VERIFY_SAVE");
    if (setting && *setting) return std::string_view(setting) != "0";
#if defined(__SANITIZE_ADDRESS__) || !defined(NDEBUG)
    return true;
#else
    return false;
#endif
}

Bytes save(Document& doc) {
    try {
        if (doc.wants_update()) {
            if (auto previous = xref::last_section(as_text(doc.source()))) return append_update(doc, *previous);
        }
        if (auto rewritten = rewrite_reusing(doc)) return std::move(*rewritten);
        return write(doc.pdf());
    } catch (const CoreError&) {
        throw;
    } catch (const std::exception& error) {
        throw save_error(error);
    }
}

Bytes write(QPDF& pdf, const std::string& minimum_version, bool object_streams) {
    return write_checked(pdf, [&](QPDFWriter& writer) {
        if (!minimum_version.empty()) writer.setMinimumPDFVersion(minimum_version);
        if (object_streams) writer.setObjectStreamMode(qpdf_o_generate);
    });
}

std::string name_text(const std::string& name) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out = "/";
    for (std::size_t i = name.starts_with('/') ? 1 : 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c == 0) {
            out += '#';  // QPDF's mark for a stray '#' it read: written back as read
        } else if (c < 33 || c > 126 || std::strchr("#()<>[]{}/%", c)) {
            out += '#';
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

namespace {

// QPDF 11.3's writer leaves '#' in a name bare, so a name holding '#' changes
// meaning when written. Given the name's text with each '#' already written as #23
// it writes that text as it is; later releases escape '#' themselves.
bool writer_leaves_hash_bare() {
    static const bool bare = QPDFObjectHandle::newName("/#").unparse() == "/#";
    return bare;
}

// Renames every name reachable from the trailer that `renamed` gives a new name for.
// Answers whether any name changed.
bool rename_names(QPDF& pdf, const std::function<std::optional<std::string>(const std::string&)>& renamed) {
    auto renaming = [&](QPDFObjectHandle item) -> std::optional<std::string> {
        return item.isName() ? renamed(item.getName()) : std::nullopt;
    };
    bool changed = false;
    std::set<QPDFObjGen> seen;
    std::vector<QPDFObjectHandle> pending{pdf.getTrailer()};
    while (!pending.empty()) {
        auto object = pending.back();
        pending.pop_back();
        if (object.isIndirect()) {
            if (!seen.insert(object.getObjGen()).second) continue;
            if (auto name = renaming(object)) {
                pdf.replaceObject(object.getObjGen(), QPDFObjectHandle::newName(*name));
                changed = true;
                continue;
            }
        }
        if (object.isStream()) object = object.getDict();
        if (object.isArray()) {
            const int count = object.getArrayNItems();
            for (int i = 0; i < count; ++i) {
                auto item = object.getArrayItem(i);
                auto name = item.isIndirect() ? std::nullopt : renaming(item);
                if (name) {
                    object.setArrayItem(i, QPDFObjectHandle::newName(*name));
                    changed = true;
                } else if (item.isIndirect() || item.isArray() || item.isDictionary()) {
                    pending.push_back(item);
                }
            }
        } else if (object.isDictionary()) {
            for (const auto& key : object.getKeys()) {
                auto item = object.getKey(key);
                if (auto name = item.isIndirect() ? std::nullopt : renaming(item)) {
                    item = QPDFObjectHandle::newName(*name);
                    object.replaceKey(key, item);
                    changed = true;
                }
                if (auto name = renamed(key)) {
                    object.removeKey(key);
                    object.replaceKey(*name, item);
                    changed = true;
                }
                if (item.isIndirect() || item.isArray() || item.isDictionary()) pending.push_back(item);
            }
        }
    }
    return changed;
}

// Names holding '#' as their written text for the writer's while it lives: a '#' as
// #23, and so is a stray '#' QPDF read (not followed by two hex digits, held as a
// zero byte, which the writer would write as #00): QPDF reads it as a '#', and so
// does PDFium once it is #23 (PDFium reads a bare stray '#' as a zero byte).
class HashesEscaped {
public:
    explicit HashesEscaped(QPDF& pdf) : pdf_(pdf) {
        if (!writer_leaves_hash_bare()) return;
        rename_names(pdf_, [&](const std::string& name) -> std::optional<std::string> {
            if (name.find_first_of(std::string_view("#\0", 2)) == std::string::npos) return std::nullopt;
            std::string text;
            for (char c : name) {
                if (c == '#' || c == '\0') text += "#23";
                else text += c;
            }
            originals_.emplace(text, name);
            return text;
        });
    }
    ~HashesEscaped() {
        try {
            if (originals_.empty()) return;
            rename_names(pdf_, [&](const std::string& name) -> std::optional<std::string> {
                auto found = originals_.find(name);
                if (found == originals_.end()) return std::nullopt;
                return found->second;
            });
        } catch (const std::exception&) {
            // The document was read whole a moment ago; nothing is left to fail.
        }
    }
    HashesEscaped(const HashesEscaped&) = delete;
    HashesEscaped& operator=(const HashesEscaped&) = delete;

private:
    QPDF& pdf_;
    std::map<std::string, std::string> originals_;  // by the written text
};

// What QPDF warned of while loading `pdf` through load(), one warning a line.
std::string warnings_said(QPDF& pdf) {
    auto logger = pdf.getLogger();
    auto counter = logger ? std::dynamic_pointer_cast<FaultCounter>(logger->getWarn(true)) : nullptr;
    return counter ? counter->recovery().said : std::string();
}

// The first fault QPDF finds in the cross-reference or trailer of written bytes that
// it didn't warn of in `said` (the input's warnings, one a line) as well.
std::optional<std::string> structure_fault(const Bytes& written, const std::string& said) {
    QPDF check;
    check.setSuppressWarnings(true);
    try {
        check.processMemoryFile("written file", reinterpret_cast<const char*>(written.data()), written.size());
        if (!check.getTrailer().getKey("/Size").isInteger()) return "its trailer has no /Size";
        for (const auto& warning : check.getWarnings()) {
            const auto detail = warning.getMessageDetail();
            if (said.find(": " + detail + "\n") == std::string::npos) return detail;
        }
    } catch (const std::exception& error) {
        return exception_text(error);
    }
    return std::nullopt;
}

}  // namespace

Bytes write_checked(QPDF& pdf, const std::function<void(QPDFWriter&)>& configure) {
    Bytes out;
    try {
        // The writer fills in the true /Size, but only for a trailer that has the key.
        auto trailer = pdf.getTrailer();
        if (!trailer.getKey("/Size").isInteger()) trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(0));
        HashesEscaped escaped(pdf);
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        configure(writer);
        writer.write();
        auto buffer = writer.getBufferSharedPointer();
        out.assign(buffer->getBuffer(), buffer->getBuffer() + buffer->getSize());
    } catch (const CoreError&) {
        throw;
    } catch (const std::exception& error) {
        throw save_error(error);
    }
    if (auto fault = structure_fault(out, warnings_said(pdf))) throw CoreError::pdf("qpdf save: the written file doesn't read back: " + *fault);
    return out;
}

namespace detail {

Bytes write_whole(QPDF& pdf, const WholeFile& options) {
    try {
        auto trailer = pdf.getTrailer();
        std::map<QPDFObjGen, int> numbers;
        std::deque<QPDFObjectHandle> queue;
        std::function<void(QPDFObjectHandle)> reach = [&](QPDFObjectHandle item) {
            if (item.isIndirect()) {
                auto og = item.getObjGen();
                if (numbers.count(og) || item.isNull()) return;
                numbers.emplace(og, static_cast<int>(numbers.size()) + 1);
                queue.push_back(item);
            } else if (item.isArray()) {
                for (auto element : item.aitems()) reach(element);
            } else if (item.isDictionary()) {
                for (auto& [key, element] : item.ditems()) reach(element);
            }
        };
        reach(trailer.getKey("/Root"));
        reach(trailer.getKey("/Info"));
        std::vector<QPDFObjectHandle> order;
        while (!queue.empty()) {
            auto object = queue.front();
            queue.pop_front();
            order.push_back(object);
            auto body = object.isStream() ? object.getDict() : object;
            if (body.isArray()) {
                for (auto element : body.aitems()) reach(element);
            } else if (body.isDictionary()) {
                for (auto& [key, element] : body.ditems()) reach(element);
            }
        }

        auto generation = options.generation;
        auto written_as = [&](QPDFObjGen og) {
            auto found = numbers.find(og);
            return found == numbers.end() ? QPDFObjGen() : QPDFObjGen(found->second, generation);
        };
        auto version = pdf.getPDFVersion();
        std::string out = "%PDF-" + (version < "1.7" ? std::string("1.7") : version) + "\n%\xe2\xe3\xcf\xd3\n";
        std::vector<xref::Entry> entries;
        Emitter emitter(out, written_as, options.cipher);
        for (auto& object : order) {
            auto as = written_as(object.getObjGen());
            entries.push_back({as.getObj(), 1, out.size(), static_cast<std::uint64_t>(generation)});
            emitter.indirect(object, as);
        }
        auto size = static_cast<int>(order.size()) + 1;
        Emitter plain(out, written_as, nullptr);
        std::string encrypt_ref;
        auto dictionary = options.encrypt;
        if (dictionary.isDictionary()) {
            entries.push_back({size, 1, out.size(), static_cast<std::uint64_t>(generation)});
            plain.indirect(dictionary, QPDFObjGen(size, generation));
            encrypt_ref = "/Encrypt " + syntax::reference(QPDFObjGen(size, generation)) + " ";
            ++size;
        }
        auto xref_at = out.size();
        out += xref::table(entries, true);
        out += "trailer\n<< /Size " + syntax::number(size) + " ";
        for (const char* key : {"/Root", "/Info"}) {
            auto item = trailer.getKey(key);
            if (item.isNull()) continue;
            out += std::string(key) + " ";
            plain.value(item);
            out += ' ';
        }
        out += encrypt_ref;
        if (options.id) out += "/ID [" + syntax::hex_string(options.id->first) + " " + syntax::hex_string(options.id->second) + "] ";
        out += ">>\nstartxref\n" + syntax::number(static_cast<long long>(xref_at)) + "\n%%EOF\n";
        Bytes result(out.size());
        std::memcpy(result.data(), out.data(), out.size());
        return result;
    } catch (const CoreError&) {
        throw;
    } catch (const std::exception& error) {
        throw save_error(error);
    }
}

}  // namespace detail
}  // namespace tavocore::incremental
