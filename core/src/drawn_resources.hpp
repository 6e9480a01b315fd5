#pragma once
// What a page draws with from its resource dictionary: the names its contents, the
// appearances drawn with its resources and the forms they show name. For dropping
// what no page left draws with, where pages share one dictionary.
#include <qpdf/QPDF.hh>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace tavocore::drawn_resources {

// The names a page's contents or a form XObject show, whatever operator takes them
// (a string too: PDFium takes one for a name), each stream read once however many
// pages show it; none when they can't be read.
class NameReader {
public:
    using Names = std::optional<std::set<std::string>>;

    explicit NameReader(QPDF& pdf) : pdf_(pdf) {}

    // `contents`: a page, or a stream read as a form's contents. Valid until the next call.
    const Names& names(QPDFObjectHandle contents);

private:
    Names read(QPDFObjectHandle contents);

    QPDF& pdf_;
    std::map<std::vector<QPDFObjGen>, Names> read_;
    Names uncached_;
};

// The streams of the page's annotations' appearances that PDFium draws with the
// page's resources: those without resources of their own, and the soft masks' groups
// without theirs set in those with; none when they nest too deep to tell.
std::optional<std::vector<QPDFObjectHandle>> appearances_drawing_with(QPDFObjectHandle page);

// What draws with resource dictionaries once a name shows it; each dictionary they
// hold (of fonts, pictures, …) read once however many of them hold it.
class Dictionaries {
public:
    // Adds to the names shown with `resources` what the streams drawing with them show
    // once named (forms without resources of their own, soft masks' groups likewise,
    // also those set where resources of their own are drawn with), nested up to 8
    // deep; false when one can't be read, or when a Type 3 font or a tiling pattern
    // without resources of its own is shown: it draws with these through names no
    // content stream shows, and the dictionary is to stay whole.
    // `id`: the dictionary's identity where it is no object (its holder's), under which
    // what it holds is read once too.
    bool add_names_drawn(NameReader& reader, QPDFObjectHandle resources, std::set<std::string>& names,
                         std::optional<QPDFObjGen> id = std::nullopt);
    // A copy of `resources` whose dictionaries hold only the entries `names` names (and
    // the default colour spaces PDFium looks up by itself), its other values as they
    // are; none when it would hold every entry.
    std::optional<QPDFObjectHandle> cut_to(QPDFObjectHandle resources, const std::set<std::string>& names,
                                           std::optional<QPDFObjGen> id = std::nullopt);

private:
    // One dictionary of resources, as what draws with the page's resources.
    struct Kind {
        std::size_t entries = 0;
        // The streams drawing with the page's resources once a name shows them.
        std::map<std::string, std::vector<QPDFObjectHandle>> borrowing;
        // Soft masks' groups without resources set within entries with resources of
        // their own: drawn with the page's resources, whoever sets them.
        std::vector<QPDFObjectHandle> nested;
        std::set<std::string> whole_if_shown;
        // The colour spaces of the resources a picture or form a name shows names.
        std::map<std::string, std::set<std::string>> lends;
        bool readable = true;
    };
    // `held_by`: the identity of the resources holding `entries`.
    std::shared_ptr<const Kind> kind(const std::string& name, QPDFObjectHandle entries,
                                     std::optional<QPDFObjGen> held_by);

    // By the dictionary's identity, else by the identity of the resources holding it.
    std::map<std::tuple<std::string, QPDFObjGen, bool>, std::shared_ptr<const Kind>> kinds_;
};

}  // namespace tavocore::drawn_resources
