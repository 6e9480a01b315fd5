#include "compose.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <sys/stat.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>

#include "cleanup.hpp"
#include "incremental.hpp"
#include "lib/text_format.hpp"
#include "loading.hpp"
#include "raster.hpp"

namespace tavocore::compose {

// --- Opening the sources -----------------------------------------------------------

// A source read as every other call reads it: the same pages documentInfo counts, a
// damaged tree repaired the same way. Not kept: a long list of sources would push
// the documents open elsewhere out of the kept ones.
struct OpenedSources::Opened {
    Opened(const library::PdfiumAccess& access, Bytes file)
        : bytes(std::move(file)), document(loading::open_unkept(access, bytes)) {}
    Bytes bytes;  // declared first: the document reads them
    loading::OwnDocument document;
    FPDF_DOCUMENT get() const { return document.get(); }
    // The bytes PDFium reads, for the object model to read the same pages from.
    ByteSpan read() const {
        const auto& repaired = document.repaired();
        return repaired ? ByteSpan(*repaired) : ByteSpan(bytes);
    }
};

OpenedSources::OpenedSources() = default;
OpenedSources::OpenedSources(OpenedSources&&) noexcept = default;
OpenedSources::~OpenedSources() = default;

FPDF_DOCUMENT OpenedSources::document(const std::string& path) const {
    const auto found = opened_.find(path);
    return found == opened_.end() ? nullptr : found->second->get();
}

ByteSpan OpenedSources::bytes(const std::string& path) const {
    const auto found = opened_.find(path);
    return found == opened_.end() ? ByteSpan() : found->second->read();
}

namespace {

// The file opened as the other calls open it; the failure's description otherwise.
std::unique_ptr<OpenedSources::Opened> open_file(const library::PdfiumAccess& access, const std::string& path,
                                                 std::string* failure) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        *failure = std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        *failure = "not a file";
        return nullptr;
    }
    try {
        return std::make_unique<OpenedSources::Opened>(access, loading::read_file(path));
    } catch (const CoreError& error) {
        *failure = error.message();
        return nullptr;
    }
}

}  // namespace

OpenedSources open_sources(const library::PdfiumAccess& access, const std::vector<ComposeSource>& sources) {
    OpenedSources out;
    for (const ComposeSource& source : sources) {
        if (out.opened_.count(source.path)) continue;
        std::string failure;
        auto opened = open_file(access, source.path, &failure);
        if (!opened) throw CoreError::pdf("couldn't open " + source.path + ": " + failure);
        out.opened_.emplace(source.path, std::move(opened));
    }
    return out;
}

namespace {

// --- Pages as they are shown ---------------------------------------------------------

// A copy of one source page in a scratch document of its own.
struct PageCopy {
    library::Document document;
    library::Page page;
};

library::Page reloaded(const library::Pdfium& api, PageCopy& copy) {
    copy.page.reset();
    library::Page page = library::load_page(api, copy.document.get(), 0);
    if (!page) throw CoreError::from(library::last_error(api));
    return page;
}

// The page's /Rotate as quarter turns clockwise.
int quarter_turns(const library::Pdfium& api, FPDF_PAGE page) {
    const int r = api.FPDFPage_GetRotation(page);
    return r >= 0 && r <= 3 ? r : 0;
}

void transform_content(const library::Pdfium& api, FPDF_PAGE page, FS_MATRIX matrix) {
    // The clip is so large that nothing is cut.
    FS_RECTF clip{-2000000000.0f, 2000000000.0f, 2000000000.0f, -2000000000.0f};
    // PDFium refuses a page whose /Contents is missing or unreadable; such a page
    // draws nothing, so there is nothing to move.
    if (!api.FPDFPage_TransFormWithClip(page, &matrix, &clip) && api.FPDFPage_CountObjects(page) > 0)
        throw CoreError::pdf("couldn't transform the page's content");
}

// Turns the page's content the way /Rotate shows it and clears /Rotate, keeping the
// lower-left corner of the MediaBox in place; crops then read as the page is seen.
void make_upright(const library::Pdfium& api, FPDF_PAGE page, int turns) {
    const Rect m = geometry::media_box(api, page);
    float cl = 0, cb = 0, cr = 0, ct = 0;
    Rect crop = m;
    if (api.FPDFPage_GetCropBox(page, &cl, &cb, &cr, &ct))
        crop = {std::min(cl, cr), std::min(cb, ct), std::fabs(cr - cl), std::fabs(ct - cb)};
    const float x = m.x, y = m.y, w = m.width, h = m.height;
    FS_MATRIX t{};
    switch (turns) {
        case 1: t = {0, -1, 1, 0, x - y, x + y + w}; break;
        case 2: t = {-1, 0, 0, -1, 2 * x + w, 2 * y + h}; break;
        default: t = {0, 1, -1, 0, x + y + h, y - x}; break;
    }
    transform_content(api, page, t);
    auto apply = [&](float px, float py) {
        return std::pair{t.a * px + t.c * py + t.e, t.b * px + t.d * py + t.f};
    };
    const auto [ax, ay] = apply(crop.x, crop.y);
    const auto [bx, by] = apply(crop.x + crop.width, crop.y + crop.height);
    const bool swap = turns % 2 == 1;
    api.FPDFPage_SetMediaBox(page, x, y, x + (swap ? h : w), y + (swap ? w : h));
    api.FPDFPage_SetCropBox(page, std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by));
    api.FPDFPage_SetRotation(page, 0);
}

