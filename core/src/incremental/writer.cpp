// Whole files written through QPDF's writer with the saver's mends, and the whole-file
// writer under the security module.
#include "incremental.hpp"

#include <qpdf/QPDFWriter.hh>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "incremental/emitter.hpp"
#include "incremental/internal.hpp"
#include "incremental/pdf_text.hpp"
#include "incremental/xref_section.hpp"

namespace tavocore::incremental {
using namespace internal;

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
                for (auto& [key, element] : entries(item)) reach(element);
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
                for (auto& [key, element] : entries(body)) reach(element);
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
