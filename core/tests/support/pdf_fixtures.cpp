/*
 * Builds small PDFs from nothing with QPDF and returns their bytes. Each document starts from
 * emptyPDF, gets its pages appended in order and ends in written, which serializes it with a fixed
 * ID. make_text_pdf composes content streams and leaves the document to make_pdf, while the scan
 * and the layered document assemble their own pages because they need other resources. Content
 * streams and resources are tied together by names such as /F1, /Scan and /L1, which must match.
 */
#include "support/pdf_fixtures.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "lib/text_format.hpp"

namespace tavotest {

std::vector<std::uint8_t> written(QPDF& pdf) {
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    // Keeps the output the same from run to run; a generated ID would change it.
    writer.setStaticID(true);
    writer.write();
    // The buffer belongs to QPDF's writer side, so its contents are copied into the result.
    auto buffer = writer.getBufferSharedPointer();
    return {buffer->getBuffer(), buffer->getBuffer() + buffer->getSize()};
}

std::vector<std::uint8_t> make_pdf(const std::vector<PageSpec>& pages) {
    QPDF pdf;
    pdf.emptyPDF();
    // Indirect, so the pages refer to one font object instead of each holding a copy.
    auto font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    QPDFPageDocumentHelper helper(pdf);
    for (const auto& spec : pages) {
        auto resources = QPDFObjectHandle::newDictionary();
        auto fonts = QPDFObjectHandle::newDictionary();
        fonts.replaceKey("/F1", font);
        resources.replaceKey("/Font", fonts);
        auto page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        // Sizes keep three decimals: a width of 595.2756 is written as 595.276.
        page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                         QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0),
                                         QPDFObjectHandle::newReal(spec.width, 3),
                                         QPDFObjectHandle::newReal(spec.height, 3)}));
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, spec.content));
        // False appends the page; true would put it first and reverse the order of the specs.
        helper.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    }
    return written(pdf);
}

std::vector<std::uint8_t> make_text_pdf(const std::vector<std::string>& markers, float width,
                                        float height) {
    std::vector<PageSpec> pages;
    // The marker goes into a PDF string as it stands, so it must not hold backslashes or
    // unbalanced parentheses. The baseline is at 72, 700 whatever the page size: on a page 400
    // points high the text lies above the visible area.
    for (const auto& m : markers)
        pages.push_back({width, height, "BT /F1 24 Tf 72 700 Td (" + m + ") Tj ET"});
    return make_pdf(pages);
}

std::vector<std::uint8_t> make_scan_pdf(float width, float height, std::uint32_t pixels_wide,
                                        std::uint32_t pixels_high, const std::vector<std::uint8_t>& grey) {
    QPDF pdf;
    pdf.emptyPDF();
    // One byte per pixel, unfiltered, in rows from the top, so grey must hold pixels_wide ×
    // pixels_high bytes; nothing here checks that. In DeviceGray 0 is black and 255 white.
    auto image = QPDFObjectHandle::newStream(&pdf, std::string(grey.begin(), grey.end()));
    auto dict = image.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(pixels_wide));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(pixels_high));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    auto page = QPDFObjectHandle::parse("<< /Type /Page /Resources << /XObject << >> >> >>");
    page.getKey("/Resources").getKey("/XObject").replaceKey("/Scan", image);
    page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                     QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0),
                                     QPDFObjectHandle::newReal(width, 3), QPDFObjectHandle::newReal(height, 3)}));
    // An image is drawn into the unit square, so the matrix stretches it over the page: 612 0 0
    // 792 0 0 for a page of 612 × 792. The pixel counts thus set the resolution, not the size.
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "q " + tavocore::text_format::content_number(width) + " 0 0 " +
                                                                    tavocore::text_format::content_number(height) +
                                                                    " 0 0 cm /Scan Do Q"));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    return written(pdf);
}

std::vector<std::uint8_t> layered_document() {
    QPDF pdf;
    pdf.emptyPDF();
    auto font =
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    // The layer must be one indirect object, because /OCGs, /OFF and the pages' /Properties
    // identify it by reference.
    auto layer = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (Hidden) >>"));
    auto layers = QPDFObjectHandle::newArray();
    layers.appendItem(layer);
    auto properties = QPDFObjectHandle::parse("<< /D << /OFF [] >> >>");
    properties.replaceKey("/OCGs", layers);
    // Listing the layer under /OFF of the default configuration is what hides it; /OCGs alone
    // would leave it visible.
    properties.getKey("/D").getKey("/OFF").appendItem(layer);
    pdf.getRoot().replaceKey("/OCProperties", properties);
    // On the third page the black rectangle sits between BDC and EMC and so belongs to the hidden
    // layer. The word after EMC is outside it and stays visible.
    const char* contents[] = {"BT /F1 40 Tf 72 600 Td (Words) Tj ET", "BT /F1 40 Tf 72 600 Td (Turned) Tj ET",
                              "/OC /L1 BDC 0 g 100 100 400 500 re f EMC BT /F1 40 Tf 72 700 Td (Shown) Tj ET"};
    // The pages share a size but differ in one trait each: the first has an annotation, the second
    // a quarter turn, the third the layered content.
    for (int i = 0; i < 3; ++i) {
        auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
        auto resources = QPDFObjectHandle::parse("<< /Font << >> /Properties << >> >>");
        resources.getKey("/Font").replaceKey("/F1", font);
        // /L1 is what the content stream's BDC operator looks up; the first two pages carry the
        // entry without using it.
        resources.getKey("/Properties").replaceKey("/L1", layer);
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, contents[i]));
        // The square has no appearance stream, so a renderer has to draw it from /C and /IC. Its
        // rectangle spans the start of the word at 72, 600, and /F 4 sets the print flag.
        if (i == 0)
            page.replaceKey("/Annots", QPDFObjectHandle::parse(
                                           "[<< /Type /Annot /Subtype /Square /Rect [60 580 300 660] /C [0 0 1] "
                                           "/IC [0 0 1] /F 4 >>]"));
        if (i == 1) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
        pdf.addPage(page, false);
    }
    return tavotest::written(pdf);
}

}  // namespace tavotest