// The source page copied alone into a scratch document, its annotations and fields
// drawn into its content as for printing, and turned upright.
PageCopy shown_copy(const library::Pdfium& api, FPDF_DOCUMENT source, std::uint32_t page_index) {
    PageCopy copy{library::new_document(api), {}};
    int index = static_cast<int>(std::min<std::uint32_t>(page_index, std::numeric_limits<int>::max()));
    if (page_index > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
        !api.FPDF_ImportPagesByIndex(copy.document.get(), source, &index, 1, 0))
        throw CoreError::pdf("couldn't copy page " + std::to_string(std::uint64_t{page_index} + 1) +
                             " of a source");
    copy.page = reloaded(api, copy);
    const int flattened = api.FPDFPage_Flatten(copy.page.get(), FLAT_PRINT);
    if (flattened == FLATTEN_FAIL) throw CoreError::pdf("couldn't flatten a source page");
    // Flattening rewrites the page's dictionary, not the loaded page.
    if (flattened == FLATTEN_SUCCESS) copy.page = reloaded(api, copy);
    if (const int turns = quarter_turns(api, copy.page.get())) {
        make_upright(api, copy.page.get(), turns);
        copy.page = reloaded(api, copy);
    }
    return copy;
}

// --- Layout ----------------------------------------------------------------------

bool finite(float v) { return std::isfinite(v); }

bool has_area(const Rect& r) {
    return r.width > 0 && r.height > 0 && finite(r.x) && finite(r.y) && finite(r.width) && finite(r.height);
}

CoreError no_room(const char* what) { return CoreError::layout_failed(std::string(what) + " leave no room on the page"); }

std::vector<std::vector<Placement>> one_sheet() { return std::vector<std::vector<Placement>>(1); }

// One row of the packed layout.
struct PackedRow {
    std::vector<std::size_t> items;
    float width = 0;
    float height = 0;
};

std::optional<std::vector<PackedRow>> pack(const std::vector<PageSize>& items, float s, float usable, float gap) {
    std::vector<PackedRow> rows(1);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const float pw = s * items[i].width;
        const float ph = s * items[i].height;
        if (pw > usable) return std::nullopt;
        PackedRow& last = rows.back();
        const float end = last.items.empty() ? pw : last.width + gap + pw;
        if (end <= usable) {
            last.items.push_back(i);
            last.width = end;
            last.height = std::max(last.height, ph);
        } else {
            rows.push_back({{i}, pw, ph});
        }
    }
    return rows;
}

bool fits(const std::optional<std::vector<PackedRow>>& rows, float room, float gap) {
    if (!rows) return false;
    float total = 0;
    for (const PackedRow& row : *rows) total += row.height;
    return total + static_cast<float>(rows->size() - 1) * gap <= room;
}

}  // namespace

Sheets layout_stacked(const std::vector<PageSize>& items, const ComposeOptions& o) {
    const float W = o.page_width, H = o.page_height, m = o.margin, g = o.gap;
    const float usable = W - 2 * m;
    const float available = (H - 2 * m) - static_cast<float>(items.size() - 1) * g;
    if (!finite(W) || !finite(H) || !finite(m) || !finite(g) || !(usable > 0) || !(available > 0))
        throw no_room("margins and gaps");
    std::vector<float> scale(items.size());
    float total = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        scale[i] = usable / std::max(items[i].width, 1.0f);
        if (!o.allow_enlarge) scale[i] = std::min(scale[i], 1.0f);
        total += scale[i] * items[i].height;
    }
    if (total > available)
        for (float& s : scale) s *= available / total;
    Sheets sheets = one_sheet();
    float top = H - m;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const float w = scale[i] * items[i].width;
        const float h = scale[i] * items[i].height;
        sheets[0].push_back({{m + (usable - w) / 2, top - h, w, h}, i});
        top -= h + g;
    }
    return sheets;
}

Sheets layout_grid(const std::vector<PageSize>& items, const ComposeOptions& o) {
    const Grid grid = std::get<Grid>(o.layout);
    if (grid.columns == 0 || grid.rows == 0)
        throw CoreError::invalid_input("grid needs at least 1 column and 1 row");
    const float W = o.page_width, H = o.page_height, m = o.margin, g = o.gap;
    const auto columns = static_cast<float>(grid.columns);
    const auto rows = static_cast<float>(grid.rows);
    const float cw = (W - 2 * m - (columns - 1) * g) / columns;
    const float ch = (H - 2 * m - (rows - 1) * g) / rows;
    if (!finite(W) || !finite(H) || !finite(m) || !finite(g) || !(cw > 0) || !(ch > 0))
        throw no_room("margins and gaps");
    // Multiplied in 64 bits: a product past 32 bits would wrap, down to 0.
    const std::uint64_t per_sheet = std::uint64_t{grid.columns} * grid.rows;
    Sheets sheets;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::uint64_t j = i % per_sheet;
        if (j == 0) sheets.emplace_back();
        const auto col = static_cast<float>(j % grid.columns);
        const auto row = static_cast<float>(j / grid.columns);
        const float w = items[i].width, h = items[i].height;
        float s = std::min(cw / w, ch / h);
        if (!o.allow_enlarge) s = std::min(s, 1.0f);
        const float x = m + col * (g + cw) + (cw - s * w) / 2;
        const float y = (H - m) - row * (g + ch) - ch + (ch - s * h) / 2;
        sheets.back().push_back({{x, y, s * w, s * h}, i});
    }
    return sheets;
}

