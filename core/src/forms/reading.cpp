// Reading the field tree: terminal fields with their widgets, values, options and
// list-box highlights, and each page's Tab order.
#include <cmath>
#include <limits>
#include <set>

#include "forms/objects.hpp"
#include "loading.hpp"
#include "security.hpp"

namespace tavocore::forms {

namespace {

// Top-level fields are at depth 0, so 33 levels are read at most.
constexpr int kDeepest = 32;

// An absent or unknown type gives nothing, and walk then leaves the field out. For buttons the
// push button bit is tested first, so a field with both bits set reads as PushButton, and one with
// neither is a Checkbox.
std::optional<FieldKind> kind_of(const std::optional<std::string>& type, std::int64_t flags) {
    if (!type) return std::nullopt;
    if (*type == "/Tx") return FieldKind::Text;
    if (*type == "/Ch") return FieldKind::Choice;
    if (*type == "/Sig") return FieldKind::Signature;
    if (*type == "/Btn") {
        if (flags & kPushButton) return FieldKind::PushButton;
        if (flags & kRadio) return FieldKind::Radio;
        return FieldKind::Checkbox;
    }
    return std::nullopt;
}

// The two corners may come in either order: [100 50 20 80] gives x 20, y 50, width 80, height 30.
// An array without exactly four numbers gives a default Rect.
Rect rect_of(QPDFObjectHandle widget) {
    auto v = numbers_of(widget.getKey("/Rect"));
    if (v.size() != 4) return {};
    return {std::fmin(v[0], v[2]), std::fmin(v[1], v[3]), std::fabs(v[2] - v[0]), std::fabs(v[3] - v[1])};
}

// The on state is the first key of the normal appearance dictionary that isn't Off. A widget
// without such a dictionary, or with Off alone, has none.
std::optional<std::string> on_state_of(QPDFObjectHandle widget) {
    auto ap = resolve_dict(widget.getKey("/AP"));
    if (!ap) return std::nullopt;
    auto normal = resolve_dict(ap->getKey("/N"));
    if (!normal) return std::nullopt;
    for (const auto& key : normal->getKeys())
        if (key != "/Off") return name_text(key);
    return std::nullopt;
}

// The widget's own P decides when it leads to a known page. Otherwise the page whose Annots lists
// the widget counts, and a widget found neither way lies on page 0.
std::uint32_t page_index_of(QPDFObjectHandle widget, QPDFObjGen id, const PageMap& page_of) {
    auto p = widget.getKey("/P");
    if (p.isIndirect()) {
        auto found = page_of.find(p.getObjGen());
        if (found != page_of.end()) return found->second;
    }
    auto own = page_of.find(id);
    return own == page_of.end() ? 0 : own->second;
}

// The items of a choice field's V: an array's elements, a referenced array's
// elements or the referenced object itself, or V alone.
std::vector<QPDFObjectHandle> value_items(const std::optional<QPDFObjectHandle>& value) {
    if (!value) return {};
    auto v = *value;
    if (v.isIndirect()) {
        if (v.isArray()) return v.getArrayAsVector();
        // decode_text refuses references, so a referenced string is copied into a direct one here.
        // Without the copy, a choice value held by reference would be lost.
        if (v.isString()) return {QPDFObjectHandle::newString(v.getStringValue())};
        return {};
    }
    if (v.isArray()) return v.getArrayAsVector();
    return {v};
}

bool has_border_colour(QPDFObjectHandle widget) {
    auto mk = resolve_dict(widget.getKey("/MK"));
    if (!mk) return false;
    auto bc = mk->getKey("/BC");
    // An empty BC array means no colour, so it counts as no border. A BC held by reference counts
    // as none too.
    return !bc.isIndirect() && bc.isArray() && bc.getArrayNItems() > 0;
}

// A choice field's value is the first entry of selected, which holds shown texts and not export
// values, so walk must fill selected before calling this.
std::string value_of(FieldKind kind, const std::optional<QPDFObjectHandle>& value,
                     const std::vector<std::string>& selected) {
    switch (kind) {
        case FieldKind::Choice: return selected.empty() ? std::string() : selected.front();
        case FieldKind::Checkbox:
        case FieldKind::Radio:
            // A missing value becomes null, which is neither a name nor a string and so ends at
            // "Off".
            if (auto v = value.value_or(QPDFObjectHandle::newNull()); !v.isIndirect() && v.isName()) {
                return name_text(v.getName());
            } else if (auto spelled = decode_text(v)) {
                // Some writers store the state as a string, (/B) or (B); other readers
                // take it for the name it spells.
                if (spelled->starts_with('/')) spelled->erase(0, 1);
                // Nothing is left of () or (/), so both fall through to "Off".
                if (!spelled->empty()) return *spelled;
            }
            return "Off";
        default: return value ? decode_text(*value).value_or("") : std::string();
    }
}

// Appends to field.widgets and widget_refs together, so the same index means the same widget in
// both. add_highlights and number_for_tab rely on that pairing.
void read_widgets(QPDF& pdf, const std::vector<QPDFObjGen>& ids, const PageMap& page_of, FoundField& out) {
    for (auto id : ids) {
        try {
            auto widget = pdf.getObject(id);
            if (!widget.isDictionary()) continue;
            FieldWidget w;
            w.rect = rect_of(widget);
            w.page_index = page_index_of(widget, id, page_of);
            w.on_state = on_state_of(widget);
            // Widgets that share an on state add it once: three widgets with states A, B, A give
            // the options A, B. This runs for other kinds as well, and walk clears the list for
            // them afterwards.
            if (w.on_state && std::find(out.field.options.begin(), out.field.options.end(), *w.on_state) ==
                                  out.field.options.end())
                out.field.options.push_back(*w.on_state);
            out.field.widgets.push_back(std::move(w));
            // w has been moved from by now, so the rectangle is taken from the stored widget.
            out.widget_refs.push_back({id, out.field.widgets.back().rect});
        } catch (const std::exception&) {
            // An unreadable widget is left out.
        }
    }
}

// Needs choices, selected and the widgets in place, so walk calls it last of the steps that read
// them. Each widget gets its own layout, because height and font size can differ between widgets
// of one field.
void add_highlights(QPDF& pdf, FoundField& found) {
    const auto selected = selected_indices(found);
    for (std::size_t i = 0; i < found.widget_refs.size(); ++i) {
        const auto& [id, r] = found.widget_refs[i];
        const float size = parse_da(default_appearance(pdf, found.id, id)).size;
        const auto layout = list_layout(size, r.height, found.top_index, found.choices.size(), selected);
        const float rh = layout.row_height;
        for (auto k : selected) {
            // Selected options scrolled out of view get no highlight.
            if (k < layout.top || k >= layout.top + layout.rows) continue;
            const auto row = static_cast<float>(k - layout.top + 1);
            // Rows are counted down from one unit below the top edge. With y 100, height 30 and
            // row height 12, the first visible row starts at 100 + 30 - 1 - 12 = 117 and the
            // second at 105.
            found.field.widgets[i].highlights.push_back({r.x + 1, r.y + r.height - 1 - row * rh, r.width - 2, rh});
        }
    }
}

}  // namespace

// Gives pairs of export value and shown text, in the order of Opt. A plain string serves as both,
// and an entry that yields no text is skipped, so an index into the result counts only the entries
// kept.
std::vector<std::pair<std::string, std::string>> choice_options(QPDFObjectHandle opt) {
    std::vector<std::pair<std::string, std::string>> out;
    try {
        if (!opt.isArray()) return out;
        for (auto item : opt.aitems()) {
            if (!item.isIndirect() && item.isArray()) {
                if (item.getArrayNItems() < 2) continue;
                auto exported = decode_text(item.getArrayItem(0));
                auto shown = decode_text(item.getArrayItem(1));
                if (exported && shown) out.emplace_back(*exported, *shown);
            } else if (auto text = decode_text(item)) {
                out.emplace_back(*text, *text);
            }
        }
    } catch (const std::exception&) {
        // A reference that can't be read counts as no options.
    }
    return out;
}

// Matches by shown text, and the first option wins among equal ones: with options A, B, A a
// selected A gives 0. The order follows selected and not the list, and text that is no option
// gives no index.
std::vector<std::size_t> selected_indices(const FoundField& field) {
    std::vector<std::size_t> out;
    for (const auto& text : field.field.selected)
        for (std::size_t i = 0; i < field.choices.size(); ++i)
            if (field.choices[i].second == text) {
                out.push_back(i);
                break;
            }
    return out;
}

ListLayout list_layout(float font_size, float height, std::size_t top_index, std::size_t count,
                       const std::vector<std::size_t>& selected) {
    ListLayout out;
    // A size of zero or less keeps the default row height and text size of ListLayout.
    if (font_size > 0) {
        out.row_height = 1.2f * font_size;
        out.text_size = font_size;
    }
    // One unit is kept free at the top and at the bottom. With height 30 and font size 10 that
    // leaves 28 units for rows of 12, so two whole rows fit.
    const float h = height >= 1 ? height : 1.0f;
    const float rows = std::floor((h - 2.0f) / out.row_height);
    // Never more rows than there could be options to show.
    constexpr float most = 1e9f;
    // The comparison also sends negative and NaN counts to one row. The cap comes before the cast,
    // because converting a float too large for the integer type is undefined.
    out.rows = rows >= 1 ? static_cast<std::size_t>(std::min(rows, most)) : 1;
    // A stored top index past the end is pulled back to the last option.
    out.top = count == 0 ? 0 : std::min(top_index, count - 1);
    if (!selected.empty()) {
        const auto first = selected.front();
        // The list scrolls only when the first selected option is out of view: with top 0 and two
        // rows, option 1 leaves top alone and option 5 moves it to 5.
        if (first < out.top || first >= out.top + out.rows) out.top = first;
    }
    return out;
}

// Reads one node and what it passes down. A node with field kids only hands its name and inherited
// entries on to them, and one without becomes a FoundField if its type is known. Fields are
// therefore appended in depth-first order.
void walk(QPDF& pdf, QPDFObjGen id, const std::string& parent_name, const Inherited& inherited,
          const PageMap& page_of, std::vector<FoundField>& found, int depth, Visited& visited) {
    // path holds the nodes above this one, so meeting one again is a cycle and an error. This must
    // stay ahead of the entered check, which would otherwise return quietly for the same node.
    if (depth > kDeepest || visited.path.count(id)) throw CoreError::pdf("form field tree is too deep");
    // A node named twice is read once: walking every path of a tree whose Kids repeat
    // a node takes exponential time.
    if (!visited.entered.insert(id).second) return;
    auto node = incremental::object_model([&] {
        auto object = pdf.getObject(id);
        if (!object.isDictionary()) throw not_a_dictionary(id, object);
        return object;
    });

    std::string name = parent_name;
    // A node without a T keeps its parent's name, and "address" with a kid "city" gives
    // "address.city".
    if (auto partial = decode_text(node.getKey("/T"))) name = parent_name.empty() ? *partial : parent_name + "." + *partial;

    // A copy, so what this node sets reaches its kids but not its siblings. An entry that is
    // missing or of the wrong type leaves the inherited value standing for FT, Ff and TI.
    Inherited mine = inherited;
    if (auto type = node.getKey("/FT"); type.isName()) mine.field_type = type.getName();
    if (auto flags = node.getKey("/Ff"); flags.isInteger()) mine.flags = flags.getIntValue();
    if (node.hasKey("/V")) mine.value = node.getKey("/V");
    if (node.hasKey("/Opt")) mine.options = node.getKey("/Opt");
    if (auto ti = node.getKey("/TI"); ti.isInteger()) {
        const auto top = ti.getIntValue();
        // A negative index would wrap round to a huge unsigned one.
        mine.top_index = top < 0 ? 0 : static_cast<std::size_t>(top);
    }

    // Kids held by reference are followed too; only references count as kids, and
    // those with a T are fields of their own.
    std::vector<QPDFObjGen> kids, field_kids;
    if (auto array = node.getKey("/Kids"); array.isArray()) {
        for (auto kid : array.aitems()) {
            if (!kid.isIndirect()) continue;
            kids.push_back(kid.getObjGen());
            try {
                // A kid that can't be read stays in kids without becoming a field, and
                // read_widgets gets to try it again.
                if (kid.isDictionary() && kid.hasKey("/T")) field_kids.push_back(kid.getObjGen());
            } catch (const std::exception&) {
            }
        }
    }
    // One kid with a T is enough to make this node a parent. Kids without a T beside it are then
    // not read as widgets.
    if (!field_kids.empty()) {
        visited.path.insert(id);
        for (auto kid : field_kids) walk(pdf, kid, name, mine, page_of, found, depth + 1, visited);
        // Only path is undone. entered keeps the node, so a second way to it within the same tree
        // adds nothing.
        visited.path.erase(id);
        return;
    }

    const auto kind = kind_of(mine.field_type, mine.flags);
    if (!kind) return;
    FoundField out;
    out.id = id;
    out.top_index = mine.top_index;
    // Taken from the flags for fields of any kind, so later uses test for Choice as well.
    out.combo = (mine.flags & kCombo) != 0;
    out.flags = mine.flags;
    FormField& field = out.field;
    field.name = name;
    field.kind = *kind;
    if (*kind == FieldKind::Choice && mine.options) out.choices = choice_options(*mine.options);

    // A field without kids is its own widget, with both sets of entries in one dictionary.
    if (kids.empty()) kids.push_back(id);
    read_widgets(pdf, kids, page_of, out);
    // For other kinds the on states gathered by read_widgets are no options. The clearing must
    // come before a choice field's shown texts are added below.
    if (*kind != FieldKind::Checkbox && *kind != FieldKind::Radio) field.options.clear();

    if (*kind == FieldKind::Choice) {
        for (auto item : value_items(mine.value)) {
            auto text = decode_text(item);
            if (!text) continue;
            auto match = std::find_if(out.choices.begin(), out.choices.end(),
                                      [&](const auto& choice) { return choice.first == *text; });
            // V holds export values while selected holds shown texts: with the option (de, German)
            // the value "de" becomes "German". Text that matches no option is kept as it is, as
            // for a value typed into an editable dropdown.
            field.selected.push_back(match != out.choices.end() ? match->second : *text);
        }
        for (const auto& choice : out.choices) field.options.push_back(choice.second);
    }
    field.value = value_of(*kind, mine.value, field.selected);
    // The first widget that could be read stands for the whole field in font size and border. A
    // field with no readable widget is still reported, with the defaults for both.
    if (!out.widget_refs.empty()) {
        field.font_size = parse_da(default_appearance(pdf, id, out.widget_refs.front().id)).size;
        field.bordered = has_border_colour(pdf.getObject(out.widget_refs.front().id));
    }
    if (*kind == FieldKind::Choice && !out.combo) add_highlights(pdf, out);

    const auto flags = mine.flags;
    field.read_only = (flags & kReadOnly) != 0;
    field.required = (flags & kRequired) != 0;
    // Flags that belong to one kind count only there, so a multiline bit on a choice field is
    // ignored, as is a multi-select bit on a dropdown.
    field.multiline = *kind == FieldKind::Text && (flags & kMultiline) != 0;
    field.dropdown = *kind == FieldKind::Choice && out.combo;
    field.editable = field.dropdown && (flags & kEdit) != 0;
    field.multi_select = *kind == FieldKind::Choice && !out.combo && (flags & kMultiSelect) != 0;
    found.push_back(std::move(out));
}

namespace {

// Pages in order and where each page and listed annotation lies. A page whose
// dictionary can't be read gives only its own id.
PageMap map_pages(std::vector<QPDFObjectHandle> pages) {
    PageMap page_of;
    for (std::uint32_t index = 0; index < pages.size(); ++index) {
        page_of[pages[index].getObjGen()] = index;
        try {
            auto annots = pages[index].getKey("/Annots");
            if (!annots.isArray()) continue;
            for (auto annot : annots.aitems())
                if (annot.isIndirect()) page_of.emplace(annot.getObjGen(), index);
        } catch (const std::exception&) {
        }
    }
    return page_of;
}

std::string tabs_of(QPDFObjectHandle page) {
    try {
        if (auto tabs = page.getKey("/Tabs"); tabs.isName()) return tabs.getName();
    } catch (const std::exception&) {
    }
    // A missing or unreadable Tabs gives an empty string, which number_for_tab treats as Annots
    // order.
    return {};
}

// Where each referenced annotation first appears in the page's Annots.
std::map<QPDFObjGen, std::size_t> annots_positions(QPDFObjectHandle page) {
    std::map<QPDFObjGen, std::size_t> out;
    try {
        auto annots = page.getKey("/Annots");
        if (!annots.isArray()) return out;
        std::size_t position = 0;
        // The counter also advances on a repeat that emplace rejects. Objects 5, 7, 5, 9 get 5 at
        // 0, 7 at 1 and 9 at 3; the gap is harmless, since positions are only compared.
        for (auto annot : annots.aitems())
            if (annot.isIndirect()) out.emplace(annot.getObjGen(), position++);
    } catch (const std::exception&) {
    }
    return out;
}

void number_for_tab(std::vector<FoundField>& found, std::vector<QPDFObjectHandle>& pages) {
    // (field, widget) positions of every widget, page by page, in walk order.
    using Slot = std::pair<std::size_t, std::size_t>;
    std::map<std::uint32_t, std::vector<Slot>> per_page;
    for (std::size_t f = 0; f < found.size(); ++f)
        for (std::size_t w = 0; w < found[f].field.widgets.size(); ++w)
            per_page[found[f].field.widgets[w].page_index].push_back({f, w});

    auto rect = [&](const Slot& s) -> const Rect& { return found[s.first].field.widgets[s.second].rect; };
    auto top = [&](const Slot& s) { return rect(s).y + rect(s).height; };
    auto left = [&](const Slot& s) { return rect(s).x; };
    for (auto& [index, slots] : per_page) {
        // When the page tree couldn't be read, widgets sit on page 0 with no page object. The null
        // then leads to neither tabs nor positions, and walk order stays.
        auto page = index < pages.size() ? pages[index] : QPDFObjectHandle::newNull();
        const auto tabs = tabs_of(page);
        if (tabs == "/R") {
            slots = in_rows(std::move(slots), top, left);
        } else if (tabs == "/C") {
            // Column order goes by left edge, then from the higher top edge down, since y grows
            // upwards on a page.
            std::stable_sort(slots.begin(), slots.end(), [&](const Slot& a, const Slot& b) {
                auto xa = total_order_key(left(a)), xb = total_order_key(left(b));
                if (xa != xb) return xa < xb;
                return total_order_key(top(a)) > total_order_key(top(b));
            });
        } else {
            const auto positions = annots_positions(page);
            auto position = [&](const Slot& s) {
                auto found_at = positions.find(found[s.first].widget_refs[s.second].id);
                // Widgets missing from Annots go last, and the stable sort keeps them in walk
                // order among themselves.
                return found_at == positions.end() ? std::numeric_limits<std::size_t>::max() : found_at->second;
            };
            std::stable_sort(slots.begin(), slots.end(),
                             [&](const Slot& a, const Slot& b) { return position(a) < position(b); });
        }
        // Numbers start again at 0 on each page and run across fields, so one field's widgets need
        // not be consecutive.
        for (std::size_t k = 0; k < slots.size(); ++k)
            found[slots[k].first].field.widgets[slots[k].second].tab_index = static_cast<std::uint32_t>(k);
    }
}

}  // namespace

// A document whose form can't be had gives an empty list, while an error raised by walk, such as a
// cycle in the tree, goes on to the caller.
std::vector<FoundField> collect(QPDF& pdf) {
    QPDFObjectHandle form;
    try {
        form = acroform(pdf);
    } catch (const CoreError&) {
        return {};
    }
    return incremental::object_model([&] {
        std::vector<FoundField> found;
        // Fields held by reference are followed like a direct array.
        auto fields = form.getKey("/Fields");
        if (!fields.isArray()) return found;
        std::vector<QPDFObjectHandle> pages;
        try {
            pages = loading::page_objects(pdf);
        } catch (const std::exception&) {
            // Without a readable page tree every widget lies on page 0.
        }
        // walk places widgets with this map, so it is built before the first field is read.
        const auto page_of = map_pages(pages);
        // Entries that are not fields (null, a dangling reference, a number, an array)
        // are skipped as other readers skip them. A field listed twice is read twice.
        for (auto field : fields.aitems()) {
            if (!field.isIndirect() || !field.isDictionary()) continue;
            // A fresh record per entry limits the read-once rule in walk to one top-level tree.
            Visited visited;
            walk(pdf, field.getObjGen(), "", Inherited{}, page_of, found, 0, visited);
        }
        // Tab order mixes widgets of different fields, so it needs the complete list.
        number_for_tab(found, pages);
        return found;
    });
}

// Passes on only the FormField of each result; object ids and the raw choice pairs stay behind.
std::vector<FormField> form_fields(ByteSpan pdf) {
    auto doc = security::load_plain(pdf);
    auto found = collect(doc.pdf());
    std::vector<FormField> out;
    out.reserve(found.size());
    for (auto& f : found) out.push_back(std::move(f.field));
    return out;
}

}  // namespace tavocore::forms
