/*
 * Builds small PDF forms in memory out of PDF syntax strings, writes them to bytes, and reads
 * bytes back so that fields and appearances can be looked up. A field is made as an indirect
 * object, listed in the form's /Fields and, where it is also a widget, put on a page's /Annots.
 * Builders return the live handle, so later edits reach the document until it is written. Reading
 * back goes through the engine's own field collection, while the qpdf check judges the bytes
 * separately.
 */
#include "support/form_fixtures.hpp"

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/Buffer.hh>

#include "forms.hpp"
#include "support/objmodel_fixtures.hpp"

namespace tavotest {

FormDoc::FormDoc(int pages, bool with_form) : pdf_(std::make_unique<QPDF>()) {
    pdf_->emptyPDF();
    QPDFPageDocumentHelper helper(*pdf_);
    for (int i = 0; i < pages; ++i) {
        auto page = pdf_->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(pdf_.get(), ""));
        helper.addPage(QPDFPageObjectHelper(page), false);
    }
    pages_ = pdf_->getAllPages();
    if (with_form) pdf_->getRoot().replaceKey("/AcroForm", make("<< /Fields [] >>"));
}

// Parsing with the document as context lets the syntax hold references such as those from ref().
// The string must be exactly one PDF object.
QPDFObjectHandle FormDoc::make(const std::string& syntax) {
    return pdf_->makeIndirectObject(QPDFObjectHandle::parse(pdf_.get(), syntax));
}

// Gives "12 0 R" for object 12, generation 0. The object must be indirect, since a direct one has
// no number to refer to.
std::string FormDoc::ref(QPDFObjectHandle object) { return object.getObjGen().unparse(' ') + " R"; }

QPDFObjectHandle FormDoc::list(QPDFObjectHandle field) {
    form().getKey("/Fields").appendItem(field);
    return field;
}

// The widget and page are tied both ways: /Annots lists the widget, and /P points back to the
// page.
QPDFObjectHandle FormDoc::show(QPDFObjectHandle widget, int index) {
    auto p = page(index);
    if (!p.getKey("/Annots").isArray()) p.replaceKey("/Annots", QPDFObjectHandle::newArray());
    p.getKey("/Annots").appendItem(widget);
    widget.replaceKey("/P", p);
    return widget;
}

// Field and widget are one dictionary here. The name goes into a literal string as is, so
// unbalanced parentheses or backslashes in it would change the syntax.
QPDFObjectHandle FormDoc::text_field(const std::string& name, const std::string& rect, const std::string& extra,
                                     int page) {
    return show(list(make("<< /Type /Annot /Subtype /Widget /FT /Tx /T (" + name + ") /Rect " + rect + " " + extra +
                          " >>")),
                page);
}

namespace {
// With on as "Yes" the result has the form "/AP << /N << /Yes 8 0 R /Off 9 0 R >> >>". The off
// stream is empty, so that state draws nothing.
std::string states_ap(FormDoc& doc, const std::string& on) {
    auto on_stream = QPDFObjectHandle::newStream(&doc.pdf(), "0 g 2 2 8 8 re f");
    on_stream.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 12 12] >>"));
    auto off_stream = QPDFObjectHandle::newStream(&doc.pdf(), "");
    off_stream.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 12 12] >>"));
    return "/AP << /N << /" + on + " " + FormDoc::ref(on_stream) + " /Off " + FormDoc::ref(off_stream) + " >> >>";
}
}  // namespace

QPDFObjectHandle FormDoc::checkbox(const std::string& name, const std::string& on, const std::string& extra,
                                   int page) {
    return show(list(make("<< /Type /Annot /Subtype /Widget /FT /Btn /T (" + name + ") /Rect [100 600 112 612] " +
                          states_ap(*this, on) + " /AS /Off " + extra + " >>")),
                page);
}

QPDFObjectHandle FormDoc::radio_group(const std::string& name, const std::vector<std::string>& states,
                                      const std::string& extra, int page) {
    // Only the group enters /Fields; its widgets hang from /Kids and have no /T of their own. It
    // must exist first because each widget's /Parent refers to it.
    auto group = list(make("<< /FT /Btn /Ff 49152 /T (" + name + ") /Kids [] " + extra + " >>"));
    int x = 100;
    for (const auto& state : states) {
        auto widget = make("<< /Type /Annot /Subtype /Widget /Parent " + ref(group) + " /Rect [" +
                           std::to_string(x) + " 400 " + std::to_string(x + 12) + " 412] " +
                           states_ap(*this, state) + " /AS /Off >>");
        group.getKey("/Kids").appendItem(widget);
        show(widget, page);
        // Boxes are 12 wide with a gap of 8, so the third one spans x 140 to 152.
        x += 20;
    }
    return group;
}

QPDFObjectHandle FormDoc::choice(const std::string& name, const std::vector<std::string>& options,
                                 const std::string& extra, const std::string& rect, int page) {
    std::string opt;
    for (const auto& o : options) opt += "(" + o + ") ";
    return show(list(make("<< /Type /Annot /Subtype /Widget /FT /Ch /T (" + name + ") /Rect " + rect + " /Opt [" +
                          opt + "] " + extra + " >>")),
                page);
}

std::vector<std::uint8_t> FormDoc::bytes() {
    QPDFWriter writer(*pdf_);
    writer.setOutputMemory();
    // A fixed /ID keeps it from varying between runs.
    writer.setStaticID(true);
    writer.setCompressStreams(false);
    // Keeps objects that were made but never linked into the document.
    writer.setPreserveUnreferencedObjects(true);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return {buffer->getBuffer(), buffer->getBuffer() + buffer->getSize()};
}

QPDFObjectHandle Reopened::field(const std::string& name) {
    for (const auto& f : tavocore::forms::collect(*pdf))
        if (f.field.name == name) return pdf->getObject(f.id);
    return QPDFObjectHandle::newNull();
}

// Pass a state for a button, whose /N is a dictionary of streams, and an empty one where /N is
// itself the stream. A mismatch gives the placeholder text.
std::string Reopened::appearance(QPDFObjectHandle widget, const std::string& state) {
    auto normal = widget.getKey("/AP").getKey("/N");
    if (!state.empty()) normal = normal.getKey("/" + state);
    if (!normal.isStream()) return "(no appearance)";
    auto data = normal.getStreamData(qpdf_dl_generalized);
    return {reinterpret_cast<const char*>(data->getBuffer()), data->getSize()};
}

// A negative index becomes a huge one in the cast, so at() throws for it as for one past the end.
QPDFObjectHandle Reopened::page(int index) { return pdf->getAllPages().at(static_cast<std::size_t>(index)); }

Reopened reopen(const std::vector<std::uint8_t>& bytes) {
    // Kept for the whole run, so handles taken from a temporary stay usable.
    static std::vector<std::shared_ptr<QPDF>> kept;
    kept.push_back(open_qpdf(bytes));
    return {kept.back()};
}

bool qpdf_accepts(const std::vector<std::uint8_t>& bytes) {
    auto result = qpdf_cli(bytes, "--check");
    // qpdf exits with 3 when it only has warnings, so a file that merely warns is refused too.
    return result.status == 0;
}

}  // namespace tavotest