Sheets layout_packed(const std::vector<PageSize>& items, const ComposeOptions& o) {
    const float W = o.page_width, H = o.page_height, m = o.margin, g = o.gap;
    const float usable = W - 2 * m;
    const float room = H - 2 * m;
    if (!finite(W) || !finite(H) || !finite(m) || !finite(g) || !(usable > 0) || !(room > 0))
        throw no_room("margins");
    const float smallest = 0.02f;
    const float largest = o.allow_enlarge ? 4.0f : 1.0f;
    if (!fits(pack(items, smallest, usable, g), room, g))
        throw CoreError::layout_failed("too many items to fit on one page");
    float s = largest;
    if (!fits(pack(items, largest, usable, g), room, g)) {
        float lo = smallest, hi = largest;
        for (int i = 0; i < 40; ++i) {
            const float mid = (lo + hi) / 2;
            if (fits(pack(items, mid, usable, g), room, g))
                lo = mid;
            else
                hi = mid;
        }
        s = lo;
    }
    const auto rows = pack(items, s, usable, g);
    if (!rows || rows->empty()) throw CoreError::layout_failed("packing failed");
    Sheets sheets = one_sheet();
    float top = H - m;
    for (const PackedRow& row : *rows) {
        float x = m + (usable - row.width) / 2;
        for (const std::size_t i : row.items) {
            const float w = s * items[i].width, h = s * items[i].height;
            sheets[0].push_back({{x, top - h, w, h}, i});
            x += w + g;
        }
        top -= row.height + g;
    }
    return sheets;
}

// --- Automatic crop ----------------------------------------------------------------

namespace {

// 37.5 pixels per inch of a side in points, at least 8; at most the pixels of a
// 200-inch side, the largest page PDF allows, so a malformed box can't ask for more.
std::uint32_t thumbnail_side(float points) {
    const float pixels = std::round(points / 72.0f * 37.5f);
    if (!(pixels >= 8.0f)) return 8;
    return static_cast<std::uint32_t>(std::min(pixels, 7500.0f));
}

Rect to_points(const cleanup::PixelBox& b, std::uint32_t w, std::uint32_t h, const Rect& vb) {
    const float sx = vb.width / static_cast<float>(w);
    const float sy = vb.height / static_cast<float>(h);
    return {vb.x + static_cast<float>(b.x0) * sx, vb.y + static_cast<float>(h - b.y1) * sy,
            static_cast<float>(b.x1 - b.x0) * sx, static_cast<float>(b.y1 - b.y0) * sy};
}

std::optional<cleanup::PaperBox> found_paper(const cleanup::Grey& thumbnail) {
    auto box = cleanup::paper_box(thumbnail, 11);
    if (box && box->any_edge()) return box;
    return std::nullopt;
}

// Whether one picture of the page covers most of its visible area.
bool is_scan(const library::Pdfium& api, FPDF_PAGE page, float area) {
    const int count = api.FPDFPage_CountObjects(page);
    for (int i = 0; i < count; ++i) {
        FPDF_PAGEOBJECT object = api.FPDFPage_GetObject(page, i);
        if (!object || api.FPDFPageObj_GetType(object) != FPDF_PAGEOBJ_IMAGE) continue;
        float l = 0, b = 0, r = 0, t = 0;
        if (!api.FPDFPageObj_GetBounds(object, &l, &b, &r, &t)) continue;
        if ((r - l) * (t - b) >= 0.8f * area) return true;
    }
    return false;
}

// The part of G under a thumbnail box, in whole pixels inside G.
cleanup::Grey under(const cleanup::Grey& g, const cleanup::PixelBox& box, std::uint32_t tw, std::uint32_t th) {
    const float fx = static_cast<float>(g.width) / static_cast<float>(tw);
    const float fy = static_cast<float>(g.height) / static_cast<float>(th);
    auto scaled = [](std::uint32_t v, float f) { return static_cast<std::uint32_t>(static_cast<float>(v) * f); };
    const std::uint32_t x0 = std::min(scaled(box.x0, fx), g.width - 1);
    const std::uint32_t y0 = std::min(scaled(box.y0, fy), g.height - 1);
    const std::uint32_t x1 = scaled(box.x1, fx), y1 = scaled(box.y1, fy);
    const std::uint32_t w = std::clamp<std::uint32_t>(x1 > x0 ? x1 - x0 : 0, 1, g.width - x0);
    const std::uint32_t h = std::clamp<std::uint32_t>(y1 > y0 ? y1 - y0 : 0, 1, g.height - y0);
    return raster::part(g, x0, y0, w, h);
}

}  // namespace

