#pragma once
// A scanned document for the benchmarks, made through the engine from a manual.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <memory>
#include <variant>

#include "export.hpp"
#include "from_images.hpp"
#include "incremental.hpp"

namespace tavobench {

// Each page of the manual rendered as a 300 dpi JPEG and placed on a Letter page, as
// a scanner writes them.
inline tavocore::Bytes scanned(const tavocore::Bytes& manual, int pages) {
    auto empty = std::make_unique<QPDF>();
    empty->emptyPDF();
    tavocore::incremental::Document doc(std::move(empty), {});
    QPDFPageDocumentHelper helper(doc.pdf());
    for (int i = 0; i < pages; ++i) {
        const tavocore::Bytes jpeg = tavocore::export_::page_image(manual, static_cast<std::uint32_t>(i), 300, tavocore::export_::Jpeg{85});
        auto placed = tavocore::from_images::picture(doc, jpeg);
        const auto& picture = std::get<tavocore::from_images::Picture>(placed);
        auto page = QPDFObjectHandle::parse(&doc.pdf(), "<< /Type /Page /MediaBox [0 0 612 792] >>");
        auto xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Im0", doc.pdf().getObject(picture.object));
        auto resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&doc.pdf(), "q 612 0 0 792 0 0 cm /Im0 Do Q"));
        helper.addPage(QPDFPageObjectHelper(doc.pdf().makeIndirectObject(page)), false);
    }
    return tavocore::incremental::write(doc.pdf());
}

}  // namespace tavobench
