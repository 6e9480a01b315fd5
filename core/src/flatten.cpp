#include "flatten.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

#include "annotations.hpp"
#include "forms.hpp"
#include "forms/objects.hpp"
#include "lib/text_format.hpp"
#include "loading.hpp"
#include "security.hpp"
#include "watermark.hpp"

namespace tavocore::flatten {
namespace {

constexpr int kMaxResourceDepth = 32;
constexpr int kHidden = 2;
constexpr int kNoView = 32;

QPDFObjectHandle name(const std::string& n) { return QPDFObjectHandle::newName(n); }

// The integers and reals of an array written directly, other entries skipped.
std::vector<float> numbers_of(QPDFObjectHandle array) {
    std::vector<float> out;
    if (!array.isArray()) return out;
    for (auto item : array.aitems()) {
        if (item.isIndirect()) continue;
        if (auto v = incremental::numeric(item)) out.push_back(static_cast<float>(*v));
    }
    return out;
}

// A numeric array of the stream's dictionary, one reference followed.
std::optional<std::vector<float>> stream_numbers(QPDFObjectHandle stream, const char* key) {
    auto value = stream.getDict().getKey(key);
    if (!value.isArray()) return std::nullopt;
    return numbers_of(value);
}

// The normal appearance to draw: /N itself when it refers to a stream, else the
// state /AS names in the /N dictionary, which must be a reference.
std::optional<QPDFObjectHandle> normal_appearance(QPDFObjectHandle annotation) {
    auto flags = annotation.getKey("/F");
    if (flags.isInteger() && (flags.getIntValue() & (kHidden | kNoView)) != 0) return std::nullopt;
    auto ap = annotation.getKey("/AP");
    if (!ap.isDictionary() || !ap.hasKey("/N")) return std::nullopt;
    auto normal = ap.getKey("/N");
    if (normal.isIndirect() && normal.isStream()) return normal;
    if (!normal.isDictionary()) return std::nullopt;
    auto state = annotation.getKey("/AS");
    if (!state.isName() || !normal.hasKey(state.getName())) return std::nullopt;
    auto entry = normal.getKey(state.getName());
    if (!entry.isIndirect()) return std::nullopt;
    return entry;
}

// A visible annotation other than a field's widget without any appearance: readers
// draw such marks from their entries, so flattening must not just drop them.
bool drawn_from_entries(QPDFObjectHandle annotation) {
    auto flags = annotation.getKey("/F");
    if (flags.isInteger() && (flags.getIntValue() & (kHidden | kNoView)) != 0) return false;
    auto subtype = annotation.getKey("/Subtype");
    if (subtype.isName() && subtype.getName() == "/Widget") return false;
    return !annotation.hasKey("/AP");
}

// The keys of a resources sub-dictionary, without their slash.
void gather_names(QPDF& pdf, QPDFObjectHandle resources, const char* key, std::set<std::string>& used) {
    for (const auto& k : watermark::sub_dictionary(pdf, resources, key).getKeys()) used.insert(k.substr(1));
}

enum class Sort { stays, selected, gone };

Sort sort_entry(QPDFObjectHandle item, bool everything) {
    if (!item.isIndirect()) return Sort::stays;
    if (!item.isDictionary()) return Sort::gone;
    // /Subtype is read as written: a reference there counts as no name.
    auto subtype = item.getKey("/Subtype");
    if (subtype.isIndirect() || !subtype.isName()) return everything ? Sort::selected : Sort::stays;
    const std::string s = subtype.getName();
    if (s == "/Widget") return Sort::selected;
    if (s == "/Link" || s == "/Popup") return Sort::stays;
    return everything ? Sort::selected : Sort::stays;
}

// The first-pass appearances: widgets without one get theirs from the field's value.
bool draw_missing_appearances(incremental::Document& doc) {
    QPDF& pdf = doc.pdf();
    bool drawn = false;
    const auto fields = incremental::object_model([&] { return forms::collect(pdf); });
    for (const auto& found : fields) {
        const auto& field = found.field;
        for (const auto& widget : found.widget_refs) {
            const bool has_appearance = incremental::object_model([&] {
                auto dict = pdf.getObject(widget.id);
                return !dict.isDictionary() || dict.hasKey("/AP");
            });
            if (has_appearance) continue;
            incremental::object_model([&] {
                const bool text_like =
                    field.kind == forms::FieldKind::Text || (field.kind == forms::FieldKind::Choice && found.combo);
                if (text_like && !field.value.empty()) {
                    forms::draw_text_appearance(doc, found, widget.id, widget.rect, field.value, field.multiline);
                    drawn = true;
                } else if (field.kind == forms::FieldKind::Choice && !found.combo) {
                    forms::draw_list_appearance(doc, found, widget.id, widget.rect, forms::selected_indices(found));
                    drawn = true;
                }
            });
        }
    }
    return drawn;
}

void remove_acroform(incremental::Document& doc) {
    try {
        auto root = doc.pdf().getTrailer().getKey("/Root");
        if (!root.isIndirect() || !root.isDictionary()) return;
        if (root.hasKey("/AcroForm")) {
            root.removeKey("/AcroForm");
            doc.touch(root);
        }
    } catch (const std::exception&) {
        // A catalog that can't be written keeps its form; the pages are flat anyway.
    }
}

}  // namespace

std::string n(float value) { return text_format::content_number(static_cast<double>(value), 4, true); }

std::string fresh_name(int& counter, const std::set<std::string>& used, std::string_view prefix) {
    while (true) {
        std::string candidate = std::string(prefix) + std::to_string(counter++);
        if (!used.count(candidate)) return candidate;
    }
}

QPDFObjectHandle effective_resources(QPDF& pdf, QPDFObjGen page_id) {
    try {
        auto node = pdf.getObject(page_id);
        for (int examined = 0; examined < kMaxResourceDepth && node.isDictionary(); ++examined) {
            auto resources = node.getKey("/Resources");
            if (resources.isDictionary()) return resources.shallowCopy();
            auto parent = node.getKey("/Parent");
            if (!parent.isIndirect() || !parent.isDictionary()) break;
            node = parent;
        }
    } catch (const std::exception&) {
    }
    return QPDFObjectHandle::newDictionary();
}

std::optional<Placement> placement(QPDFObjectHandle annotation, QPDFObjectHandle appearance) {
    auto rect_value = annotation.getKey("/Rect");
    if (rect_value.isIndirect()) return std::nullopt;
    const auto rect = numbers_of(rect_value);
    if (!rect_value.isArray() || rect.size() != 4 || !appearance.isStream()) return std::nullopt;
    const auto box = stream_numbers(appearance, "/BBox");
    if (!box || box->size() != 4) return std::nullopt;
    std::array<float, 6> m{1, 0, 0, 1, 0, 0};
    if (auto matrix = stream_numbers(appearance, "/Matrix"); matrix && matrix->size() == 6)
        std::copy(matrix->begin(), matrix->end(), m.begin());

    const float llx = std::min(rect[0], rect[2]), lly = std::min(rect[1], rect[3]);
    const float urx = std::max(rect[0], rect[2]), ury = std::max(rect[1], rect[3]);
    const auto& b = *box;
    float min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
    for (auto [x, y] : {std::pair{b[0], b[1]}, {b[2], b[1]}, {b[0], b[3]}, {b[2], b[3]}}) {
        const float mx = m[0] * x + m[2] * y + m[4], my = m[1] * x + m[3] * y + m[5];
        min_x = std::min(min_x, mx);
        max_x = std::max(max_x, mx);
        min_y = std::min(min_y, my);
        max_y = std::max(max_y, my);
    }
    const float w = max_x - min_x, h = max_y - min_y;
    if (!(w > 0) || !(h > 0)) return std::nullopt;
    Placement p;
    p.sx = (urx - llx) / w;
    p.sy = (ury - lly) / h;
    p.tx = llx - min_x * p.sx;
    p.ty = lly - min_y * p.sy;
    if (!std::isfinite(p.sx) || !std::isfinite(p.sy) || !std::isfinite(p.tx) || !std::isfinite(p.ty))
        return std::nullopt;
    return p;
}

namespace {

// Finds whether content may show text or a picture: a text-showing operator, an inline
// image, or an XObject drawn (which may be either).
class ShowingScan : public QPDFObjectHandle::ParserCallbacks {
public:
    bool shows = false;
    void handleObject(QPDFObjectHandle object, size_t, size_t) override {
        if (object.isInlineImage()) return found();
        if (!object.isOperator()) return;
        const std::string op = object.getOperatorValue();
        if (op == "Tj" || op == "TJ" || op == "'" || op == "\"" || op == "Do") found();
    }
    void handleEOF() override {}

private:
    void found() {
        shows = true;
        terminateParsing();
    }
};

// Whether an appearance may show text or a picture, each stream read once; one that
// can't be read may.
bool shows_text_or_pictures(QPDFObjectHandle appearance, std::map<QPDFObjGen, bool>& known) {
    const auto og = appearance.getObjGen();
    if (auto found = known.find(og); found != known.end()) return found->second;
    bool shows = true;
    try {
        ShowingScan scan;
        appearance.parseAsContents(&scan);
        shows = scan.shows;
    } catch (const std::exception&) {
    }
    known.emplace(og, shows);
    return shows;
}

// Flattens the page's annotations as flatten_page does; with `reading`, only those
// whose appearance may show text or a picture (`reading` keeps what each shows), and
// marks drawn from their entries stay. Answers whether any was flattened.
bool flatten_annotations(incremental::Document& doc, QPDFObjGen page_id, bool everything,
                         std::map<QPDFObjGen, bool>* reading) {
    QPDF& pdf = doc.pdf();
    std::vector<QPDFObjectHandle> items;
    try {
        auto page = pdf.getObject(page_id);
        if (!page.isDictionary()) return false;
        auto annots = page.getKey("/Annots");
        if (!annots.isArray() || annots.getArrayNItems() == 0) return false;
        items = annots.getArrayAsVector();
    } catch (const std::exception&) {
        return false;
    }

    auto resources = effective_resources(pdf, page_id);
    std::set<std::string> used;
    gather_names(pdf, resources, "XObject", used);
    int counter = 0;

    std::vector<QPDFObjectHandle> stays;
    std::set<QPDFObjGen> selected;
    std::string drawing;
    std::vector<std::pair<std::string, QPDFObjectHandle>> forms_drawn;
    incremental::object_model([&] {
        for (auto item : items) {
            const Sort sort = sort_entry(item, everything);
            if (sort == Sort::stays) stays.push_back(item);
            if (sort != Sort::selected) continue;
            auto appearance = normal_appearance(item);
            std::optional<Placement> placed;
            if (reading && (!appearance || !shows_text_or_pictures(*appearance, *reading))) {
                stays.push_back(item);
                continue;
            }
            if (appearance) {
                placed = placement(item, *appearance);
            } else if (drawn_from_entries(item)) {
                // Drawn here as the engine draws its own marks; one it can't draw
                // stays an annotation rather than vanish.
                appearance = annotations::drawn_appearance(doc, item);
                if (!appearance) {
                    stays.push_back(item);
                    continue;
                }
                placed = Placement{1, 1, 0, 0};
            }
            selected.insert(item.getObjGen());
            if (!appearance || !placed) continue;
            auto dict = appearance->getDict();
            dict.replaceKey("/Type", name("/XObject"));
            dict.replaceKey("/Subtype", name("/Form"));
            doc.touch(*appearance);
            const std::string form_name = fresh_name(counter, used, "TavoFlat");
            // The annotation's own /CA is not applied on top: every reader draws an
            // appearance stream without it, so the page keeps the look it had.
            drawing += "q " + n(placed->sx) + " 0 0 " + n(placed->sy) + " " + n(placed->tx) + " " +
                       n(placed->ty) + " cm /" + form_name + " Do Q\n";
            forms_drawn.emplace_back(form_name, *appearance);
        }
    });
    if (selected.empty()) return false;

    // Pop-ups of annotations flattened here go with them.
    std::erase_if(stays, [&](QPDFObjectHandle entry) {
        if (!entry.isIndirect() || !entry.isDictionary()) return false;
        auto parent = entry.getKey("/Parent");
        return parent.isIndirect() && selected.count(parent.getObjGen()) > 0;
    });

    auto page = watermark::page_for_writing(doc, page_id);
    incremental::object_model([&] {
        if (stays.empty())
            page.removeKey("/Annots");
        else
            page.replaceKey("/Annots", QPDFObjectHandle::newArray(stays));
        if (drawing.empty()) return;

        auto xobjects = watermark::sub_dictionary(pdf, resources, "XObject");
        for (const auto& [key, stream] : forms_drawn) xobjects.replaceKey("/" + key, stream);
        resources.replaceKey("/XObject", xobjects);
        page.replaceKey("/Resources", resources);

        auto contents = QPDFObjectHandle::newArray();
        contents.appendItem(incremental::new_stream(pdf, "q\n"));
        for (const auto& item : watermark::contents(pdf, page_id)) contents.appendItem(item);
        contents.appendItem(watermark::new_stream(pdf, "Q\n" + drawing, QPDFObjectHandle::newDictionary()));
        page.replaceKey("/Contents", contents);
    });
    return true;
}

// Flattens every page; for `reading` (flatten_for_reading) nothing when no appearance
// was drawn and nothing flattened.
std::optional<Bytes> flatten_pages(ByteSpan pdf, bool everything, bool reading) {
    auto first = security::load_plain(pdf);
    // Drawn appearances are saved and read again; without any the document that
    // was read goes on as it is.
    Bytes drawn_bytes;
    std::optional<incremental::Document> second;
    const bool drawn = draw_missing_appearances(first);
    if (drawn) {
        drawn_bytes = incremental::save(first);
        second.emplace(security::load_plain(drawn_bytes));
    }
    auto& doc = second ? *second : first;
    std::map<QPDFObjGen, bool> shown;
    bool flattened = false;
    for (const auto& page : loading::page_ids(doc))
        flattened = flatten_annotations(doc, page, everything, reading ? &shown : nullptr) || flattened;
    if (reading && !drawn && !flattened) return std::nullopt;
    if (!reading) remove_acroform(doc);
    return incremental::save(doc);
}

}  // namespace

void flatten_page(incremental::Document& doc, QPDFObjGen page_id, bool everything) {
    flatten_annotations(doc, page_id, everything, nullptr);
}

Bytes flatten(ByteSpan pdf, FlattenScope scope) {
    return *flatten_pages(pdf, scope == FlattenScope::everything, false);
}

std::optional<Bytes> flatten_for_reading(ByteSpan pdf) { return flatten_pages(pdf, true, true); }

}  // namespace tavocore::flatten