std::optional<Taken> auto_crop(const library::Pdfium& api, FPDF_PAGE page, float edge_trim, float trim) {
    const Rect vb = geometry::visible_box(api, page);
    const bool scan = is_scan(api, page, vb.width * vb.height);
    const cleanup::Grey g = raster::grey(geometry::render_rgba(api, page, 1000.0f, 2.0f));
    const std::uint32_t tw = thumbnail_side(vb.width), th = thumbnail_side(vb.height);
    const cleanup::Grey t = raster::resized(g, tw, th);

    if (!scan) {
        const auto dark = static_cast<std::size_t>(
            std::count_if(t.pixels.begin(), t.pixels.end(), [](std::uint8_t v) { return v < 200; }));
        const float pixels = static_cast<float>(std::max<std::uint64_t>(1, std::uint64_t{tw} * th));
        if (static_cast<float>(dark) / pixels < 0.004f) return std::nullopt;
    }
    const auto paper = found_paper(t);
    if (!scan) {
        if (paper) return Taken{to_points(paper->box, tw, th, vb), 0};
        return Taken{geometry::content_bounds_trimmed(api, page, edge_trim), 0};
    }

    const float angle = cleanup::straightening(paper ? under(g, paper->box, tw, th) : g);
    if (angle == 0) {
        if (paper) return Taken{to_points(paper->box, tw, th, vb), 0};
        return Taken{geometry::content_bounds_trimmed(api, page, edge_trim), 0};
    }
    const cleanup::Grey turned = cleanup::rotate(g, angle, cleanup::border_tone(g));
    if (const auto turned_paper = found_paper(raster::resized(turned, tw, th)))
        return Taken{to_points(turned_paper->box, tw, th, vb), angle};

    const auto mx = static_cast<std::uint32_t>(trim * static_cast<float>(turned.width));
    const auto my = static_cast<std::uint32_t>(trim * static_cast<float>(turned.height));
    const std::uint32_t iw = turned.width > 2 * mx ? turned.width - 2 * mx : 0;
    const std::uint32_t ih = turned.height > 2 * my ? turned.height - 2 * my : 0;
    const auto ink = iw && ih ? cleanup::ink_box(raster::part(turned, mx, my, iw, ih)) : std::nullopt;
    if (!ink) return Taken{vb, angle};
    const float sx = vb.width / static_cast<float>(turned.width);
    const float sy = vb.height / static_cast<float>(turned.height);
    const float x = vb.x + sx * static_cast<float>(mx + ink->x0) - 4;
    const float y = vb.y + sy * static_cast<float>(turned.height - (my + ink->y1)) - 4;
    const float right = x + sx * static_cast<float>(ink->x1 - ink->x0) + 8;
    const float top = y + sy * static_cast<float>(ink->y1 - ink->y0) + 8;
    const float cx = std::max(x, vb.x), cy = std::max(y, vb.y);
    const float cr = std::min(right, vb.x + vb.width), ct = std::min(top, vb.y + vb.height);
    return Taken{{cx, cy, std::max(cr - cx, 0.0f), std::max(ct - cy, 0.0f)}, angle};
}

// --- The layout stage ----------------------------------------------------------------

std::vector<ComposedPage> compose_layout(const std::vector<ComposeSource>& sources, const ComposeOptions& options) {
    auto access = library::pdfium();
    const library::Pdfium& api = *access;
    const OpenedSources opened = open_sources(access, sources);
    // A NaN trim counts as none.
    const float trim = std::isnan(options.edge_trim) ? 0.0f : std::clamp(options.edge_trim, 0.0f, 0.2f);

    std::vector<std::pair<std::uint32_t, Taken>> taken;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // Measuring a long list takes minutes: the page drawing the user waits for goes
        // between two pages instead of after the last.
        if (i > 0) access.yield();
        const ComposeSource& source = sources[i];
        FPDF_DOCUMENT doc = opened.document(source.path);
        const bool exists = source.page_index < static_cast<std::uint32_t>(api.FPDF_GetPageCount(doc));
        library::Page page = exists ? library::load_page(api, doc, static_cast<int>(source.page_index))
                                    : library::Page(nullptr, {&api});
        if (!page)
            throw CoreError::invalid_input(source.path + " has no page " + std::to_string(source.page_index));
        // A turned page is measured the way it is shown.
        PageCopy copy;
        if (quarter_turns(api, page.get()) != 0) copy = shown_copy(api, doc, source.page_index);
        FPDF_PAGE shown = copy.page ? copy.page.get() : page.get();

        std::optional<Taken> piece;
        if (source.crop == CropMode::automatic) {
            piece = auto_crop(api, shown, options.edge_trim, trim);
        } else {
            const Rect m = geometry::media_box(api, shown);
            if (source.crop == CropMode::full_page) piece = Taken{m, 0};
            if (source.crop == CropMode::top_half) piece = Taken{{m.x, m.y + m.height / 2, m.width, m.height / 2}, 0};
            if (source.crop == CropMode::bottom_half) piece = Taken{{m.x, m.y, m.width, m.height / 2}, 0};
        }
        // A crop box outside the media box shows nothing: such a page counts as blank.
        if (piece && has_area(piece->crop)) taken.emplace_back(static_cast<std::uint32_t>(i), *piece);
    }
    if (taken.empty()) throw CoreError::invalid_input("every page is blank: nothing to compose");

    std::vector<PageSize> items;
    items.reserve(taken.size());
    for (const auto& [slot, piece] : taken) items.push_back({piece.crop.width, piece.crop.height});
    Sheets sheets;
    if (std::holds_alternative<Stacked>(options.layout)) sheets = layout_stacked(items, options);
    if (std::holds_alternative<Grid>(options.layout)) sheets = layout_grid(items, options);
    if (std::holds_alternative<Packed>(options.layout)) sheets = layout_packed(items, options);

    std::vector<ComposedPage> pages;
    pages.reserve(sheets.size());
    for (const auto& sheet : sheets) {
        ComposedPage& out = pages.emplace_back();
        for (const Placement& p : sheet) {
            const auto& [slot, piece] = taken[p.item];
            out.pieces.push_back({slot, piece.crop, p.target, piece.angle});
        }
    }
    return pages;
}

// --- Rendering -------------------------------------------------------------------

namespace {

// --- One copy of each resource ---------------------------------------------------------

// Each source file, and each page flattened apart, brings its own copy of its
// resources, so a font used in several files would be stored once per file. As each
// sheet comes in, its objects that equal one kept before, the objects they refer to
// included, are replaced by it and dropped, so only one copy of each is ever held;
// pages stay apart.
class SharedObjects {
public:
    explicit SharedObjects(QPDF& pdf) : pdf_(pdf) {}

