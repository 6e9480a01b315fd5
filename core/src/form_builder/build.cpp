// Building a questionnaire as a new fillable PDF that carries it in its catalog.
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <memory>

#include "fill_sign.hpp"
#include "form_builder.hpp"
#include "forms.hpp"
#include "incremental.hpp"
#include "lib/core_error.hpp"
#include "lib/text_format.hpp"

namespace tavocore::form_builder {

namespace {

using text_format::message_number;

// A questionnaire becomes a PDF in one pass over a document held in memory. lay_out supplies drawn
// page content and planned fields; add_pages turns the content into pages, and
// form_design::add_field then puts each field on its page. The questionnaire goes into the catalog
// last, because it records the names the fields were actually given. Pages therefore come before
// fields, and fields before the TavoForm dictionary.
QPDFObjectHandle name(std::string_view text) { return QPDFObjectHandle::newName("/" + std::string(text)); }

QPDFObjectHandle real(float value) { return QPDFObjectHandle::newReal(message_number(value)); }

QPDFObjectHandle text_array(const std::vector<std::string>& texts) {
    auto array = QPDFObjectHandle::newArray();
    for (const auto& text : texts) array.appendItem(forms::text_string(text));
    return array;
}

// The TavoForm dictionary: the questionnaire and the names of each block's fields.
QPDFObjectHandle stored_dictionary(const FormSpec& spec, const std::vector<std::vector<std::string>>& fields) {
    // Expects one list in `fields` for each block, at the same index; blocks that ask nothing
    // store an empty array. Values are stored as given: blank options and an out-of-range line
    // count stay, though the layout drops or clamps them.
    auto blocks = QPDFObjectHandle::newArray();
    for (std::size_t i = 0; i < spec.blocks.size(); ++i) {
        const FormBlock& block = spec.blocks[i];
        auto entry = QPDFObjectHandle::newDictionary();
        entry.replaceKey("/Kind", name(kind_name(block.kind)));
        entry.replaceKey("/Label", forms::text_string(block.label));
        entry.replaceKey("/Help", forms::text_string(block.help));
        entry.replaceKey("/Required", QPDFObjectHandle::newBool(block.required));
        entry.replaceKey("/Options", text_array(block.options));
        entry.replaceKey("/Half", QPDFObjectHandle::newBool(block.half));
        entry.replaceKey("/Lines", QPDFObjectHandle::newInteger(block.lines));
        entry.replaceKey("/Fields", text_array(fields[i]));
        blocks.appendItem(entry);
    }
    auto dictionary = QPDFObjectHandle::newDictionary();
    dictionary.replaceKey("/Version", QPDFObjectHandle::newInteger(1));
    dictionary.replaceKey("/Page", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                       real(spec.page.width), real(spec.page.height)}));
    dictionary.replaceKey("/Blocks", blocks);
    return dictionary;
}

// The layout's pages, each with its footer when there are several.
void add_pages(QPDF& pdf, const FormSpec& spec, const Layout& layout) {
    // Both fonts are indirect objects, so the pages share them. The resource names F and B below
    // must match the ones text_op writes.
    auto regular = pdf.makeIndirectObject(font("Helvetica"));
    auto bold = pdf.makeIndirectObject(font("Helvetica-Bold"));
    QPDFPageDocumentHelper pages(pdf);
    const std::size_t count = layout.pages.size();
    for (std::size_t i = 0; i < count; ++i) {
        std::string content = layout.pages[i];
        // Centred on the page: a footer 60 points wide on a 612-point page starts at (612 - 60) ×
        // 0.5 = 276. Its baseline at 27 lies below the floor at which the layout starts a new
        // page.
        if (count > 1) {
            const std::string footer = "Page " + std::to_string(i + 1) + " of " + std::to_string(count);
            content += text_op(footer, false, {0.35f, 0.35f, 0.35f},
                               (spec.page.width - text_width(footer, false, 8.5f)) * 0.5f, 27, 8.5f);
        }
        auto fonts = QPDFObjectHandle::newDictionary();
        fonts.replaceKey("/F", regular);
        fonts.replaceKey("/B", bold);
        auto resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/Font", fonts);
        auto page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", name("Page"));
        page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                         QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0),
                                         real(spec.page.width), real(spec.page.height)}));
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
        page.replaceKey("/Resources", resources);
        // Passing false appends the page, so page i of the layout is page i of the document, which
        // the fields' page numbers rely on.
        pages.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    }
}

}  // namespace

QPDFObjectHandle font(std::string_view base_font) { return fill_sign::standard_font_dictionary(base_font); }

Bytes build_form(const FormSpec& spec) {
    // Both limits are allowed. A side that is not a number fails both comparisons and is refused
    // too.
    auto fits = [](float side) { return side >= 200 && side <= 2000; };
    if (!fits(spec.page.width) || !fits(spec.page.height))
        throw CoreError::invalid_input("a page of " + message_number(spec.page.width) + " × " +
                                       message_number(spec.page.height) + " points is out of range");
    const Layout layout = lay_out(spec);

    // The pages, the fields and the stored questionnaire are made in one document in
    // memory and written once.
    auto pdf = std::make_unique<QPDF>();
    incremental::object_model([&] {
        pdf->setSuppressWarnings(true);
        pdf->emptyPDF();
        add_pages(*pdf, spec, layout);
    });
    // The document takes ownership and leaves `pdf` null, so later steps go through doc.pdf().
    incremental::Document doc(std::move(pdf), {});

    // Sized by blocks rather than by questions, so that PlacedField::block can index it directly.
    std::vector<std::vector<std::string>> fields(spec.blocks.size());
    for (const PlacedField& planned : layout.fields) {
        const auto added = form_design::add_field(doc, planned.page, planned.rect, planned.design);
        auto& names = fields[planned.block];
        // The buttons of a multiple-choice question share a name, so three options plan three
        // fields but store one name. Checkboxes have a name each, and all of those are kept, in
        // layout order.
        if (std::find(names.begin(), names.end(), added.name) == names.end()) names.push_back(added.name);
    }

    incremental::object_model([&] {
        doc.pdf().getRoot().replaceKey("/TavoForm", doc.pdf().makeIndirectObject(stored_dictionary(spec, fields)));
    });
    return incremental::write(doc.pdf(), "1.7");
}

}  // namespace tavocore::form_builder
