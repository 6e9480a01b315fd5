// Default appearances, field fonts, widget frames, and the appearance streams of
// text fields, combo boxes and list boxes. Nothing is measured: text starts at a
// fixed inset and the clip keeps it inside the box.
#include <charconv>
#include <cmath>
#include <system_error>

#include "annotations.hpp"
#include "forms/objects.hpp"

namespace tavocore::forms {

namespace {

bool pdf_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0'; }

std::vector<std::string_view> tokens(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && pdf_space(text[i])) ++i;
        auto start = i;
        while (i < text.size() && !pdf_space(text[i])) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// A decimal number with an optional sign and exponent (also inf and nan); anything
// unreadable or not finite is 0, the automatic size.
float size_of(std::string_view token) {
    if (token.size() > 1 && token.front() == '+' && token[1] != '-') token.remove_prefix(1);
    float value = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec != std::errc{} || end != token.data() + token.size() || !std::isfinite(value)) return 0;
    return value;
}

std::optional<std::string> own_da(QPDFObjectHandle dict) {
    auto da = dict.getKey("/DA");
    if (da.isIndirect() || !da.isString()) return std::nullopt;
    return annotations::valid_utf8(da.getStringValue());
}

std::optional<std::string> da_at(QPDF& pdf, QPDFObjGen id) {
    try {
        auto dict = pdf.getObject(id);
        if (dict.isDictionary()) return own_da(dict);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Lines of multi-line text: a break is LF or CR LF, and a final break opens no line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto lf = text.find('\n');
        if (lf == std::string_view::npos) {
            out.push_back(text);
            break;
        }
        auto line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        text.remove_prefix(lf + 1);
    }
    return out;
}

QPDFObjectHandle font_resources(const std::string& font, QPDFObjectHandle object) {
    auto fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/" + font, object);
    auto resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Font", fonts);
    return resources;
}

void set_normal_appearance(incremental::Document& doc, QPDFObjGen widget, QPDFObjectHandle stream) {
    auto ap = QPDFObjectHandle::newDictionary();
    ap.replaceKey("/N", stream);
    dict_mut(doc, widget).replaceKey("/AP", ap);
}

float at_least_one(float side) { return side >= 1 ? side : 1.0f; }

}  // namespace

std::string default_appearance(QPDF& pdf, QPDFObjGen field, QPDFObjGen widget) {
    if (auto da = da_at(pdf, widget)) return *da;
    if (auto da = da_at(pdf, field)) return *da;
    try {
        if (auto da = own_da(acroform(pdf))) return *da;
    } catch (const std::exception&) {
    }
    return std::string(fallback_da);
}

DefaultAppearance parse_da(std::string_view da) {
    DefaultAppearance out;
    const auto t = tokens(da);
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == "g" && i >= 1) {
            out.color = std::string(t[i - 1]) + " g";
        } else if (t[i] == "Tf" && i >= 2) {
            auto font = t[i - 2];
            while (!font.empty() && font.front() == '/') font.remove_prefix(1);
            out.font = std::string(font);
            out.size = size_of(t[i - 1]);
        } else if (t[i] == "rg" && i >= 3) {
            out.color = std::string(t[i - 3]) + " " + std::string(t[i - 2]) + " " + std::string(t[i - 1]) + " rg";
        }
    }
    return out;
}

QPDFObjectHandle helvetica(QPDF& pdf) {
    auto font = QPDFObjectHandle::newDictionary();
    font.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
    font.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
    font.replaceKey("/BaseFont", QPDFObjectHandle::newName("/Helvetica"));
    font.replaceKey("/Encoding", QPDFObjectHandle::newName("/WinAnsiEncoding"));
    return pdf.makeIndirectObject(font);
}

QPDFObjectHandle form_font(QPDF& pdf, const std::string& font) {
    try {
        // Only direct DR and Font dictionaries are looked in.
        auto dr = acroform(pdf).getKey("/DR");
        if (!dr.isIndirect() && dr.isDictionary()) {
            auto fonts = dr.getKey("/Font");
            if (!fonts.isIndirect() && fonts.isDictionary() && fonts.hasKey("/" + font)) {
                auto value = fonts.getKey("/" + font);
                return value.isIndirect() ? value : value.shallowCopy();
            }
        }
    } catch (const std::exception&) {
    }
    return helvetica(pdf);
}