    void take(QPDFObjectHandle page) {
        std::vector<QPDFObjGen> sheet;
        std::set<QPDFObjGen> visiting;
        std::function<QPDFObjGen(QPDFObjectHandle)> visit = [&](QPDFObjectHandle object) {
            const QPDFObjGen og = object.getObjGen();
            if (const auto found = kept_for_.find(og); found != kept_for_.end()) return found->second;
            if (!visiting.insert(og).second) return og;  // a loop: kept apart
            sheet.push_back(og);
            QPDFObjGen kept = og;
            if (!is_page(object)) {
                for_each_reference(body(object), [&](QPDFObjectHandle child) { visit(child); });
                const std::string shape = describe(object);
                const XXH128_hash_t hash = XXH3_128bits(shape.data(), shape.size());
                const auto [slot, fresh] = by_shape_.emplace(std::pair{hash.high64, hash.low64}, og);
                if (!fresh && describe(pdf_.getObject(slot->second)) == shape) kept = slot->second;
            }
            kept_for_[og] = kept;
            visiting.erase(og);
            return kept;
        };
        for_each_reference(page, [&](QPDFObjectHandle child) { visit(child); });
        redirect(page);
        for (const QPDFObjGen og : sheet) {
            if (kept_for_[og] == og) {
                redirect(body(pdf_.getObject(og)));
            } else {
                pdf_.replaceObject(og, QPDFObjectHandle::newNull());  // frees the copy
            }
        }
    }

private:
    static QPDFObjectHandle body(QPDFObjectHandle object) { return object.isStream() ? object.getDict() : object; }

    static bool is_page(QPDFObjectHandle object) {
        QPDFObjectHandle dict = body(object);
        if (!dict.isDictionary()) return false;
        return dict.getKey("/Type").isNameAndEquals("/Page") || dict.getKey("/Type").isNameAndEquals("/Pages") ||
               dict.hasKey("/Parent");
    }

    // Calls `fn` with each indirect object the object `top` refers to directly; a
    // page's /Parent is not followed.
    template <typename Fn>
    static void for_each_reference(QPDFObjectHandle item, Fn fn, bool top = true) {
        if (item.isIndirect() && !top) {
            fn(item);
        } else if (item.isArray()) {
            for (const auto& value : item.aitems()) for_each_reference(value, fn, false);
        } else if (item.isDictionary()) {
            for (const auto& [key, value] : incremental::entries(item))
                if (!top || key != "/Parent") for_each_reference(value, fn, false);
        }
    }

    // The object's own text, each reference written as the object kept for it; a
    // stream's dictionary without its /Length, then its data as stored.
    std::string describe(QPDFObjectHandle object) {
        std::string shape;
        if (object.isStream()) {
            shape = "S";
            write(object.getDict(), shape, true, true);
            auto raw = object.getRawStreamData();
            shape.append(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
        } else {
            write(object, shape, true);
        }
        return shape;
    }

    void write(QPDFObjectHandle item, std::string& out, bool top, bool stream_dict = false) {
        if (item.isIndirect() && !top) {
            const auto found = kept_for_.find(item.getObjGen());
            out += '@' + (found == kept_for_.end() ? item.getObjGen() : found->second).unparse(',') + ' ';
        } else if (item.isDictionary()) {
            out += "<<";
            for (const auto& [key, value] : incremental::entries(item)) {
                if (stream_dict && key == "/Length") continue;
                out += key + ' ';
                write(value, out, false);
                out += ' ';
            }
            out += ">>";
        } else if (item.isArray()) {
            out += '[';
            for (const auto& value : item.aitems()) {
                write(value, out, false);
                out += ' ';
            }
            out += ']';
        } else {
            out += item.unparse();
        }
    }

    // Points the references of `item` at the objects kept for them.
    void redirect(QPDFObjectHandle item) {
        auto kept = [&](const QPDFObjectHandle& value) -> std::optional<QPDFObjectHandle> {
            const auto found = kept_for_.find(value.getObjGen());
            if (found == kept_for_.end() || found->second == value.getObjGen()) return std::nullopt;
            return pdf_.getObject(found->second);
        };
        if (item.isDictionary()) {
            for (const auto& [key, value] : item.ditems()) {
                if (!value.isIndirect()) redirect(value);
                else if (auto other = kept(value)) item.replaceKey(key, *other);
            }
        } else if (item.isArray()) {
            for (int k = 0; k < item.getArrayNItems(); ++k) {
                QPDFObjectHandle value = item.getArrayItem(k);
                if (!value.isIndirect()) redirect(value);
                else if (auto other = kept(value)) item.setArrayItem(k, *other);
            }
        }
    }

    QPDF& pdf_;
    std::map<QPDFObjGen, QPDFObjGen> kept_for_;  // every object seen → the one kept for it
    std::map<std::pair<XXH64_hash_t, XXH64_hash_t>, QPDFObjGen> by_shape_;
};

// --- Pieces as forms of the output -----------------------------------------------------

// A transformation as PDF writes it: x' = a x + c y + e, y' = b x + d y + f.
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// `first`, then `then`.
Matrix after(const Matrix& first, const Matrix& then) {
    return {first.a * then.a + first.b * then.c,           first.a * then.b + first.b * then.d,
            first.c * then.a + first.d * then.c,           first.c * then.b + first.d * then.d,
            first.e * then.a + first.f * then.c + then.e, first.e * then.b + first.f * then.d + then.f};
}

Rect mapped(const Matrix& m, const Rect& r) {
    const double xs[] = {r.x, r.x + r.width}, ys[] = {r.y, r.y + r.height};
    double l = HUGE_VAL, b = HUGE_VAL, rt = -HUGE_VAL, t = -HUGE_VAL;
    for (const double x : xs)
        for (const double y : ys) {
            const double px = m.a * x + m.c * y + m.e, py = m.b * x + m.d * y + m.f;
            l = std::min(l, px), rt = std::max(rt, px), b = std::min(b, py), t = std::max(t, py);
        }
    return {static_cast<float>(l), static_cast<float>(b), static_cast<float>(rt - l), static_cast<float>(t - b)};
}

// The common part of two boxes; no area when they do not meet.
Rect overlap(const Rect& p, const Rect& q) {
    const float l = std::max(p.x, q.x), b = std::max(p.y, q.y);
    const float r = std::min(p.x + p.width, q.x + q.width), t = std::min(p.y + p.height, q.y + q.height);
    return {l, b, std::max(r - l, 0.0f), std::max(t - b, 0.0f)};
}

// A box entry read as PDFium reads it: four numbers in any corner order.
std::optional<Rect> box_of(QPDFObjectHandle box) {
    if (!box.isArray() || box.getArrayNItems() != 4) return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        const auto value = incremental::numeric(box.getArrayItem(i));
        if (!value || !std::isfinite(*value)) return std::nullopt;
        v[i] = *value;
    }
    const Rect r{static_cast<float>(std::min(v[0], v[2])), static_cast<float>(std::min(v[1], v[3])),
                 static_cast<float>(std::fabs(v[2] - v[0])), static_cast<float>(std::fabs(v[3] - v[1]))};
    if (!has_area(r)) return std::nullopt;
    return r;
}

// A copied stream that has filters is written as it is stored: the writer would
// otherwise decode it to compress it again, and fail the whole output on data that
// doesn't decode (a damaged font program every reader draws around).
void kept_as_stored(QPDFObjectHandle stream) {
    if (!stream.getDict().getKey("/Filter").isNull()) stream.setFilterOnWrite(false);
}

// Objects of one source copied into the output, each once, however many pieces use
// it. The object model's own copier reads the source's whole page tree first; this one
// reads only what it copies, and copies stream data at once so that the source can be
// let go of before the output is written. A page met on the way is left out: a form
// can't show it, and following it would copy the whole page tree.
class Copies {
public:
    explicit Copies(QPDF& out) : out_(out) {}

