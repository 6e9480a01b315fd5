#pragma once
// A document's page tree read through QPDF, for what PDFium does not tell of a page:
// the media box it inherits from a /Pages node. QPDF reads objects on demand, so
// opening reads the cross-reference table only, and finding a page reads its
// ancestors and their kids, not every page. Not thread-safe: its owner guards it.
#include <QByteArray>
#include <QRectF>

#include <memory>
#include <optional>

class PageTree {
public:
    // The bytes are read in place and must outlive the tree; nothing is read yet.
    explicit PageTree(const QByteArray& bytes);
    ~PageTree();
    PageTree(const PageTree&) = delete;
    PageTree& operator=(const PageTree&) = delete;

    // Reads the cross-reference table now rather than at the first question (a
    // file QPDF cannot read then tells nothing).
    void open();

    // The media box of page `index` (pages counted as PDFium does) as PDFium draws
    // it: the nearest /MediaBox up its /Parent chain, four numbers normalised, US
    // Letter when there is none or it is no such box. Given only when the page found
    // shows `shown` (its crop box within that media box) with `rotation`, as PDFium
    // reported for it; else nothing, when the trees disagree or do not parse.
    std::optional<QRectF> mediaBox(int index, const QRectF& shown, int rotation);

    // How many pages PDFium finds in the file, read from its page tree without
    // PDFium (a long file's count is in its root node); none when QPDF cannot read it.
    // A file whose cross-references must be rebuilt is read only when that is allowed:
    // the rebuild reads the whole file, too long for the main thread.
    enum class Rebuild { refused, allowed };
    static std::optional<int> pageCount(const QByteArray& bytes, Rebuild rebuild = Rebuild::refused);

private:
    struct State;
    // Opens the file afresh; throws when QPDF cannot read it.
    void reopen();
    const QByteArray& bytes_;
    std::unique_ptr<State> state_;  // made when first asked
};
