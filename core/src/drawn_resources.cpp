#include "drawn_resources.hpp"

#include <qpdf/QPDFPageObjectHelper.hh>

#include "incremental.hpp"

namespace tavocore::drawn_resources {

namespace {

// Every name a content stream shows, whatever operator takes it: its tokens, not its
// objects, which cost several times as much to make.
class NamesShown : public QPDFObjectHandle::TokenFilter {
public:
    std::set<std::string> names;
    bool bad = false;
    void handleToken(QPDFTokenizer::Token const& token) override {
        if (token.getType() == QPDFTokenizer::tt_name) names.insert(token.getValue());
        else if (token.getType() == QPDFTokenizer::tt_bad) bad = true;
    }
};

bool draws_with_others(QPDFObjectHandle stream) { return stream.isStream() && !stream.getDict().hasKey("/Resources"); }

}  // namespace

const NameReader::Names& NameReader::names(QPDFObjectHandle contents) {
    std::vector<QPDFObjGen> streams;  // the key: contents holding anything else are read each time
    auto held = contents.isStream() ? contents : contents.getKey("/Contents");
    for (auto& stream : held.isArray() ? held.getArrayAsVector() : std::vector{held}) {
        if (!stream.isStream()) return uncached_ = read(contents);
        streams.push_back(stream.getObjGen());
    }
    auto [at, added] = read_.try_emplace(std::move(streams));
    if (added) at->second = read(contents);
    return at->second;
}

NameReader::Names NameReader::read(QPDFObjectHandle contents) {
    const auto warnings = pdf_.numWarnings();
    try {
        NamesShown shown;
        // A stream is read as a form's contents, though an appearance may not say it is one.
        if (contents.isStream()) contents.filterAsContents(&shown);
        else QPDFPageObjectHelper(contents).filterContents(&shown);
        warnings_ += pdf_.numWarnings() - warnings;
        if (pdf_.numWarnings() == warnings && !shown.bad) return std::move(shown.names);
    } catch (const std::exception&) {
        warnings_ += pdf_.numWarnings() - warnings;
    }
    return std::nullopt;
}

std::vector<QPDFObjectHandle> appearances_drawing_with(QPDFObjectHandle page) {
    std::vector<QPDFObjectHandle> out;
    auto annots = page.getKey("/Annots");
    for (auto& annotation : annots.isArray() ? annots.getArrayAsVector() : std::vector<QPDFObjectHandle>{}) {
        auto shown = annotation.isDictionary() ? annotation.getKey("/AP") : QPDFObjectHandle::newNull();
        if (!shown.isDictionary()) continue;
        for (auto& [kind, appearance] : incremental::entries(shown)) {
            std::vector<QPDFObjectHandle> streams{appearance};
            if (appearance.isDictionary())
                for (auto& [state, stream] : incremental::entries(appearance)) streams.push_back(stream);
            for (auto& stream : streams)
                if (draws_with_others(stream)) out.push_back(stream);
        }
    }
    return out;
}

Dictionary::Dictionary(QPDFObjectHandle resources) : resources_(resources) {
    try {
        // A form, and the group of a soft mask a graphics state sets: PDFium draws
        // both with these resources.
        if (auto xobjects = resources.getKey("/XObject"); xobjects.isDictionary())
            for (auto& [name, xobject] : incremental::entries(xobjects))
                if (xobject.isFormXObject() && draws_with_others(xobject)) borrowing_[name].push_back(xobject);
        if (auto states = resources.getKey("/ExtGState"); states.isDictionary())
            for (auto& [name, state] : incremental::entries(states)) {
                auto mask = state.isDictionary() ? state.getKey("/SMask") : QPDFObjectHandle::newNull();
                if (mask.isDictionary() && draws_with_others(mask.getKey("/G")))
                    borrowing_[name].push_back(mask.getKey("/G"));
            }
        for (auto& [kind, entries] : incremental::entries(resources))
            if (entries.isDictionary()) entries_ += entries.getKeys().size();
        read_ = true;
    } catch (const std::exception&) {
    }
}

bool Dictionary::add_names_drawn(NameReader& reader, std::set<std::string>& names) const {
    if (!read_) return false;
    try {
        std::vector<QPDFObjectHandle> shown;  // newly named, each read once
        for (auto& name : names)
            if (auto found = borrowing_.find(name); found != borrowing_.end())
                shown.insert(shown.end(), found->second.begin(), found->second.end());
        for (int depth = 1; !shown.empty(); ++depth) {
            if (depth > 8) return false;
            std::vector<QPDFObjectHandle> next;
            for (auto& stream : shown) {
                const auto& read = reader.names(stream);
                if (!read) return false;
                for (auto& name : *read)
                    if (auto found = borrowing_.find(name); names.insert(name).second && found != borrowing_.end())
                        next.insert(next.end(), found->second.begin(), found->second.end());
            }
            shown = std::move(next);
        }
        // By the names shown, a few, not by the entries, which may be thousands.
        auto borrows = [&](const char* kind, auto draws) {
            auto entries = resources_.getKey(kind);
            if (!entries.isDictionary()) return false;
            for (auto& name : names) {
                auto entry = entries.getKey(name);
                if (draws(entry) && !(entry.isStream() ? entry.getDict() : entry).hasKey("/Resources")) return true;
            }
            return false;
        };
        return !borrows("/Font", [](QPDFObjectHandle font) {
            return font.isDictionary() && font.getKey("/Subtype").isNameAndEquals("/Type3");
        }) && !borrows("/Pattern", [](QPDFObjectHandle pattern) { return pattern.isStream(); });
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<QPDFObjectHandle> Dictionary::cut_to(const std::set<std::string>& names) const {
    auto copy = QPDFObjectHandle::newDictionary();
    std::size_t kept_entries = 0;
    for (auto& [kind, entries] : incremental::entries(resources_)) {
        if (!entries.isDictionary()) {
            copy.replaceKey(kind, entries);
            continue;
        }
        auto kept = QPDFObjectHandle::newDictionary();
        for (auto& name : names)
            if (entries.hasKey(name)) {
                kept.replaceKey(name, entries.getKey(name));
                ++kept_entries;
            }
        copy.replaceKey(kind, kept);
    }
    if (kept_entries == entries_) return std::nullopt;
    return copy;
}

}  // namespace tavocore::drawn_resources
