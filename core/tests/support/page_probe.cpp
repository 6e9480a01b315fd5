/*
 * Reads facts back from PDFs and images, and makes altered copies of PDFs. The PDFium readers open
 * the document afresh on each call, with each_page as the loop shared by rotations and annotation
 * counts. The QPDF changes run as callbacks inside edited, which parses, changes and rewrites the
 * document, so the input bytes stay as they were. The decoders report the size and channel count
 * they find along with the pixels.
 */
#include "support/page_probe.hpp"

#include <png.h>
#include <cstdio>
#include <jpeglib.h>
#include <unistd.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "library.hpp"
#include "loading.hpp"
#include "pages.hpp"
#include "support/pdf_fixtures.hpp"

namespace tavotest {

using namespace tavocore;

int page_count(const Bytes& pdf) {
    auto access = library::pdfium();
    auto doc = loading::open_own(access, pdf);
    return access->FPDF_GetPageCount(doc.get());
}

namespace {

// One number read off each page through PDFium.
template <typename Read>
std::vector<int> each_page(const Bytes& pdf, Read read) {
    // Declared before the document and pages, so these are released while the access still exists.
    auto access = library::pdfium();
    auto doc = loading::open_own(access, pdf);
    std::vector<int> out;
    for (int i = 0; i < access->FPDF_GetPageCount(doc.get()); ++i) {
        auto page = library::load_page(*access, doc.get(), i);
        // Throwing instead of skipping keeps entry i of the result belonging to page i.
        if (!page) throw std::runtime_error("page missing");
        out.push_back(read(*access, page.get()));
    }
    return out;
}

}  // namespace

std::vector<int> quarter_turns(const Bytes& pdf) {
    return each_page(pdf, [](const library::Pdfium& api, FPDF_PAGE page) { return api.FPDFPage_GetRotation(page); });
}

std::vector<int> annotation_counts(const Bytes& pdf) {
    return each_page(pdf, [](const library::Pdfium& api, FPDF_PAGE page) { return api.FPDFPage_GetAnnotCount(page); });
}

std::vector<std::string> page_markers(const Bytes& pdf) {
    std::vector<std::uint32_t> all;
    // page_texts takes explicit zero-based indexes: 0, 1, 2 for three pages.
    for (int i = 0; i < page_count(pdf); ++i) all.push_back(static_cast<std::uint32_t>(i));
    return page_texts(pdf, all);
}

namespace {

template <typename Edit>
Bytes edited(const Bytes& pdf, Edit edit) {
    QPDF q;
    // QPDF doesn't copy the bytes and reads them on demand; that holds here because the result is
    // written before this call returns.
    q.processMemoryFile("test", reinterpret_cast<const char*>(pdf.data()), pdf.size());
    edit(q);
    return written(q);
}

}  // namespace

Bytes with_page_entry(const Bytes& pdf, int index, const std::string& key, const std::string& entry) {
    return edited(pdf, [&](QPDF& q) {
        // at() throws when the index is past the last page.
        auto page = q.getAllPages().at(static_cast<std::size_t>(index));
        page.replaceKey(key, QPDFObjectHandle::parse(entry));
    });
}

Bytes with_tree_entry(const Bytes& pdf, const std::string& key, const std::string& entry) {
    return edited(pdf, [&](QPDF& q) {
        // A page or inner node with its own entry for the key hides the one set here.
        q.getRoot().getKey("/Pages").replaceKey(key, QPDFObjectHandle::parse(entry));
    });
}

Bytes with_catalog_entry(const Bytes& pdf, const std::string& key, const std::string& entry) {
    return edited(pdf, [&](QPDF& q) { q.getRoot().replaceKey(key, QPDFObjectHandle::parse(entry)); });
}

Bytes make_nested_pdf() {
    auto flat = make_text_pdf({"A", "B", "C"}, 300, 400);
    return edited(flat, [](QPDF& q) {
        auto pages = q.getAllPages();
        auto root = q.getRoot().getKey("/Pages");
        root.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 300 400]"));
        // Taken from the first page before the loop below strips it. One copy serves all three
        // pages, since make_pdf gives each the same font under /F1.
        root.replaceKey("/Resources", pages[0].getKey("/Resources"));
        // /Count counts the leaf pages below a node: 2 here, while the root keeps its 3 although
        // it now has just two kids.
        auto inner = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages /Count 2 /Rotate 90 >>"));
        inner.replaceKey("/Parent", root);
        inner.replaceKey("/Kids", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{pages[0], pages[1]}));
        for (auto page : pages) {
            // A page's own entries would hide the inherited ones, so they have to go.
            page.removeKey("/Resources");
            page.removeKey("/MediaBox");
        }
        // Both directions of the tree must agree; C needs no change because its parent is still
        // the root.
        pages[0].replaceKey("/Parent", inner);
        pages[1].replaceKey("/Parent", inner);
        // Set after the loop, which would otherwise remove it again.
        pages[2].replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 200 100]"));
        root.replaceKey("/Kids", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{inner, pages[2]}));
        // The tree was changed directly through its dictionaries, so QPDF's cached page list has
        // to be rebuilt.
        q.updateAllPagesCache();
    });
}

TempFile::TempFile(const Bytes& contents) {
    // Atomic, so that threads creating files at once get different names.
    static std::atomic<int> counter{0};
    path_ = (std::filesystem::temp_directory_path() /
             ("tavo-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".pdf"))
                .string();
    // The stream closes as the constructor ends, so the file is complete once the object exists.
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
}

// Removing a file that is already gone is no error, so a test may delete or move it first.
TempFile::~TempFile() { std::filesystem::remove(path_); }

Picture decode_png(const Bytes& png) {
    png_image image{};
    // libpng's simplified interface refuses an image whose version isn't set beforehand.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        throw std::runtime_error(std::string("not a PNG: ") + image.message);
    Picture out;
    out.width = image.width;
    out.height = image.height;
    out.channels = static_cast<int>(PNG_IMAGE_SAMPLE_CHANNELS(image.format));
    // Asking for the stored format keeps a check that nothing was converted.
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, which Picture::at relies on. No colour map is
    // supplied, so a palette PNG ends in the throw.
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr))
        throw std::runtime_error(std::string("PNG read failed: ") + image.message);
    return out;
}

Picture decode_jpeg(const Bytes& jpeg) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    Picture out;
    // The output sizes are settled by jpeg_start_decompress, so they are read after it.
    out.width = cinfo.output_width;
    out.height = cinfo.output_height;
    out.channels = cinfo.output_components;
    out.pixels.resize(std::size_t{out.width} * out.height * out.channels);
    while (cinfo.output_scanline < cinfo.output_height) {
        // libjpeg advances output_scanline with each row read, which also ends the loop. At 10
        // pixels of 3 channels, row 2 starts at byte 60.
        JSAMPROW row = out.pixels.data() + std::size_t{cinfo.output_scanline} * out.width * out.channels;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

}  // namespace tavotest
