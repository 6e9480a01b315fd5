/*
 * Gathers the picture objects inside forms and makes pictures into JPEG or PNG files.
 * collect_pictures pairs an object with its matrix in page space; the caller works out from that
 * how the picture is shown, and picture_file then keeps the embedded JPEG or goes through drawing,
 * turning, shrinking and encoding. Media::add takes the result and gives the index that the page
 * model stores. The PDFium objects belong to the page, which must stay open throughout.
 */
#include "docx/pictures.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "export.hpp"
#include "from_images.hpp"
#include "raster.hpp"

namespace tavocore::docx {

// The order counts: doubling and then moving by 10 takes x = 3 to 16, moving first takes it to 26.
Affine Affine::then(const Affine& t) const {
    return {a * t.a + b * t.c, a * t.b + b * t.d, c * t.a + d * t.c,
            c * t.b + d * t.d, e * t.a + f * t.c + t.e, e * t.b + f * t.d + t.f};
}

// Returns the index of an equal file already held, so a logo repeated on fifty pages takes one
// place. Otherwise the file goes to the end, which keeps indexes given out earlier valid.
std::uint32_t Media::add(MediaFile file) {
    // FNV-1a, then a byte comparison among the files of the same hash.
    std::uint64_t hash = 14695981039346656037ull;
    for (const std::uint8_t b : file.bytes) hash = (hash ^ b) * 1099511628211ull;
    auto& same = index[hash];
    for (const std::uint32_t i : same)
        if (files[i].bytes == file.bytes) return i;
    files.push_back(std::move(file));
    same.push_back(static_cast<std::uint32_t>(files.size() - 1));
    return same.back();
}

std::optional<Affine> matrix_of(const library::Pdfium& api, FPDF_PAGEOBJECT object) {
    FS_MATRIX m{};
    if (!api.FPDFPageObj_GetMatrix(object, &m)) return std::nullopt;
    return Affine{m.a, m.b, m.c, m.d, m.e, m.f};
}

void collect_pictures(const library::Pdfium& api, const std::vector<FPDF_PAGEOBJECT>& objects,
                      const std::vector<Affine>& transforms, std::vector<Candidate>& out) {
    for (FPDF_PAGEOBJECT object : objects) {
        const auto own = matrix_of(api, object);
        if (!own) continue;
        Affine in_page = *own;
        // The object's own matrix applies first, then the forms' from the innermost outward, hence
        // the reverse walk.
        for (auto t = transforms.rbegin(); t != transforms.rend(); ++t) in_page = in_page.then(*t);
        const int type = api.FPDFPageObj_GetType(object);
        if (type == FPDF_PAGEOBJ_IMAGE) out.push_back({object, in_page});
        // The list's length is the depth, so a form inside eight others isn't opened and the
        // recursion stays bounded.
        if (type != FPDF_PAGEOBJ_FORM || transforms.size() >= 8) continue;
        std::vector<FPDF_PAGEOBJECT> children;
        const int count = api.FPDFFormObj_CountObjects(object);
        for (int i = 0; i < count; ++i)
            if (FPDF_PAGEOBJECT child = api.FPDFFormObj_GetObject(object, static_cast<unsigned long>(i)))
                children.push_back(child);
        std::vector<Affine> inner = transforms;
        // The form's own matrix, not in_page: the walk above applies the outer ones again for each
        // child.
        inner.push_back(*own);
        collect_pictures(api, children, inner, out);
    }
}

namespace {

std::optional<Bytes> raw_data(const library::Pdfium& api, FPDF_PAGEOBJECT object) {
    // A null buffer asks for the size alone. The data comes back still encoded.
    const unsigned long size = api.FPDFImageObj_GetImageDataRaw(object, nullptr, 0);
    if (size == 0) return std::nullopt;
    Bytes out(size);
    if (api.FPDFImageObj_GetImageDataRaw(object, out.data(), size) != size) return std::nullopt;
    return out;
}

// The picture as PDFium draws it with its masks, at its own pixel size: drawn once
// with a matrix of exactly that size, which is then put back.
library::Bitmap rendered(const library::Pdfium& api, FPDF_PAGEOBJECT object, FPDF_DOCUMENT document, FPDF_PAGE page) {
    FPDF_IMAGEOBJ_METADATA meta{};
    FS_MATRIX own{};
    if (!api.FPDFImageObj_GetImageMetadata(object, page, &meta) || meta.width == 0 || meta.height == 0 ||
        !api.FPDFPageObj_GetMatrix(object, &own))
        return library::Bitmap(nullptr, {&api});
    // A picture fills the unit square, so this matrix makes one unit one pixel.
    FS_MATRIX natural{static_cast<float>(meta.width), 0, 0, static_cast<float>(meta.height), 0, 0};
    if (!api.FPDFPageObj_SetMatrix(object, &natural)) return library::Bitmap(nullptr, {&api});
    library::Bitmap bitmap(api.FPDFImageObj_GetRenderedBitmap(document, page, object), {&api});
    // Put back also when drawing failed, since the object stays part of the page.
    api.FPDFPageObj_SetMatrix(object, &own);
    return bitmap;
}

// RGB, or RGBA for a bitmap with alpha.
std::optional<raster::Picture> picture_of(const library::Pdfium& api, FPDF_BITMAP bitmap) {
    const int w = api.FPDFBitmap_GetWidth(bitmap), h = api.FPDFBitmap_GetHeight(bitmap);
    const int stride = api.FPDFBitmap_GetStride(bitmap);
    const int format = api.FPDFBitmap_GetFormat(bitmap);
    const auto* buffer = static_cast<const std::uint8_t*>(api.FPDFBitmap_GetBuffer(bitmap));
    const int bytes = format == FPDFBitmap_Gray ? 1 : format == FPDFBitmap_BGR ? 3 : 4;
    // Rows may carry padding, so the stride can exceed the pixels' width but must not fall below
    // it, or a row would run into the next.
    if (w <= 0 || h <= 0 || !buffer || format == FPDFBitmap_Unknown || stride < w * bytes) return std::nullopt;
    const std::uint8_t channels = format == FPDFBitmap_BGRA ? 4 : 3;
    raster::Picture out(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), channels);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = buffer + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        std::uint8_t* dst = out.at(0, static_cast<std::uint32_t>(y));
        for (int x = 0; x < w; ++x, src += bytes, dst += channels) {
            if (bytes == 1) {
                dst[0] = dst[1] = dst[2] = src[0];
            } else {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
                if (channels == 4) dst[3] = src[3];
            }
        }
    }
    return out;
}