    QPDFObjectHandle of(QPDFObjectHandle item) {
        QPDFObjectHandle copy = value(item);
        while (!waiting_.empty()) {
            auto [from, to] = waiting_.back();
            waiting_.pop_back();
            if (from.isStream()) {
                QPDFObjectHandle dict = to.getDict();
                for (auto& [key, entry] : incremental::entries(from.getDict()))
                    if (key != "/Length") dict.replaceKey(key, value(entry));
                to.replaceStreamData(from.getRawStreamData(), dict.getKey("/Filter"), dict.getKey("/DecodeParms"));
                kept_as_stored(to);
            } else {
                out_.replaceReserved(to, value(from, true));
            }
        }
        return copy;
    }

private:
    QPDFObjectHandle value(QPDFObjectHandle item, bool top = false) {
        if (item.isIndirect() && !top) {
            const auto [found, fresh] = copied_.try_emplace(item.getObjGen());
            if (!fresh) return found->second;
            if (item.isDictionary() && (item.getKey("/Type").isNameAndEquals("/Page") ||
                                        item.getKey("/Type").isNameAndEquals("/Pages")))
                return found->second = QPDFObjectHandle::newNull();  // the entry is dropped
            found->second = item.isStream() ? QPDFObjectHandle::newStream(&out_)
                                            : QPDFObjectHandle::newReserved(&out_);
            waiting_.emplace_back(item, found->second);
            return found->second;
        }
        if (item.isArray()) {
            QPDFObjectHandle array = QPDFObjectHandle::newArray();
            for (auto& entry : item.aitems()) array.appendItem(value(entry));
            return array;
        }
        if (item.isDictionary()) {
            QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
            for (auto& [key, entry] : incremental::entries(item)) dict.replaceKey(key, value(entry));
            return dict;
        }
        return item.isStream() ? QPDFObjectHandle::newNull() : item.shallowCopy();
    }

    QPDF& out_;
    std::map<QPDFObjGen, QPDFObjectHandle> copied_;
    std::vector<std::pair<QPDFObjectHandle, QPDFObjectHandle>> waiting_;
};

// One source page as a form of the output, made once and placed by every piece of it.
struct PageForm {
    QPDFObjectHandle form;  // content in the page's own space, clipped to its media box
    Rect media;             // the media box as the page is shown (upright)
    Rect visible;           // the visible box as the page is shown
    Matrix upright;         // page space → the upright page's space
};

// Whether drawing the page needs its annotations drawn into it: any that has an
// appearance takes the flattening path.
bool has_appearances(QPDFObjectHandle page) {
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray()) return false;
    for (auto annot : annots.aitems())
        if (annot.isDictionary() && annot.getKey("/AP").isDictionary()) return true;
    return false;
}

