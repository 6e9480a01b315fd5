/*
 * Lays out text and pictures for placement in a PDF: it wraps text with per-character widths,
 * writes the content stream and font resources for a text box, and turns PNG data into image
 * objects. Measuring and drawing share the same wrapping, the same width lookups and the same
 * padding of 2 points a side, so a box sized by the measuring function holds the lines the drawing
 * function writes. Widths are in thousandths of the font size throughout and become points when
 * multiplied by size / 1000. A change to how a character is drawn must therefore be matched in its
 * width, and the reverse.
 */
#include "fill_sign.hpp"

#include <png.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

#include "export.hpp"
#include "lib/core_error.hpp"
#include "lib/standard_font_metrics.hpp"
#include "lib/text_format.hpp"

namespace tavocore::fill_sign {
namespace {

using text_format::content_number;

// Code page 1252's characters at 0x80 to 0x9F.
constexpr std::array<std::pair<char32_t, std::uint8_t>, 27> kWinAnsiHigh{{
    {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
    {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
    {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
    {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
    {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
}};

// U+00A0 is absent because the encoding has its own byte for it, and the zero-width U+200B because
// it must not turn into a visible space.
bool typographic_space(char32_t c) { return (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F; }

// The byte a WinAnsi literal draws for the character: typographic spaces as a
// space, characters outside the encoding as "?".
std::uint8_t drawn_code(char32_t c) {
    // Widths looked up through this byte match what winansi_literal writes, as both use the same
    // substitutions.
    if (auto code = winansi_code(c)) return *code;
    return typographic_space(c) ? ' ' : '?';
}

// The table is indexed by WinAnsi byte, not by code point, so callers convert with drawn_code
// first.
const std::uint16_t* face_widths(TextFont font) {
    using standard_font_metrics::Face;
    switch (font) {
        case TextFont::times: return standard_font_metrics::widths[static_cast<int>(Face::times_roman)];
        case TextFont::courier: return standard_font_metrics::widths[static_cast<int>(Face::courier)];
        case TextFont::helvetica: break;
    }
    return standard_font_metrics::widths[static_cast<int>(Face::helvetica)];
}

// `resource` is the key in the /Font dictionary that the Tf operator refers to, `base_font` the
// /BaseFont value. They can differ, as in Cour and Courier.
struct StandardFont {
    const char* resource;
    const char* base_font;
};

// Each resource name here must also be accepted by text_font_from_resource, or a font written
// under it could not be recognised again.
StandardFont standard_font(TextFont font) {
    switch (font) {
        case TextFont::times: return {"Times-Roman", "Times-Roman"};
        case TextFont::courier: return {"Cour", "Courier"};
        case TextFont::helvetica: break;
    }
    return {"Helv", "Helvetica"};
}

// Decides what counts as trailing blank width, not where a line may break; that is left to ICU,
// which does not break after U+00A0 just because it is listed here.
bool is_space(char32_t c) { return c == ' ' || c == '\t' || c == 0x00A0 || typographic_space(c) || c == 0x3000; }

// Trailing spaces count. Widths adding up to 2500 at size 12 give 30 points.
float line_width(std::u32string_view line, const std::function<float(char32_t)>& widths, float font_size) {
    float sum = 0;
    for (char32_t c : line) sum += widths(c);
    return sum * font_size / 1000.0f;
}

// The result is a view into the argument, so it must be copied before the underlying string
// changes.
std::u32string_view without_trailing_spaces(std::u32string_view s) {
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Break opportunities of one paragraph (UAX #14), as segments that each end at one.
std::vector<std::u32string> line_segments(std::u32string_view paragraph) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(paragraph.data()),
                                                         static_cast<int32_t>(paragraph.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
    std::vector<std::u32string> out;
    // Without a break iterator the paragraph is one segment, which wrap_paragraph can still split
    // between characters.
    if (U_FAILURE(status) || !it) {
        out.emplace_back(paragraph);
        return out;
    }
    it->setText(u);
    int32_t start = it->first();
    std::size_t cp_start = 0;
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        // ICU counts UTF-16 units while the paragraph is indexed by code point. U+1F600 spans two
        // units but advances cp_start by one; using the ICU offsets directly would shift all later
        // segments.
        std::size_t count = static_cast<std::size_t>(u.countChar32(start, end - start));
        out.emplace_back(paragraph.substr(cp_start, count));
        cp_start += count;
    }
    if (cp_start < paragraph.size()) out.emplace_back(paragraph.substr(cp_start));
    return out;
}

// Greedy filling with running widths, so long texts cost linear time.
void wrap_paragraph(std::u32string_view paragraph, const std::function<float(char32_t)>& widths, float font_size,
                    float wrap_width, std::vector<std::u32string>& lines) {
    // A hair of slack so a box made as wide as a measured line wraps it the same way.
    const double limit = (static_cast<double>(wrap_width) + 0.01) * 1000.0 / font_size;
    // The line being filled. Its width is compared with `limit` in thousandths of the size: a wrap
    // width of 100 at size 10 gives 10001.
    struct Line {
        std::u32string text;
        double width = 0;     // thousandths of the size, trailing spaces included
        double trailing = 0;  // of which trailing spaces
        double visible() const { return width - trailing; }
    } line;
    // A visible character resets `trailing`, because the spaces before it are now inside the line
    // and take up room.
    auto append = [&](char32_t c) {
        const double w = widths(c);
        line.text += c;
        line.width += w;
        line.trailing = is_space(c) ? line.trailing + w : 0;
    };
    // Spaces at a soft break are dropped so that they don't widen the line. The text is copied
    // into `lines` before the line is reset.
    auto finish_soft = [&] {
        lines.emplace_back(without_trailing_spaces(line.text));
        line = {};
    };
    for (const auto& segment : line_segments(paragraph)) {
        // `visible` is the width up to the last character that is not a space. For "ab " with
        // widths 556, 556 and 278 it is 1112 while `total` ends at 1390, so a space hanging over
        // the edge does not push its word to the next line.
        double visible = 0, total = 0;
        for (char32_t c : segment) {
            total += widths(c);
            if (!is_space(c)) visible = total;
        }
        // A segment of nothing but spaces stays on the current line however far it reaches, so no
        // line starts with the blanks left over from the one before.
        if (visible == 0 || line.width + visible <= limit) {
            for (char32_t c : segment) append(c);
            continue;
        }
        // A line with no visible width is not finished here; otherwise leading spaces would
        // produce an empty line above the word.
        if (line.visible() > 0) finish_soft();
        if (visible <= limit) {
            for (char32_t c : segment) append(c);
            continue;
        }
        // A word wider than the box: break it between characters.
        for (char32_t c : segment) {
            // The visible-width test lets a line take its first character even when that alone is
            // too wide, so a very narrow box yields one character a line and no empty lines. With
            // a limit of 1000 and characters of 556, the second would reach 1112 and starts a new
            // line.
            if (!is_space(c) && line.visible() > 0 && line.width + widths(c) > limit) finish_soft();
            append(c);
        }
    }
    // The last line keeps its trailing spaces, unlike the softly broken ones, and whatever remains
    // of a split word ends up here too.
    lines.push_back(std::move(line.text));
}

QPDFObjectHandle name(const std::string& n) { return QPDFObjectHandle::newName("/" + n); }

// compressBound gives the worst-case size, and compress2 overwrites `bound` with the real one.
// Without the resize the stream would carry unused bytes at its end.
Bytes deflate(const std::uint8_t* data, std::size_t size) {
    uLongf bound = compressBound(static_cast<uLong>(size));
    Bytes out(bound);
    if (compress2(out.data(), &bound, data, static_cast<uLong>(size), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw CoreError::pdf("zlib: compression failed");
    out.resize(bound);
    return out;
}

}  // namespace

// 0x20 to 0x7E and 0xA0 to 0xFF equal their code points; the table covers the rest, such as U+20AC
// at 0x80. Control characters, tab and line breaks among them, have no code.
std::optional<std::uint8_t> winansi_code(char32_t c) {
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<std::uint8_t>(c);
    for (auto [u, code] : kWinAnsiHigh)
        if (u == c) return code;
    return std::nullopt;
}

// Accepts both the short resource names and the full font names, with or without leading slashes.
// Other names, including the embedded font's TavoUni, give none.
std::optional<TextFont> text_font_from_resource(std::string_view name) {
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    if (name == "Helv" || name == "Helvetica") return TextFont::helvetica;
    if (name == "TiRo" || name == "Times-Roman") return TextFont::times;
    if (name == "Cour" || name == "Courier") return TextFont::courier;
    return std::nullopt;
}

std::string_view resource_name(TextFont font) { return standard_font(font).resource; }

// Text boxes draw a tab as a space, so it is measured as one; drawn_code alone would give it the
// width of "?".
float standard_width(TextFont font, char32_t c) {
    if (c == '\t') c = ' ';
    return face_widths(font)[drawn_code(c)];
}

float helvetica_bold_width(char32_t c) {
    return standard_font_metrics::widths[static_cast<int>(standard_font_metrics::Face::helvetica_bold)]
                                        [drawn_code(c)];
}

// Unlike standard_width, this reads the table for printable ASCII alone and uses fixed values
// beyond it. An em dash gives 1000 in regular but 556 in bold.
std::uint32_t helvetica_units(char32_t c, bool bold) {
    using standard_font_metrics::Face;
    if (c >= 0x20 && c <= 0x7E)
        return standard_font_metrics::widths[static_cast<int>(bold ? Face::helvetica_bold : Face::helvetica)][c];
    if (bold) return 556;
    switch (c) {
        case 0x2014: case 0x2026: case 0x2030: return 1000;
        case 0x2018: case 0x2019: case 0x201A: return 222;
        case 0x201C: case 0x201D: case 0x201E: return 333;
        case 0x2022: return 350;
        default: return 556;
    }
}

// No widths or font file are included, as the viewer supplies the metrics of the standard fonts.
// The encoding entry is what makes the bytes from winansi_literal select the intended characters.
QPDFObjectHandle standard_font_dictionary(std::string_view base_font) {
    auto dict = QPDFObjectHandle::newDictionary();
    dict.replaceKey("/Type", name("Font"));
    dict.replaceKey("/Subtype", name("Type1"));
    dict.replaceKey("/BaseFont", name(std::string(base_font)));
    dict.replaceKey("/Encoding", name("WinAnsiEncoding"));
    return dict;
}

// Malformed UTF-8 becomes U+FFFD, which the standard fonts then draw as "?". The buffer has no
// room for a terminator, which ICU reports as a warning and not as a failure.
std::u32string to_u32(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::u32string out(static_cast<std::size_t>(u.countChar32()), U'\0');
    UErrorCode status = U_ZERO_ERROR;
    u.toUTF32(reinterpret_cast<UChar32*>(out.data()), static_cast<int32_t>(out.size()), status);
    return out;
}

std::string to_utf8(std::u32string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()), static_cast<int32_t>(text.size()))
        .toUTF8String(out);
    return out;
}

// Returns the inside of a PDF string; the caller adds the parentheses. Tabs come out as "?", so
// they have to be replaced beforehand.
std::string winansi_literal(std::string_view text) {
    std::string out;
    for (char32_t c : to_u32(text)) {
        if (c >= 0x20 && c <= 0x7E) {
            // An unescaped parenthesis or backslash could end the string early or change the
            // characters after it.
            if (c == '(' || c == ')' || c == '\\') out += '\\';
            out += static_cast<char>(c);
        } else if (typographic_space(c)) {
            out += ' ';
        } else if (auto code = winansi_code(c)) {
            char buf[8];
            // Three octal digits are always written, so a digit that follows in the text is not
            // read as part of the escape: U+00E9 becomes \351.
            std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned>(*code));
            out += buf;
        } else {
            out += '?';
        }
    }
    return out;
}

// Splits at hard line breaks first, then wraps each paragraph. The result has at least one line:
// empty text gives one empty line, and "a\n" gives "a" and an empty line. A wrap width of zero or
// less turns soft wrapping off.
std::vector<std::u32string> wrap(std::u32string_view text, const std::function<float(char32_t)>& widths,
                                 float font_size, float wrap_width) {
    std::vector<std::u32string> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find_first_of(U"\r\n", start);
        std::u32string_view paragraph = text.substr(start, end == std::u32string_view::npos ? end : end - start);
        if (wrap_width > 0 && !paragraph.empty())
            wrap_paragraph(paragraph, widths, font_size, wrap_width, lines);
        else
            lines.emplace_back(paragraph);
        if (end == std::u32string_view::npos) break;
        // A CR LF pair counts as one break; stepping by one would add an empty line between its
        // halves.
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

// The content uses the same coordinates as `rect`, with no shift to an origin. `color` holds the
// operands of the rg operator, so it needs three numbers separated by spaces.
Appearance text_box_appearance(const geometry::Rect& rect, std::string_view text, const std::string& color,
                               float font_size, const FontChoice& font) {
    const auto* embedded = std::get_if<unicode_font::EmbeddedFont>(&font);
    std::function<float(char32_t)> widths;
    std::string resource;
    auto fonts = QPDFObjectHandle::newDictionary();
    if (embedded) {
        widths = [embedded](char32_t c) { return embedded->width(c == '\t' ? U' ' : c); };
        resource = "TavoUni";
        fonts.replaceKey("/TavoUni", embedded->font_object());
    } else {
        TextFont standard = std::get<TextFont>(font);
        widths = [standard](char32_t c) { return standard_width(standard, c); };
        auto [res, base] = standard_font(standard);
        resource = res;
        fonts.replaceKey("/" + resource, standard_font_dictionary(base));
    }
    auto resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Font", fonts);

    const float pad = 2;
    // For a box at y 100 with height 50 and size 10, the leading is 12 and the first baseline is
    // 100 + 50 - 2 - 12 + 2.5 = 138.5.
    const float leading = font_size * 1.2f;
    const auto lines = wrap(to_u32(text), widths, font_size, rect.width - 2 * pad);
    // The first baseline sits a line below the inner top, less room for descenders.
    const float first_baseline = rect.y + rect.height - pad - leading + 0.25f * font_size;

    // The clip cuts off lines that don't fit the box; q and Q keep it, and the colour, from
    // reaching later content.
    std::string out = "q\n" + content_number(rect.x) + " " + content_number(rect.y) + " " +
                      content_number(rect.width) + " " + content_number(rect.height) + " re W n\nBT\n/" + resource +
                      " " + content_number(font_size) + " Tf\n" + color + " rg\n" + content_number(rect.x + pad) +
                      " " + content_number(first_baseline) + " Td\n";
    bool first = true;
    for (const auto& raw : lines) {
        std::u32string line = raw;
        std::replace(line.begin(), line.end(), U'\t', U' ');
        // Td moves relative to the start of the previous line, so x stays 0 and only the leading
        // is given.
        if (!first) out += "0 " + content_number(-leading) + " Td\n";
        first = false;
        if (embedded)
            out += "<" + embedded->hex(line) + "> Tj\n";
        else
            out += "(" + winansi_literal(to_utf8(line)) + ") Tj\n";
    }
    out += "ET\nQ\n";
    return {std::move(out), resources};
}

PageSize measure_text_box(std::string_view text, float wrap_width, const TextBoxStyle& style) {
    std::function<float(char32_t)> widths;
    std::optional<unicode_font::GlyphMap> glyphs;
    // The font file is used just for text that needs it; otherwise, or when measuring yields no
    // glyphs, the standard font's widths apply.
    if (style.font_file && unicode_font::needs_unicode(text))
        glyphs = unicode_font::EmbeddedFont::measure(*style.font_file, text);
    if (glyphs) {
        widths = [&glyphs](char32_t c) {
            auto it = glyphs->find(c == '\t' ? U' ' : c);
            return it == glyphs->end() ? 0.0f : it->second.width;
        };
    } else {
        widths = [font = style.font](char32_t c) { return standard_width(font, c); };
    }
    const auto lines = wrap(to_u32(text), widths, style.font_size, wrap_width);
    float widest = 0;
    for (const auto& line : lines) widest = std::max(widest, line_width(line, widths, style.font_size));
    const float count = static_cast<float>(std::max<std::size_t>(lines.size(), 1));
    return {widest + 4, count * style.font_size * 1.2f + 4};
}

// Returns the object id of the picture, which is added to the document but not yet drawn on a
// page.
QPDFObjGen image_xobject(incremental::Document& doc, ByteSpan png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // Frees libpng's state on each way out, including the exceptions and the 16-bit path, which
    // never finishes this read.
    struct Release {
        png_image* image;
        ~Release() { png_image_free(image); }
    } release{&image};
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        throw CoreError::invalid_input(std::string("not a PNG image: ") + image.message);
    // The product is taken in 64 bits, where two 32-bit sizes cannot overflow, and checked before
    // the pixel buffers are allocated. 5000 × 5000 is just accepted.
    const std::uint64_t w = image.width, h = image.height;
    if (w == 0 || h == 0 || w * h > 25'000'000)
        throw CoreError::invalid_input("a " + std::to_string(w) + " × " + std::to_string(h) +
                                       " picture is too large");
    std::vector<std::uint8_t> rgba;
    if ((image.format & PNG_FORMAT_FLAG_LINEAR) != 0) {
        // 16-bit samples: the simplified reader would take them as linear light.
        rgba = export_::decode_png(png, 25'000'000).rgba;
    } else {
        // Set between the two read calls, this makes libpng convert palette and grey images to
        // four 8-bit channels; PNG_IMAGE_SIZE depends on it as well.
        image.format = PNG_FORMAT_RGBA;
        rgba.resize(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
            throw CoreError::invalid_input(std::string("not a PNG image: ") + image.message);
    }
    // The loop below indexes four bytes for each pixel, so the buffer from either decoder must
    // have exactly this size.
    if (rgba.size() != w * h * 4) throw CoreError::invalid_input("not a PNG image: unexpected size");

    const std::size_t pixels = static_cast<std::size_t>(w * h);
    std::vector<std::uint8_t> rgb(pixels * 3), alpha(pixels);
    bool translucent = false;
    for (std::size_t i = 0; i < pixels; ++i) {
        std::copy_n(&rgba[i * 4], 3, &rgb[i * 3]);
        alpha[i] = rgba[i * 4 + 3];
        // A single pixel below 255 is enough to need a mask; fully opaque pictures go without the
        // second stream.
        translucent |= alpha[i] != 255;
    }

    QPDF& pdf = doc.pdf();
    // Samples must be tightly packed, three bytes a pixel for DeviceRGB and one for DeviceGray.
    // They are compressed here, and the filter name tells readers so.
    auto image_stream = [&](const std::vector<std::uint8_t>& samples, const char* space) {
        auto stream = incremental::new_stream(pdf);
        Bytes packed = deflate(samples.data(), samples.size());
        stream.replaceStreamData(std::string(packed.begin(), packed.end()), name("FlateDecode"),
                                 QPDFObjectHandle::newNull());
        auto dict = stream.getDict();
        dict.replaceKey("/Type", name("XObject"));
        dict.replaceKey("/Subtype", name("Image"));
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(static_cast<long long>(w)));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(static_cast<long long>(h)));
        dict.replaceKey("/ColorSpace", name(space));
        dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
        return stream;
    };
    auto picture = image_stream(rgb, "DeviceRGB");
    // DeviceRGB has no alpha channel, so transparency goes into a grey image of the same size,
    // where 0 hides a pixel and 255 shows it fully.
    if (translucent) picture.getDict().replaceKey("/SMask", image_stream(alpha, "DeviceGray"));
    return picture.getObjGen();
}

}  // namespace tavocore::fill_sign
