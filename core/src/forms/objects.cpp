// Object helpers, content-stream writers and the debug texts of field kinds and values.
#include <unicode/utf8.h>

#include <cmath>
#include <stdexcept>

#include "annotations.hpp"
#include "forms/objects.hpp"
#include "lib/text_format.hpp"

namespace tavocore::forms {

// The returned handle refers to the document's own dictionary, so changes made through it change
// the document.
QPDFObjectHandle acroform(QPDF& pdf) {
    return incremental::object_model([&] {
        auto root = pdf.getRoot();
        auto form = root.getKey("/AcroForm");
        if (!form.isDictionary())
            throw std::runtime_error(std::string("AcroForm: expected type Dictionary, found ") + form.getTypeName());
        return form;
    });
}

// Finding the type of a reference can make QPDF read the object, which may throw on a damaged
// file. Such an object counts as no dictionary, so one bad entry doesn't stop a reader.
std::optional<QPDFObjectHandle> resolve_dict(QPDFObjectHandle object) {
    try {
        if (object.isDictionary()) return object;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

CoreError object_model_error(const std::exception& error) { return incremental::object_model_error(error); }

CoreError not_a_dictionary(QPDFObjGen id, QPDFObjectHandle found) {
    return object_model_error(std::runtime_error("object " + id.unparse(' ') +
                                                 ": expected type Dictionary, found " + found.getTypeName()));
}

// Every change to an existing dictionary here goes through this function, so that it is marked as
// changed. The type is checked before the mark, and the handle shares the document's object, so
// the caller's replaceKey takes effect there.
QPDFObjectHandle dict_mut(incremental::Document& doc, QPDFObjGen id) {
    return incremental::object_model([&] {
        auto object = doc.pdf().getObject(id);
        if (!object.isDictionary()) throw not_a_dictionary(id, object);
        doc.touch(object);
        return object;
    });
}

// `key` comes without its slash, as in "V", unlike the keys passed to replaceKey.
void remove_key(incremental::Document& doc, QPDFObjGen id, std::string_view key) {
    auto dict = dict_mut(doc, id);
    dict.removeKey("/" + std::string(key));
}

// "/Off" becomes "Off". The test for an empty name is needed because substr(1) on an empty string
// throws.
std::string name_text(const std::string& name) { return annotations::valid_utf8(name.substr(name.empty() ? 0 : 1)); }

// Other elements are skipped without a placeholder, so [1 null 3] gives two numbers and the 3
// moves to index 1. Callers that need a fixed count must check the size.
std::vector<float> numbers_of(QPDFObjectHandle array) {
    std::vector<float> out;
    if (!array.isArray()) return out;
    for (auto item : array.aitems())
        if (item.isInteger() || item.isReal()) out.push_back(static_cast<float>(item.getNumericValue()));
    return out;
}

// PDF has no notation for NaN or infinity, so the finite test must come before formatting.
QPDFObjectHandle real(float value) {
    return QPDFObjectHandle::newReal(std::isfinite(value) ? text_format::message_number(value) : "0");
}

// The content is drawn in a box whose lower left corner is the origin, not in page coordinates.
// The result is an indirect stream that the caller still has to reference, for example from a
// widget's appearance.
QPDFObjectHandle form_xobject(QPDF& pdf, float width, float height, QPDFObjectHandle resources,
                              const std::string& content) {
    auto stream = QPDFObjectHandle::newStream(&pdf, content);
    auto dict = stream.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    auto bbox = QPDFObjectHandle::newArray();
    bbox.appendItem(QPDFObjectHandle::newInteger(0));
    bbox.appendItem(QPDFObjectHandle::newInteger(0));
    bbox.appendItem(real(width));
    bbox.appendItem(real(height));
    dict.replaceKey("/BBox", bbox);
    dict.replaceKey("/Resources", resources);
    return stream;
}

std::string n(float value) { return text_format::content_number(static_cast<double>(value), 3); }

std::string escape(std::string_view utf8) {
    std::string out;
    const auto* data = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = static_cast<std::int32_t>(utf8.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        // Reads one whole code point and moves `i` past it, which is why the loop has no
        // increment. Malformed bytes give a negative `c` and so end up as "?".
        U8_NEXT(data, i, length, c);
        // Must come before the printable range, which contains these three characters; an
        // unescaped one could end the string early or change what follows.
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c <= 0x7E) {
            out += static_cast<char>(c);
        } else if (c >= 0xA0 && c <= 0xFF) {
            // Three octal digits, highest first: é is U+00E9, or 233, giving 3, 5 and 1, so \351.
            // In this range the code point equals the WinAnsi byte.
            out += '\\';
            out += static_cast<char>('0' + ((c >> 6) & 7));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
        } else {
            out += '?';
        }
    }
    return out;
}

std::string circle(float cx, float cy, float r) {
    // The usual control point distance for drawing a quarter circle as one cubic curve. With
    // radius 10 it is about 5.523, so a circle around the origin starts "10 0 m 10 5.523 5.523 10
    // 0 10 c" and runs counterclockwise from its rightmost point.
    const float k = 0.5522848f * r;
    auto p = [](float x, float y) { return n(x) + " " + n(y); };
    return p(cx + r, cy) + " m " +                                                       //
           p(cx + r, cy + k) + " " + p(cx + k, cy + r) + " " + p(cx, cy + r) + " c " +  //
           p(cx - k, cy + r) + " " + p(cx - r, cy + k) + " " + p(cx - r, cy) + " c " +  //
           p(cx - r, cy - k) + " " + p(cx - k, cy - r) + " " + p(cx, cy - r) + " c " +  //
           p(cx + k, cy - r) + " " + p(cx + r, cy - k) + " " + p(cx + r, cy) + " c h";
}

std::string kind_name(FieldKind kind) {
    switch (kind) {
        case FieldKind::Text: return "Text";
        case FieldKind::Checkbox: return "Checkbox";
        case FieldKind::Radio: return "Radio";
        case FieldKind::Choice: return "Choice";
        case FieldKind::PushButton: return "PushButton";
        case FieldKind::Signature: return "Signature";
    }
    // Reached only by a value outside the enumerators; the switch returns for each listed kind.
    return "Text";
}

// Gives the value's type along with its content, for messages such as the mismatch error in
// set_field_value. std::visit needs an overload for every alternative, so a new one won't compile
// until it is added to Shown.
std::string debug_text(const FieldValue& value) {
    using text_format::quoted;
    struct Shown {
        std::string operator()(const Text& v) const { return "Text { value: " + quoted(v.value) + " }"; }
        std::string operator()(const Checked& v) const {
            return std::string("Checked { on: ") + (v.on ? "true" : "false") + " }";
        }
        std::string operator()(const Option& v) const { return "Option { name: " + quoted(v.name) + " }"; }
        std::string operator()(const Options& v) const {
            std::string list;
            for (const auto& name : v.names) list += (list.empty() ? "" : ", ") + quoted(name);
            return "Options { names: [" + list + "] }";
        }
    };
    return std::visit(Shown{}, value);
}

}  // namespace tavocore::forms