// The page's content as the data of one stream, or the object model's failure. A lone
// stream compressed the usual way is passed on as it is stored.
void copy_content(QPDFObjectHandle page, QPDFObjectHandle form) {
    QPDFObjectHandle contents = page.getKey("/Contents");
    if (contents.isStream()) {
        QPDFObjectHandle dict = contents.getDict(), filter = dict.getKey("/Filter");
        if (filter.isArray() && filter.getArrayNItems() == 1) filter = filter.getArrayItem(0);
        if (filter.isNameAndEquals("/FlateDecode") && dict.getKey("/DecodeParms").isNull()) {
            form.replaceStreamData(contents.getRawStreamData(), QPDFObjectHandle::newName("/FlateDecode"),
                                   QPDFObjectHandle::newNull());
            kept_as_stored(form);
            return;
        }
    }
    std::string data;
    // Not decoded as a picture: a content stream never is one, and QPDF crashes
    // retrying a failed picture decoding of an AES-encrypted stream.
    auto add = [&](QPDFObjectHandle stream) {
        std::shared_ptr<Buffer> decoded = stream.getStreamData(qpdf_dl_specialized);
        data.append(reinterpret_cast<const char*>(decoded->getBuffer()), decoded->getSize());
        data += '\n';
    };
    if (contents.isStream()) add(contents);
    if (contents.isArray())
        for (auto item : contents.aitems())
            if (item.isStream()) add(item);
    form.replaceStreamData(data, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
}

// The form of `page` in `out`, with the page's resources (inherited ones included)
// copied through `copies`.
PageForm page_form(QPDF& out, Copies& copies, QPDFObjectHandle page) {
    QPDFPageObjectHelper helper(page);
    auto inherited = [&](const char* key) { return helper.getAttribute(key, false); };
    PageForm made;
    made.media = box_of(inherited("/MediaBox")).value_or(Rect{0, 0, 612, 792});
    const Rect crop = box_of(inherited("/CropBox")).value_or(made.media);
    int turns = 0;
    if (const auto rotate = incremental::numeric(inherited("/Rotate")); rotate && std::fabs(*rotate) < 1e9)
        turns = (static_cast<int>(*rotate) / 90 % 4 + 4) % 4;
    // As the page is turned upright, keeping the lower-left corner of its media box.
    const double x = made.media.x, y = made.media.y, w = made.media.width, h = made.media.height;
    if (turns == 1) made.upright = {0, -1, 1, 0, x - y, x + y + w};
    if (turns == 2) made.upright = {-1, 0, 0, -1, 2 * x + w, 2 * y + h};
    if (turns == 3) made.upright = {0, 1, -1, 0, x + y + h, y - x};
    const Rect page_media = made.media;
    made.media = mapped(made.upright, page_media);
    made.visible = mapped(made.upright, overlap(crop, page_media));

    QPDFObjectHandle resources = inherited("/Resources");
    if (!resources.isDictionary()) resources = QPDFObjectHandle::newDictionary();
    made.form = QPDFObjectHandle::newStream(&out);
    QPDFObjectHandle dict = made.form.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    dict.replaceKey("/BBox", QPDFObjectHandle::newFromRectangle({page_media.x, page_media.y,
                                                                 page_media.x + page_media.width,
                                                                 page_media.y + page_media.height}));
    dict.replaceKey("/Resources", copies.of(resources));
    copy_content(page, made.form);
    return made;
}

// The page at `index` found through the counts of the page tree, so that only the
// branches leading to it are read; nothing where a count disagrees with the kids below.
std::optional<QPDFObjectHandle> counted_page(QPDFObjectHandle node, std::uint32_t index) {
    for (int depth = 0; depth < 64; ++depth) {
        QPDFObjectHandle kids = node.getKey("/Kids"), count = node.getKey("/Count");
        if (!kids.isArray() || !count.isInteger()) return std::nullopt;
        std::int64_t total = 0, within = 0;
        std::optional<QPDFObjectHandle> next;
        for (auto kid : kids.aitems()) {
            if (!kid.isDictionary()) return std::nullopt;
            std::int64_t pages = 1;
            if (kid.hasKey("/Kids")) {
                QPDFObjectHandle below = kid.getKey("/Count");
                if (!below.isInteger() || below.getIntValue() < 0) return std::nullopt;
                pages = below.getIntValue();
            }
            if (!next && index < total + pages) next = kid, within = index - total;
            total += pages;
        }
        if (total != count.getIntValue() || !next) return std::nullopt;
        if (!next->hasKey("/Kids")) return within == 0 ? next : std::nullopt;
        node = *next;
        index = static_cast<std::uint32_t>(within);
    }
    return std::nullopt;
}

// A source read through the object model, used where its page tree agrees with the
// pages PDFium counts. Pages are found through the tree's counts; where those do not
// add up, through the whole list of pages.
struct SourceModel {
    std::unique_ptr<QPDF> pdf;
    std::unique_ptr<Copies> copies;
    QPDFObjectHandle tree;
    std::optional<std::vector<QPDFObjectHandle>> listed;

    std::optional<QPDFObjectHandle> page(std::uint32_t index, int pdfium_count) {
        if (!pdf) return std::nullopt;
        if (!listed)
            if (auto found = counted_page(tree, index)) return found;
        if (!listed) {
            listed = loading::page_objects(*pdf);
            if (listed->size() != static_cast<std::size_t>(pdfium_count)) listed->clear();
        }
        if (index < listed->size()) return (*listed)[index];
        return std::nullopt;
    }
};

// The forms of the sources' pages, each made once. A page with annotations to draw is
// flattened by PDFium in a scratch copy first, as printing shows it.
class PageForms {
public:
    PageForms(const library::Pdfium& api, const OpenedSources& opened, QPDF& out)
        : api_(api), opened_(opened), out_(out) {}

    const PageForm& of(const ComposeSource& source) {
        const auto key = std::pair{source.path, source.page_index};
        if (const auto found = made_.find(key); found != made_.end()) return found->second;
        SourceModel& model = model_of(source.path);
        try {
            const auto page = model.page(source.page_index, api_.FPDF_GetPageCount(opened_.document(source.path)));
            if (page && !has_appearances(*page))
                return made_.emplace(key, page_form(out_, *model.copies, *page)).first->second;
        } catch (const std::exception&) {
            // A copy cut short may be shared by later pages: the rest of the file is
            // drawn through PDFium, as this page is below.
            model = {};
        }
        PageCopy copy = shown_copy(api_, opened_.document(source.path), source.page_index);
        copy.page.reset();
        const Bytes bytes = library::save_document(api_, copy.document.get(), 17);
        QPDF drawn;
        drawn.setSuppressWarnings(true);
        drawn.processMemoryFile("flattened page", reinterpret_cast<const char*>(bytes.data()), bytes.size());
        Copies copies(out_);
        return made_.emplace(key, page_form(out_, copies, drawn.getAllPages().at(0))).first->second;
    }

    // Drops the sources' object models: what the output needs of them is copied.
    void let_go() { models_.clear(); }

private:
    SourceModel& model_of(const std::string& path) {
        auto [found, fresh] = models_.try_emplace(path);
        if (!fresh) return found->second;
        try {
            auto pdf = std::make_unique<QPDF>();
            pdf->setSuppressWarnings(true);
            const ByteSpan bytes = opened_.bytes(path);
            pdf->processMemoryFile(path.c_str(), reinterpret_cast<const char*>(bytes.data()), bytes.size());
            QPDFObjectHandle tree = pdf->getRoot().getKey("/Pages");
            if (tree.getKey("/Count").isInteger() &&
                tree.getKey("/Count").getIntValue() == api_.FPDF_GetPageCount(opened_.document(path)))
                found->second = {std::move(pdf), std::make_unique<Copies>(out_), tree, std::nullopt};
        } catch (const std::exception&) {
            // every page of it goes through PDFium
        }
        return found->second;
    }

    const library::Pdfium& api_;
    const OpenedSources& opened_;
    QPDF& out_;
    std::map<std::string, SourceModel> models_;
    std::map<std::pair<std::string, std::uint32_t>, PageForm> made_;
};

std::string numbers(std::initializer_list<double> values) {
    std::string out;
    for (const double v : values) out += text_format::content_number(v, 9) + ' ';
    return out;
}

// The sheet's content: each piece's form turned as the page is shown, straightened by
// the piece's angle about the centre of the visible box, cut to the crop and scaled
// so that the crop's lower-left corner lands on the target's.
void add_sheet(QPDF& out, PageForms& forms, const std::vector<ComposeSource>& sources, const ComposedPage& sheet,
               float page_width, float page_height, QPDFPageDocumentHelper& pages_of, SharedObjects& shared) {
    std::string content;
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    for (const ComposedPiece& piece : sheet.pieces) {
        const PageForm& page = forms.of(sources[piece.slot]);
        Matrix shown = page.upright;
        if (piece.angle != 0) {
            const double cx = page.visible.x + page.visible.width / 2, cy = page.visible.y + page.visible.height / 2;
            const double theta = piece.angle * 0.017453292f;
            const double c = std::cos(theta), s = std::sin(theta);
            shown = after(shown, {c, s, -s, c, cx - c * cx + s * cy, cy - s * cx - c * cy});
        }
        const Rect& r = piece.crop;
        const Rect cut = overlap({std::min(r.x, r.x + r.width), std::min(r.y, r.y + r.height), std::fabs(r.width),
                                  std::fabs(r.height)},
                                 page.media);
        if (!has_area(cut)) continue;  // shows nothing
        const double s = std::min(piece.target.width / piece.crop.width, piece.target.height / piece.crop.height);
        const std::string name = "/Fx" + std::to_string(xobjects.getKeys().size() + 1);
        xobjects.replaceKey(name, page.form);
        content += "q " + numbers({s, 0, 0, s, piece.target.x - s * cut.x, piece.target.y - s * cut.y}) + "cm " +
                   numbers({cut.x, cut.y, cut.width, cut.height}) + "re W n " +
                   numbers({shown.a, shown.b, shown.c, shown.d, shown.e, shown.f}) + "cm " + name + " Do Q\n";
    }
    QPDFObjectHandle page = out.makeIndirectObject(QPDFObjectHandle::newDictionary());
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox", QPDFObjectHandle::newFromRectangle({0, 0, page_width, page_height}));
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&out, content));
    pages_of.addPage(page, false);
    shared.take(page);
}

}  // namespace

