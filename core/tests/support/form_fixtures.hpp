#pragma once
// Documents with interactive forms, built object by object through QPDF, and reading
// fields back out of saved bytes.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavotest {

class FormDoc {
public:
    // Blank pages of 612 × 792 points; an AcroForm with an empty Fields array unless
    // `with_form` is false.
    explicit FormDoc(int pages = 1, bool with_form = true);

    QPDF& pdf() { return *pdf_; }
    QPDFObjectHandle page(int index) { return pages_.at(static_cast<std::size_t>(index)); }
    QPDFObjectHandle form() { return pdf_->getRoot().getKey("/AcroForm"); }

    // A new indirect object from PDF syntax; write references with ref().
    QPDFObjectHandle make(const std::string& syntax);
    static std::string ref(QPDFObjectHandle object);

    // Lists a top-level field in the AcroForm's Fields.
    QPDFObjectHandle list(QPDFObjectHandle field);
    // Shows a widget on a page: appended to its Annots, with P set.
    QPDFObjectHandle show(QPDFObjectHandle widget, int page = 0);

    // A merged text field and widget, listed and shown.
    QPDFObjectHandle text_field(const std::string& name, const std::string& rect = "[100 700 300 720]",
                                const std::string& extra = "", int page = 0);
    // A check box with the on state `on` (and Off) in its normal appearance.
    QPDFObjectHandle checkbox(const std::string& name, const std::string& on = "Yes",
                              const std::string& extra = "", int page = 0);
    // A radio group with one button per state, side by side on the page.
    QPDFObjectHandle radio_group(const std::string& name, const std::vector<std::string>& states,
                                 const std::string& extra = "", int page = 0);
    // A merged choice field with plain options.
    QPDFObjectHandle choice(const std::string& name, const std::vector<std::string>& options,
                            const std::string& extra = "", const std::string& rect = "[100 500 200 550]",
                            int page = 0);

    std::vector<std::uint8_t> bytes();

private:
    std::unique_ptr<QPDF> pdf_;
    std::vector<QPDFObjectHandle> pages_;
};

// The saved document parsed again; it lives until the process ends, so handles taken
// from it stay usable.
struct Reopened {
    std::shared_ptr<QPDF> pdf;
    // The terminal field dictionary with this full name, or a null handle.
    QPDFObjectHandle field(const std::string& name);
    // The content of the widget's normal appearance stream (N, or N's `state`).
    std::string appearance(QPDFObjectHandle widget, const std::string& state = "");
    QPDFObjectHandle page(int index = 0);
};
Reopened reopen(const std::vector<std::uint8_t>& bytes);

// `qpdf --check` accepts the bytes.
bool qpdf_accepts(const std::vector<std::uint8_t>& bytes);

}  // namespace tavotest