bool opaque(const raster::Picture& picture) {
    if (picture.channels != 4) return true;
    for (std::size_t i = 3; i < picture.pixels.size(); i += 4)
        if (picture.pixels[i] != 255) return false;
    return true;
}

// Alpha is cut off without blending, which changes nothing visible, as picture_file asks for three
// channels when the picture is opaque.
export_::Pixels pixels_of(raster::Picture picture, int channels) {
    if (picture.channels == 4 && channels == 3) {
        raster::Picture rgb(picture.width, picture.height, 3);
        for (std::size_t i = 0, n = std::size_t{picture.width} * picture.height; i < n; ++i)
            std::memcpy(&rgb.pixels[i * 3], &picture.pixels[i * 4], 3);
        picture = std::move(rgb);
    }
    return {picture.width, picture.height, picture.channels, std::move(picture.pixels)};
}

}  // namespace

std::optional<MediaFile> picture_file(const library::Pdfium& api, FPDF_PAGEOBJECT object, FPDF_DOCUMENT document,
                                      FPDF_PAGE page, bool jpeg, int filters, const Showing& showing) {
    // Drawn even when the JPEG may be kept, because the drawn picture's opacity helps decide that.
    library::Bitmap bitmap = rendered(api, object, document, page);
    std::optional<raster::Picture> picture;
    if (bitmap) picture = picture_of(api, bitmap.get());
    if (jpeg && filters == 1 && !showing.skewed && showing.turn == 0 && !showing.mirror &&
        !api.FPDFPageObj_HasTransparency(object) && (!picture || opaque(*picture))) {
        // PDFium's transparency test leaves out the picture's own soft mask, which
        // the drawn picture shows.
        if (auto raw = raw_data(api, object)) {
            const auto frame = from_images::jpeg_frame(*raw);
            // Four-component JPEGs are decoded instead. A picture shown 144 points wide needs 600
            // pixels at 300 per inch and is kept up to 900; a wider one goes on to be shrunk.
            if (frame && (frame->components == 1 || frame->components == 3) &&
                static_cast<float>(frame->width) <= showing.width / 72.0f * 300.0f * 1.5f)
                return MediaFile{std::move(*raw), true};
        }
    }
    if (!picture) {
        // Drawing failed, so the bare image without its masks has to do.
        library::Bitmap plain(api.FPDFImageObj_GetBitmap(object), {&api});
        if (plain) picture = picture_of(api, plain.get());
    }
    // The pixels are copied by now, so the bitmap needn't take up memory during the steps below.
    bitmap.reset();
    if (!picture) return std::nullopt;
    if (!showing.skewed) {
        *picture = raster::turned_clockwise(*picture, showing.turn);
        if (showing.mirror) *picture = raster::mirrored(*picture);
    }
    // Pixels for the longer side at 300 per inch: 144 points give 600, so a 3000 × 1500 picture
    // becomes 600 × 300. Capped before the cast, as a float too large for 32 bits has no defined
    // conversion.
    const float limit_points = std::max(std::fmax(showing.width, showing.height) / 72.0f * 300.0f, 16.0f);
    const auto limit = static_cast<std::uint32_t>(std::min(limit_points, 1e9f));
    const std::uint32_t larger = std::max(picture->width, picture->height);
    if (larger > limit) {
        const double scale = static_cast<double>(limit) / larger;
        *picture = raster::resized(*picture, static_cast<std::uint32_t>(std::lround(picture->width * scale)),
                                   static_cast<std::uint32_t>(std::lround(picture->height * scale)));
    }
    const bool solid = opaque(*picture);
    try {
        // JPEG holds no alpha, so a picture with a see-through pixel becomes a PNG.
        if (jpeg && solid) return MediaFile{export_::encode_jpeg(pixels_of(std::move(*picture), 3), 90), true};
        return MediaFile{export_::encode_png(pixels_of(std::move(*picture), solid ? 3 : 4)), false};
    } catch (const CoreError&) {
        // An encoder failure costs this one picture, not the page: read_pictures skips it.
        return std::nullopt;
    }
}

}  // namespace tavocore::docx