Bytes render(const library::Pdfium& api, const OpenedSources& opened, const std::vector<ComposeSource>& sources,
             const std::vector<ComposedPage>& pages, float page_width, float page_height) {
    // Every sheet is written straight into the output; each source page becomes one
    // form, whatever the number of pieces that show it, and its resources are copied
    // once per source file and shared between files as they come in.
    return incremental::object_model([&] {
        QPDF out;
        out.emptyPDF();
        QPDFPageDocumentHelper pages_of(out);
        SharedObjects shared(out);
        PageForms forms(api, opened, out);
        for (const ComposedPage& sheet : pages)
            add_sheet(out, forms, sources, sheet, page_width, page_height, pages_of, shared);
        forms.let_go();
        return incremental::write(out, "1.7", true);
    });
}

Bytes compose(const std::vector<ComposeSource>& sources, const ComposeOptions& options) {
    if (sources.empty()) throw CoreError::invalid_input("no sources to compose");
    const std::vector<ComposedPage> pages = compose_layout(sources, options);
    auto access = library::pdfium();
    const OpenedSources opened = open_sources(access, sources);
    return render(*access, opened, sources, pages, options.page_width, options.page_height);
}

Bytes compose_pages(const std::vector<ComposeSource>& sources, const std::vector<ComposedPage>& pages,
                    float page_width, float page_height) {
    if (sources.empty() || pages.empty()) throw CoreError::invalid_input("nothing to compose");
    if (!(page_width > 0 && page_height > 0) || !finite(page_width) || !finite(page_height))
        throw CoreError::invalid_input("the page size must be positive");
    for (const ComposedPage& page : pages)
        for (const ComposedPiece& piece : page.pieces)
            if (piece.slot >= sources.size() || !has_area(piece.crop) || !has_area(piece.target) || !finite(piece.angle))
                throw CoreError::invalid_input("a piece has no source or no size");
    auto access = library::pdfium();
    const OpenedSources opened = open_sources(access, sources);
    return render(*access, opened, sources, pages, page_width, page_height);
}

}  // namespace tavocore::compose
