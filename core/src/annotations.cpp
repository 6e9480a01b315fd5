#include "annotations.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <unistd.h>

#include <qpdf/QUtil.hh>

#include "lib/text_format.hpp"

namespace tavocore::annotations {

namespace {

std::string hex(unsigned __int128 value) {
    static constexpr char digits[] = "0123456789abcdef";
    if (value == 0) return "0";
    std::string out;
    while (value != 0) {
        out.insert(out.begin(), digits[static_cast<int>(value & 0xf)]);
        value >>= 4;
    }
    return out;
}

std::atomic<std::uint64_t> id_counter{0};

std::int64_t seconds_now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : secs;
}

}  // namespace

// ---- Names ----

std::string unique_id() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    unsigned __int128 time = nanos < 0 ? 0 : static_cast<unsigned __int128>(nanos);
    auto counter = id_counter.fetch_add(1, std::memory_order_seq_cst);
    return std::string(own_prefix) + hex(time) + "-" + hex(static_cast<std::uint32_t>(::getpid())) + "-" + hex(counter);
}

bool is_own(std::string_view id) { return id.size() >= own_prefix.size() && id.substr(0, own_prefix.size()) == own_prefix; }

// ---- Primitives ----

std::string n(float value) { return text_format::content_number(static_cast<double>(value), 3); }

std::string rgb(const RgbColor& c) { return n(c.red) + " " + n(c.green) + " " + n(c.blue); }

namespace {
// Reals are written from our own number text, never the object model's formatter.
QPDFObjectHandle real(float value) { return QPDFObjectHandle::newReal(n(value)); }
}  // namespace

QPDFObjectHandle color_array(const RgbColor& c) {
    auto a = QPDFObjectHandle::newArray();
    a.appendItem(real(c.red));
    a.appendItem(real(c.green));
    a.appendItem(real(c.blue));
    return a;
}

QPDFObjectHandle rect_array(const Rect& r) {
    auto a = QPDFObjectHandle::newArray();
    a.appendItem(real(r.x));
    a.appendItem(real(r.y));
    a.appendItem(real(r.x + r.width));
    a.appendItem(real(r.y + r.height));
    return a;
}

std::string rect_ops(const Rect& r) { return n(r.x) + " " + n(r.y) + " " + n(r.width) + " " + n(r.height); }

namespace {
constexpr float kappa = 0.5522848f;

std::string pt(float x, float y) { return n(x) + " " + n(y) + " "; }
}  // namespace

std::string ellipse_ops(const Rect& r) {
    float rx = 0.5f * r.width, ry = 0.5f * r.height;
    float cx = r.x + rx, cy = r.y + ry;
    float right = cx + rx, left = cx - rx, top = cy + ry, bottom = cy - ry;
    std::string s;
    s += pt(right, cy) + "m\n";
    s += pt(right, cy + kappa * ry) + pt(cx + kappa * rx, top) + pt(cx, top) + "c\n";
    s += pt(cx - kappa * rx, top) + pt(left, cy + kappa * ry) + pt(left, cy) + "c\n";
    s += pt(left, cy - kappa * ry) + pt(cx - kappa * rx, bottom) + pt(cx, bottom) + "c\n";
    s += pt(cx + kappa * rx, bottom) + pt(right, cy - kappa * ry) + pt(right, cy) + "c\n";
    s += "h\n";
    return s;
}

std::string rounded_rect_ops(const Rect& r, float radius) {
    float x = r.x, y = r.y, R = r.x + r.width, T = r.y + r.height, k = kappa * radius;
    std::string s;
    s += pt(x + radius, y) + "m ";
    s += pt(R - radius, y) + "l ";
    s += pt(R - radius + k, y) + pt(R, y + radius - k) + pt(R, y + radius) + "c ";
    s += pt(R, T - radius) + "l ";
    s += pt(R, T - radius + k) + pt(R - radius + k, T) + pt(R - radius, T) + "c ";
    s += pt(x + radius, T) + "l ";
    s += pt(x + radius - k, T) + pt(x, T - radius + k) + pt(x, T - radius) + "c ";
    s += pt(x, y + radius) + "l ";
    s += pt(x, y + radius - k) + pt(x + radius - k, y) + pt(x + radius, y) + "c h\n";
    return s;
}

QPDFObjectHandle text_string(std::string_view utf8) {
    bool ascii = true;
    for (unsigned char c : utf8)
        if (c >= 0x80) ascii = false;
    if (ascii) return QPDFObjectHandle::newString(std::string(utf8));
    // newUnicodeString would choose PDFDocEncoding where it can; the format asks
    // for UTF-16BE whenever the text is not plain ASCII.
    return QPDFObjectHandle::newString(QUtil::utf8_to_utf16(std::string(utf8)));
}

std::string pdf_date_now() {
    std::time_t t = static_cast<std::time_t>(seconds_now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "D:%04d%02d%02d%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

Appearance faded(const std::string& content, QPDFObjectHandle image, float opacity) {
    auto resources = QPDFObjectHandle::newDictionary();
    auto xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im0", image);
    resources.replaceKey("/XObject", xobjects);
    if (opacity >= 1) return {content, resources};
    auto fade = QPDFObjectHandle::newDictionary();
    fade.replaceKey("/Type", QPDFObjectHandle::newName("/ExtGState"));
    fade.replaceKey("/ca", real(opacity));
    fade.replaceKey("/CA", real(opacity));
    auto states = QPDFObjectHandle::newDictionary();
    states.replaceKey("/Fade", fade);
    resources.replaceKey("/ExtGState", states);
    return {"/Fade gs\n" + content, resources};
}

std::string picture_content(const Rect& r) {
    return "q " + n(r.width) + " 0 0 " + n(r.height) + " " + n(r.x) + " " + n(r.y) + " cm /Im0 Do Q\n";
}

CoreError object_model_error(const std::exception& e) { return CoreError::pdf(std::string("object model: ") + e.what()); }

CoreError invalid(std::string message) { return CoreError::invalid_input(std::move(message)); }

QPDFObjGen page_id(QPDF& pdf, std::uint32_t page_index) {
    std::vector<QPDFObjectHandle> pages;
    try {
        pages = pdf.getAllPages();
    } catch (const std::exception& e) {
        throw object_model_error(e);
    }
    if (page_index >= pages.size())
        throw invalid("page " + std::to_string(static_cast<std::uint64_t>(page_index) + 1) + " out of range");
    return pages[page_index].getObjGen();
}

}  // namespace tavocore::annotations
