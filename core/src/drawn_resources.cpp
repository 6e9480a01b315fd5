/*
 * Works out which entries of a resource dictionary a page really draws with, and builds a copy
 * holding only those. Content streams are tokenised into sets of names, and a walk through nested
 * resources gathers the streams that borrow the page's dictionary. The lookup by name and that
 * walk feed each other: a name leads to borrowing streams, whose own names are added in turn until
 * nothing new turns up. What can't be read or nests too deep gives a failure result, not a shorter
 * set. Cutting drops what the set lacks, so the set has to be complete first.
 */
#include "drawn_resources.hpp"

#include <qpdf/QPDFPageObjectHelper.hh>

#include "incremental.hpp"

namespace tavocore::drawn_resources {

namespace {

// Every name a content stream shows, whatever operator takes it, and the strings an
// operator but one showing text takes: PDFium reads a string for a name. From its
// tokens, not its objects, which cost several times as much to make.
class NamesShown : public QPDFObjectHandle::TokenFilter {
public:
    // Held with the leading slash, as qpdf gives both name tokens and dictionary keys, so the two
    // compare directly.
    std::set<std::string> names;
    bool bad = false;
    void handleToken(QPDFTokenizer::Token const& token) override {
        switch (token.getType()) {
            case QPDFTokenizer::tt_name: names.insert(token.getValue()); break;
            // Operands come before their operator, so a string waits here until the next word
            // tells whether it is text.
            case QPDFTokenizer::tt_string: strings_.push_back(token.getValue()); break;
            case QPDFTokenizer::tt_word: {
                // With "(Im1) Do" the set gains "/Im1"; with "(Hello) Tj" it gains nothing.
                // Strings inside a TJ array are gathered in the same way and dropped here.
                static const std::set<std::string> showing = {"Tj", "TJ", "'", "\""};
                if (!showing.count(token.getValue()))
                    for (auto& text : strings_) names.insert("/" + text);
                // Needed after a text operator too, or its strings would be taken for names at the
                // next operator.
                strings_.clear();
                break;
            }
            case QPDFTokenizer::tt_bad: bad = true; break;
            default: break;
        }
    }

private:
    std::vector<std::string> strings_;  // since the last operator
};

// The resources a stream or dictionary (a Type 3 font) draws with of its own: PDFium
// takes any but a dictionary (or a stream's) for none.
QPDFObjectHandle own_resources(QPDFObjectHandle holder) {
    auto resources = (holder.isStream() ? holder.getDict() : holder).getKey("/Resources");
    if (resources.isStream()) resources = resources.getDict();
    return resources.isDictionary() ? resources : QPDFObjectHandle::newNull();
}

// False for null or any other non-stream, so callers can pass a missing group unchecked. An empty
// /Resources dictionary still counts as the stream's own.
bool draws_with_others(QPDFObjectHandle stream) { return stream.isStream() && own_resources(stream).isNull(); }

// Bounds both the recursion of add_groups_in and the rounds of reading in add_names_drawn.
constexpr int kDeepest = 8;

// Adds to `groups` the soft masks' groups without resources of their own set within
// `resources` or within what draws with resources of its own in them, and what they
// set likewise; false past kDeepest levels.
bool add_groups_in(QPDFObjectHandle resources, std::vector<QPDFObjectHandle>& groups, std::set<QPDFObjGen>& seen,
                   int depth) {
    if (!resources.isDictionary()) return true;
    // Only indirect objects have an identity to remember. Marking them before the descent ends
    // cycles and walks a shared dictionary once.
    if (resources.isIndirect() && !seen.insert(resources.getObjGen()).second) return true;
    if (depth > kDeepest) return false;
    // In `within` the recursive call stands left of the &&, so the remaining branches are still
    // walked after one has failed.
    bool deep_enough = true;
    auto within = [&](QPDFObjectHandle holder) {
        if (auto own = own_resources(holder); !own.isNull())
            deep_enough = add_groups_in(own, groups, seen, depth + 1) && deep_enough;
    };
    auto entries_of = [&](const char* kind) {
        auto entries = resources.getKey(kind);
        return entries.isDictionary() ? incremental::entries(entries) : std::map<std::string, QPDFObjectHandle>{};
    };
    for (auto& [name, state] : entries_of("/ExtGState")) {
        // /SMask may also be the name /None, which holds no group.
        auto mask = state.isDictionary() ? state.getKey("/SMask") : QPDFObjectHandle::newNull();
        auto group = mask.isDictionary() ? mask.getKey("/G") : QPDFObjectHandle::newNull();
        // A group that borrows is only collected; its names are read later. One with its own
        // resources is a way further down, as are the forms, patterns and Type 3 fonts below.
        if (draws_with_others(group)) groups.push_back(group);
        else if (group.isStream()) within(group);
    }
    for (auto& [name, xobject] : entries_of("/XObject"))
        if (xobject.isFormXObject()) within(xobject);
    for (auto& [name, pattern] : entries_of("/Pattern"))
        if (pattern.isStream()) within(pattern);
    for (auto& [name, font] : entries_of("/Font"))
        if (font.isDictionary() && font.getKey("/Subtype").isNameAndEquals("/Type3")) within(font);
    return deep_enough;
}

}  // namespace

const NameReader::Names& NameReader::names(QPDFObjectHandle contents) {
    std::vector<QPDFObjGen> streams;  // the key: contents holding anything else are read each time
    auto held = contents.isStream() ? contents : contents.getKey("/Contents");
    for (auto& stream : held.isArray() ? held.getArrayAsVector() : std::vector{held}) {
        // A null or damaged element has no stream identity to key on. The result goes to a single
        // slot, which the next such call overwrites.
        if (!stream.isStream()) return uncached_ = read(contents);
        streams.push_back(stream.getObjGen());
    }
    // A failed read is kept as well, so unreadable contents are not tried again for each page
    // showing them.
    auto [at, added] = read_.try_emplace(std::move(streams));
    if (added) at->second = read(contents);
    return at->second;
}

NameReader::Names NameReader::read(QPDFObjectHandle contents) {
    try {
        // qpdf reports much damage as a warning instead of throwing, so a count that grew during
        // the read voids the names.
        const auto warnings = pdf_.numWarnings();
        NamesShown shown;
        // A stream is read as a form's contents, though an appearance may not say it is one.
        if (contents.isStream()) contents.filterAsContents(&shown);
        else QPDFPageObjectHelper(contents).filterContents(&shown);
        if (pdf_.numWarnings() == warnings && !shown.bad) return std::move(shown.names);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<std::vector<QPDFObjectHandle>> appearances_drawing_with(QPDFObjectHandle page) {
    std::vector<QPDFObjectHandle> out;
    std::set<QPDFObjGen> seen;
    bool deep_enough = true;
    auto annots = page.getKey("/Annots");
    for (auto& annotation : annots.isArray() ? annots.getArrayAsVector() : std::vector<QPDFObjectHandle>{}) {
        auto shown = annotation.isDictionary() ? annotation.getKey("/AP") : QPDFObjectHandle::newNull();
        if (!shown.isDictionary()) continue;
        for (auto& [kind, appearance] : incremental::entries(shown)) {
            // An appearance is a stream or a dictionary of states. With states /On and /Off the
            // list holds three handles; the dictionary itself, being no stream, passes through
            // both tests below without effect.
            std::vector<QPDFObjectHandle> streams{appearance};
            if (appearance.isDictionary())
                for (auto& [state, stream] : incremental::entries(appearance)) streams.push_back(stream);
            for (auto& stream : streams) {
                if (draws_with_others(stream)) out.push_back(stream);
                else if (stream.isStream())
                    deep_enough = add_groups_in(own_resources(stream), out, seen, 1) && deep_enough;
            }
        }
    }
    if (!deep_enough) return std::nullopt;
    return out;
}

// Indexes one dictionary by what its entries need. The flag in the key separates a dictionary's
// own identity from that of its holder, which may otherwise coincide. A direct dictionary without
// a known holder is indexed afresh on each call.
std::shared_ptr<const Dictionaries::Kind> Dictionaries::kind(const std::string& name, QPDFObjectHandle entries,
                                                             std::optional<QPDFObjGen> held_by) {
    std::shared_ptr<const Kind>* kept = nullptr;
    if (entries.isIndirect()) kept = &kinds_[{name, entries.getObjGen(), false}];
    else if (held_by) kept = &kinds_[{name, *held_by, true}];
    if (kept && *kept) return *kept;
    auto made = std::make_shared<Kind>();
    try {
        std::set<QPDFObjGen> seen;
        auto within = [&](QPDFObjectHandle holder) {
            made->readable = add_groups_in(own_resources(holder), made->nested, seen, 1) && made->readable;
        };
        for (auto& [key, entry] : incremental::entries(entries)) {
            ++made->entries;
            if (name == "/XObject" && entry.isStream()) {
                // A picture's colour space, a group's, may be a name of the page's resources.
                auto dict = entry.getDict();
                // For [/Indexed /CS0 …] both names are lent. A surplus name such as /Indexed can
                // at most keep an entry too many.
                for (auto space : {dict.getKey("/ColorSpace"), dict.getKey("/Group").isDictionary()
                                                                   ? dict.getKey("/Group").getKey("/CS")
                                                                   : QPDFObjectHandle::newNull()}) {
                    if (space.isName()) made->lends[key].insert(space.getName());
                    else if (space.isArray())
                        for (auto part : space.aitems())
                            if (part.isName()) made->lends[key].insert(part.getName());
                }
            }
            if (name == "/XObject" && entry.isFormXObject()) {
                if (draws_with_others(entry)) made->borrowing[key].push_back(entry);
                else within(entry);
            } else if (name == "/ExtGState" && entry.isDictionary()) {
                auto mask = entry.getKey("/SMask");
                auto group = mask.isDictionary() ? mask.getKey("/G") : QPDFObjectHandle::newNull();
                if (draws_with_others(group)) made->borrowing[key].push_back(group);
                else if (group.isStream()) within(group);
            } else if (name == "/Font" && entry.isDictionary() && entry.getKey("/Subtype").isNameAndEquals("/Type3")) {
                // Recorded under its key, so the font prevents cutting only if that name is shown.
                if (own_resources(entry).isNull()) made->whole_if_shown.insert(key);
                else within(entry);
            } else if (name == "/Pattern" && entry.isStream()) {
                if (own_resources(entry).isNull()) made->whole_if_shown.insert(key);
                else within(entry);
            }
        }
    } catch (const std::exception&) {
        // The count of entries may be partial by now, so it holds good only while `readable` is
        // true.
        made->readable = false;
    }
    if (kept) *kept = made;
    return made;
}

// Grows `names` in place, round by round; after a false result it may be partly grown and is no
// basis for cutting.
bool Dictionaries::add_names_drawn(NameReader& reader, QPDFObjectHandle resources, std::set<std::string>& names,
                                   std::optional<QPDFObjGen> id) {
    if (resources.isIndirect()) id = resources.getObjGen();
    try {
        std::vector<std::shared_ptr<const Kind>> kinds;
        for (auto& [name, entries] : incremental::entries(resources))
            if (entries.isDictionary()) kinds.push_back(kind(name, entries, id));
        std::vector<QPDFObjectHandle> shown;  // newly named, each read once
        // A name doesn't tell which operator took it, so it is looked up in every kind of
        // dictionary.
        auto show = [&](const std::string& name) {
            for (auto& each : kinds) {
                if (auto found = each->borrowing.find(name); found != each->borrowing.end())
                    shown.insert(shown.end(), found->second.begin(), found->second.end());
                if (auto found = each->lends.find(name); found != each->lends.end())
                    names.insert(found->second.begin(), found->second.end());
            }
        };
        // Nested groups join the first round unconditionally, since no name of the page leads to
        // them.
        for (auto& each : kinds) {
            if (!each->readable) return false;
            shown.insert(shown.end(), each->nested.begin(), each->nested.end());
        }
        // Walks a copy, because `show` inserts into `names`.
        for (auto& name : std::set<std::string>(names)) show(name);
        // If the page names /Fm0 and that borrowing form names /Fm1, round 1 reads the first and
        // round 2 the second. Streams still waiting at round 9 give false. Forms naming each other
        // come to an end because a known name is not shown again.
        for (int depth = 1; !shown.empty(); ++depth) {
            if (depth > kDeepest) return false;
            auto reading = std::move(shown);
            // A moved-from vector has no specified content, so it is emptied before the next round
            // fills it.
            shown.clear();
            for (auto& stream : reading) {
                const auto& read = reader.names(stream);
                if (!read) return false;
                for (auto& name : *read)
                    if (names.insert(name).second) show(name);
            }
        }
        // Checked last, when the names found in nested streams are in the set too.
        for (auto& each : kinds)
            for (auto& name : each->whole_if_shown)
                if (names.count(name)) return false;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Expects names completed by add_names_drawn. The copy is a new direct dictionary, and `resources`
// itself stays unchanged.
std::optional<QPDFObjectHandle> Dictionaries::cut_to(QPDFObjectHandle resources, const std::set<std::string>& names,
                                                     std::optional<QPDFObjGen> id) {
    if (resources.isIndirect()) id = resources.getObjGen();
    // PDFium draws a device colour space in the default one the page's resources name.
    static const std::set<std::string> defaults = {"/DefaultGray", "/DefaultRGB", "/DefaultCMYK"};
    auto copy = QPDFObjectHandle::newDictionary();
    std::size_t kept_entries = 0, all_entries = 0;
    for (auto& [name, entries] : incremental::entries(resources)) {
        // Values such as a /ProcSet array have no entries to choose among, and stay out of both
        // counts.
        if (!entries.isDictionary()) {
            copy.replaceKey(name, entries);
            continue;
        }
        all_entries += kind(name, entries, id)->entries;
        // By the names shown, a few, not by the entries, which may be thousands.
        auto kept = QPDFObjectHandle::newDictionary();
        // The defaults apply to /ColorSpace alone. A default that is also in `names` is met twice,
        // and the check on `kept` counts it once; counting it twice would upset the comparison at
        // the end.
        for (const auto* wanted : {&names, name == "/ColorSpace" ? &defaults : nullptr})
            if (wanted)
                for (auto& key : *wanted)
                    if (!kept.hasKey(key) && entries.hasKey(key)) {
                        kept.replaceKey(key, entries.getKey(key));
                        ++kept_entries;
                    }
        copy.replaceKey(name, kept);
    }
    // With 3 of 40 entries kept the copy is returned; with 3 of 3, or no entries at all, there is
    // nothing to drop.
    if (kept_entries == all_entries) return std::nullopt;
    return copy;
}

}  // namespace tavocore::drawn_resources
