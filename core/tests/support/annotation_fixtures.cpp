/*
 * Reads annotations back from PDF bytes through QPDF and draws pages through PDFium, so a test can
 * check both the stored objects and the visible result. A parsed document is searched for an
 * annotation by page and /NM, and its appearance stream is reached through that lookup. Drawing
 * yields a grey raster, and two rasters are compared inside a rectangle given in page coordinates.
 * A generated PNG serves as picture input.
 */
#include "support/annotation_fixtures.hpp"

#include <png.h>
#include <qpdf/Buffer.hh>

#include <algorithm>
#include <deque>
#include <mutex>
#include <cmath>

#include "library.hpp"
#include "loading.hpp"

namespace tavotest {

Parsed parse(const std::vector<std::uint8_t>& bytes) {
    Parsed p{bytes, std::make_unique<QPDF>()};
    // QPDF reads from this buffer without copying it, so the bytes must live as long as the
    // document. Moving the struct keeps the vector's heap block, and with it the pointer.
    p.pdf->processMemoryFile("test", reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size());
    return p;
}

QPDFObjectHandle annotation_in(const std::vector<std::uint8_t>& bytes, const std::string& id, int page) {
    static std::deque<Parsed> kept;
    static std::mutex guard;
    // Held through the lookup too, so that back() is still the document this call added.
    std::lock_guard lock(guard);
    kept.push_back(parse(bytes));
    return kept.back().annotation(id, page);
}

QPDFObjectHandle Parsed::page(int index) { return pdf->getAllPages().at(static_cast<size_t>(index)); }

QPDFObjectHandle Parsed::annotation(const std::string& id, int index) {
    auto annots = page(index).getKey("/Annots");
    if (!annots.isArray()) return {};
    for (auto a : annots.aitems())
        if (a.isDictionary() && a.getKey("/NM").isString() && a.getKey("/NM").getStringValue() == id) return a;
    return {};
}

std::string Parsed::appearance(const std::string& id, int index) {
    auto stream = annotation(id, index).getKey("/AP").getKey("/N");
    // Undoes general filters such as Flate, so callers can search the drawing operators as text.
    auto data = stream.getStreamData(qpdf_dl_generalized);
    return {reinterpret_cast<const char*>(data->getBuffer()), data->getSize()};
}

Rendered render(const std::vector<std::uint8_t>& bytes, int index) {
    auto access = tavocore::library::pdfium();
    auto doc = tavocore::loading::open_own(access, bytes);
    auto page = tavocore::library::load_page(*access, doc.get(), index);
    Rendered r;
    r.width = static_cast<int>(std::lround(access->FPDF_GetPageWidthF(page.get())));
    r.height = static_cast<int>(std::lround(access->FPDF_GetPageHeightF(page.get())));
    tavocore::library::Bitmap bitmap(access->FPDFBitmap_Create(r.width, r.height, 1), {&*access});
    // White paper first: pixels the page leaves unpainted then read as 255.
    access->FPDFBitmap_FillRect(bitmap.get(), 0, 0, r.width, r.height, 0xFFFFFFFF);
    access->FPDF_RenderPageBitmap(bitmap.get(), page.get(), 0, 0, r.width, r.height, 0, 0x01 /* FPDF_ANNOT */);
    const auto* px = static_cast<const std::uint8_t*>(access->FPDFBitmap_GetBuffer(bitmap.get()));
    int stride = access->FPDFBitmap_GetStride(bitmap.get());
    r.grey.resize(static_cast<size_t>(r.width * r.height));
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
            // Rows are stepped by the stride, which may exceed width * 4. The fourth byte of a
            // pixel is skipped.
            const auto* p = px + y * stride + x * 4;
            // A plain mean, so the channel order doesn't matter: pure red gives 255 / 3 = 85.
            r.grey[static_cast<size_t>(y * r.width + x)] = static_cast<std::uint8_t>((p[0] + p[1] + p[2]) / 3);
        }
    return r;
}

// Both renderings must have the same size, because `other` is indexed with this one's width.
int Rendered::differences(const Rendered& other, float x, float y, float w, float h) const {
    int count = 0;
    int x0 = std::max(0, static_cast<int>(std::floor(x))), x1 = std::min(width, static_cast<int>(std::ceil(x + w)));
    // Page y grows upwards, rows grow downwards: with height 792, y 100 and h 20, the rows are 672
    // to 691. Rounding outwards includes partly covered pixels.
    int top = std::max(0, static_cast<int>(std::floor(height - (y + h))));
    int bottom = std::min(height, static_cast<int>(std::ceil(height - y)));
    for (int row = top; row < bottom; ++row)
        for (int col = x0; col < x1; ++col) {
            auto i = static_cast<size_t>(row * width + col);
            // A difference of up to 8 grey levels counts as equal.
            if (std::abs(grey[i] - other.grey[i]) > 8) ++count;
        }
    return count;
}

std::vector<std::uint8_t> red_png(int w, int h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> pixels(static_cast<size_t>(w * h * 3), 0);
    for (size_t i = 0; i < pixels.size(); i += 3) pixels[i] = 255;
    png_alloc_size_t size = 0;
    // Without a destination libpng only reports the size needed; the second call writes.
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::vector<std::uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
    out.resize(size);
    return out;
}

}  // namespace tavotest
