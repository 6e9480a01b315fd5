#pragma once
// What a page draws with from its resource dictionary: the names its contents, the
// appearances drawn with its resources and the forms they show name. For dropping
// what no page left draws with, where pages share one dictionary.
#include <qpdf/QPDF.hh>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavocore::drawn_resources {

// The names a page's contents or a form XObject show, whatever operator takes them,
// each stream read once however many pages show it; none when they can't be read.
class NameReader {
public:
    using Names = std::optional<std::set<std::string>>;

    explicit NameReader(QPDF& pdf) : pdf_(pdf) {}

    // `contents`: a page, or a stream read as a form's contents. Valid until the next call.
    const Names& names(QPDFObjectHandle contents);
    // How many warnings of the document's reading the contents read gave.
    std::size_t warnings() const { return warnings_; }

private:
    Names read(QPDFObjectHandle contents);

    QPDF& pdf_;
    std::map<std::vector<QPDFObjGen>, Names> read_;
    Names uncached_;
    std::size_t warnings_ = 0;
};

// The appearance streams of the page's annotations that have no resources of their
// own: PDFium draws them with the page's.
std::vector<QPDFObjectHandle> appearances_drawing_with(QPDFObjectHandle page);

// A resource dictionary with what draws with it once a name shows it, read once.
class Dictionary {
public:
    explicit Dictionary(QPDFObjectHandle resources);

    // Adds to the names shown with the dictionary what the streams drawing with it
    // show once named (forms without resources of their own, soft masks' groups
    // likewise), nested up to 8 deep; false when one can't be read, or when a Type 3
    // font or a tiling pattern without resources of its own is shown: it draws with
    // these through names no content stream shows, and the dictionary is to stay whole.
    bool add_names_drawn(NameReader& reader, std::set<std::string>& names) const;
    // A copy whose dictionaries (fonts, pictures, …) hold only the entries `names`
    // names, its other values as they are; none when it would hold every entry.
    std::optional<QPDFObjectHandle> cut_to(const std::set<std::string>& names) const;

private:
    mutable QPDFObjectHandle resources_;  // QPDF reads a value only through a handle it may change
    bool read_ = false;
    // The streams drawing with the dictionary that a name shows.
    std::map<std::string, std::vector<QPDFObjectHandle>> borrowing_;
    std::size_t entries_ = 0;  // in its dictionaries
};

}  // namespace tavocore::drawn_resources