std::string widget_frame(QPDF& pdf, QPDFObjGen widget, float width, float height, bool circular) {
    try {
        auto dict = pdf.getObject(widget);
        if (!dict.isDictionary()) return {};
        auto mk = resolve_dict(dict.getKey("/MK"));
        float border = 1;
        if (auto bs = resolve_dict(dict.getKey("/BS"))) {
            auto w = bs->getKey("/W");
            if (w.isInteger() || w.isReal()) border = static_cast<float>(w.getNumericValue());
        }
        auto colour = [&](const char* key, bool fill) -> std::optional<std::string> {
            if (!mk) return std::nullopt;
            auto array = mk->getKey(key);
            if (array.isIndirect() || !array.isArray()) return std::nullopt;
            // Grey, RGB or CMYK by the number of components.
            static constexpr const char* fills[] = {nullptr, "g", nullptr, "rg", "k"};
            static constexpr const char* strokes[] = {nullptr, "G", nullptr, "RG", "K"};
            auto values = numbers_of(array);
            if (values.size() > 4 || !fills[values.size()]) return std::nullopt;
            std::string out;
            for (float v : values) out += n(v) + " ";
            return out + (fill ? fills : strokes)[values.size()];
        };
        auto shape = [&](float inset) {
            if (circular)
                return circle(width / 2, height / 2, std::max(std::min(width, height) / 2 - inset, 0.5f));
            return n(inset) + " " + n(inset) + " " + n(width - 2 * inset) + " " + n(height - 2 * inset) + " re";
        };
        std::string out;
        if (auto bg = colour("/BG", true)) out += "q " + *bg + " " + shape(0) + " f Q\n";
        if (auto bc = colour("/BC", false); bc && border > 0)
            out += "q " + *bc + " " + n(border) + " w " + shape(border / 2) + " S Q\n";
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

void draw_text_appearance(incremental::Document& doc, QPDFObjGen field, QPDFObjGen widget, const Rect& rect,
                          std::string_view text, bool multiline) {
    QPDF& pdf = doc.pdf();
    const auto da = parse_da(default_appearance(pdf, field, widget));
    const auto font = form_font(pdf, da.font);
    const float h = at_least_one(rect.height);
    float size = da.size;
    std::string body;
    if (!multiline) {
        if (!(size > 0)) size = std::min(std::max(0.7f * h, 4.0f), 12.0f);
        body = "2 " + n(0.22f * size + (h - size) * 0.5f) + " Td (" + escape(text) + ") Tj\n";
    } else {
        if (!(size > 0)) size = 12;
        body = n(1.15f * size) + " TL 2 " + n(h - 2 - size) + " Td\n";
        bool first = true;
        for (auto line : lines_of(text)) {
            if (!first) body += "T*\n";
            body += "(" + escape(line) + ") Tj\n";
            first = false;
        }
    }
    const float w = at_least_one(rect.width);
    const std::string content = widget_frame(pdf, widget, w, h, false) + "/Tx BMC\nq 1 1 " + n(w - 2) + " " +
                                n(h - 2) + " re W n\nBT /" + da.font + " " + n(size) + " Tf " + da.color + "\n" +
                                body + "ET\nQ\nEMC\n";
    auto stream = form_xobject(pdf, w, h, font_resources(da.font, font), content);
    set_normal_appearance(doc, widget, stream);
}

void draw_list_appearance(incremental::Document& doc, const FoundField& field, QPDFObjGen widget, const Rect& rect,
                          const std::vector<std::size_t>& selected) {
    QPDF& pdf = doc.pdf();
    const auto da = parse_da(default_appearance(pdf, field.id, widget));
    const auto font = form_font(pdf, da.font);
    const float w = at_least_one(rect.width);
    const float h = at_least_one(rect.height);
    const std::size_t count = field.choices.size();
    const auto layout = list_layout(da.size, h, field.top_index, count, selected);
    const float r = layout.row_height;
    const float t = layout.text_size;

    std::string content = widget_frame(pdf, widget, w, h, false) + "/Tx BMC\nq 1 1 " + n(w - 2) + " " + n(h - 2) +
                          " re W n\n";
    auto shown = [&](std::size_t k) { return k <= layout.rows && layout.top + k - 1 < count; };
    for (std::size_t k = 1; shown(k); ++k) {
        if (std::find(selected.begin(), selected.end(), layout.top + k - 1) == selected.end()) continue;
        content += "0.6 0.75 0.95 rg 1 " + n((h - 1) - static_cast<float>(k) * r) + " " + n(w - 2) + " " + n(r) +
                   " re f\n";
    }
    content += "BT /" + da.font + " " + n(t) + " Tf " + da.color + "\n";
    if (layout.top < count) {
        auto baseline = [&](std::size_t k) { return (h - 1) - static_cast<float>(k) * r + (r - t) * 0.5f + 0.22f * t; };
        content += "2 " + n(baseline(1)) + " Td (" + escape(field.choices[layout.top].second) + ") Tj\n";
        for (std::size_t k = 2; shown(k); ++k)
            content += "0 " + n(baseline(k) - baseline(k - 1)) + " Td (" +
                       escape(field.choices[layout.top + k - 1].second) + ") Tj\n";
    }
    content += "ET\nQ\nEMC\n";
    auto stream = form_xobject(pdf, w, h, font_resources(da.font, font), content);
    set_normal_appearance(doc, widget, stream);
    if (layout.top != field.top_index)
        dict_mut(doc, field.id).replaceKey("/TI", QPDFObjectHandle::newInteger(static_cast<long long>(layout.top)));
}

}  // namespace tavocore::forms
