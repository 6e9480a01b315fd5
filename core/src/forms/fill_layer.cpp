// The field tree PDFium's form-fill layer gets: PDFium follows every path through the
// Kids, so a tree whose Kids name a node twice, level after level, takes it
// exponential time. Such a document is drawn from a copy where each node is named once.
#include <memory>
#include <set>

#include "forms.hpp"
#include "loading.hpp"

namespace tavocore::forms {

namespace {

// PDFium reads no deeper than this; below it, repeats cost nothing.
constexpr int kDeepest = 32;
// Kids entries looked at in all; a tree larger than this is not handed over at all.
constexpr std::size_t kMostEntries = std::size_t{1} << 22;

class Pruning {
public:
    // Drops from `array` every reference to a node already reached, then follows the rest.
    void entries(QPDFObjectHandle array, int depth) {
        if (!array.isArray() || depth > kDeepest) return;
        const int count = array.getArrayNItems();
        for (int i = count - 1; i >= 0; --i) {
            if (++looked_at_ > kMostEntries) throw TooLarge{};
            auto entry = array.getArrayItem(i);
            if (entry.isIndirect() && !seen_.insert(entry.getObjGen()).second) {
                array.eraseItem(i);
                changed_ = true;
            }
        }
        for (auto entry : array.aitems()) node(entry, depth);
    }

    // Follows the Kids of a node reached from outside the tree (a page's widget).
    void root(QPDFObjectHandle entry) {
        if (entry.isIndirect() && !seen_.insert(entry.getObjGen()).second) return;
        node(entry, 0);
    }

    bool changed() const { return changed_; }
    struct TooLarge {};

private:
    void node(QPDFObjectHandle entry, int depth) {
        if (entry.isDictionary()) entries(entry.getKey("/Kids"), depth + 1);
    }

    std::set<QPDFObjGen> seen_;
    std::size_t looked_at_ = 0;
    bool changed_ = false;
};

// The copy to draw from, or null when the tree is a tree already.
std::shared_ptr<const Bytes> pruned_copy(ByteSpan bytes) {
    QPDF pdf;
    try {
        // Bounded by work as well as faults, as every edit's load is: a file whose
        // recovery rereads it over and over goes to PDFium as it is.
        incremental::load(pdf, bytes, "document");
        auto form = pdf.getRoot().getKey("/AcroForm");
        if (!form.isDictionary()) return nullptr;
        Pruning pruning;
        try {
            // Fields first, so a node keeps the place the form gives it.
            pruning.entries(form.getKey("/Fields"), 0);
            for (auto page : loading::page_objects(pdf)) {
                auto annots = page.getKey("/Annots");
                if (!annots.isArray()) continue;
                for (auto annot : annots.aitems()) pruning.root(annot);
            }
            if (!pruning.changed()) return nullptr;
        } catch (const Pruning::TooLarge&) {
            form.replaceKey("/Fields", QPDFObjectHandle::newArray());
        }
        return std::make_shared<const Bytes>(incremental::write(pdf));
    } catch (const std::exception&) {
    }
    // What QPDF can't read or write goes to PDFium as it is.
    return nullptr;
}

}  // namespace

std::shared_ptr<const Bytes> form_fill_copy(ByteSpan pdf) { return pruned_copy(pdf); }

loading::SharedDocument open_for_drawing(const library::PdfiumAccess& access, ByteSpan pdf, std::uint32_t page) {
    return loading::open_shared_for_forms(access, pdf, form_fill_copy, page);
}

}  // namespace tavocore::forms
