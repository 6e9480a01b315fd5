#include "display/PageTree.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace {

// PDFium's bound on the depth of the page tree and of a /Parent chain.
constexpr int kMaxDepth = 1024;

const QRectF kLetter(0, 0, 612, 792);

// QPDF keeps every object it has read, and reading a page reads the whole object
// stream it is in; the file is opened afresh after this many pages were looked for,
// so that looking at every page of a long document does not hold all its objects.
constexpr int kPagesPerOpening = 256;

// A /Pages node has /Kids; anything else in the tree stands for a page, as in PDFium.
bool isNode(QPDFObjectHandle object) { return object.isDictionary() && object.hasKey("/Kids"); }

bool sameObject(QPDFObjectHandle a, QPDFObjectHandle b) {
    return a.isIndirect() && b.isIndirect() && a.getObjGen() == b.getObjGen();
}

// True when the object was met before; direct objects cannot close a loop.
bool seenBefore(std::set<QPDFObjGen>& seen, QPDFObjectHandle object) {
    return object.isIndirect() && !seen.insert(object.getObjGen()).second;
}

// An inheritable page attribute: the nearest non-null value up the /Parent chain.
QPDFObjectHandle inherited(QPDFObjectHandle node, const char* key) {
    std::set<QPDFObjGen> seen;
    for (int hop = 0; hop < kMaxDepth && node.isDictionary() && !seenBefore(seen, node); ++hop) {
        QPDFObjectHandle value = node.getKey(key);
        if (!value.isNull()) return value;
        node = node.getKey("/Parent");
    }
    return QPDFObjectHandle::newNull();
}

// A box as PDFium reads it: four items, any that is no number counting as 0,
// normalised; anything else is no box.
QRectF box(QPDFObjectHandle value) {
    if (!value.isArray() || value.getArrayNItems() != 4) return {};
    float n[4];
    for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle item = value.getArrayItem(i);
        n[i] = item.isNumber() ? static_cast<float>(item.getNumericValue()) : 0.0f;
    }
    return QRectF(QPointF(std::min(n[0], n[2]), std::min(n[1], n[3])),
                  QPointF(std::max(n[0], n[2]), std::max(n[1], n[3])));
}

int rotation(QPDFObjectHandle value) {
    long long degrees = 0;
    if (value.isInteger()) degrees = value.getIntValue();
    else if (value.isReal()) degrees = static_cast<long long>(std::trunc(value.getNumericValue()));
    // Quarter turns, truncated; negative turns count back from a full turn.
    int turns = static_cast<int>((degrees / 90) % 4);
    if (turns < 0) turns += 4;
    return turns * 90;
}

QRectF mediaBoxOf(QPDFObjectHandle page) {
    const QRectF media = box(inherited(page, "/MediaBox"));
    return media.isEmpty() ? kLetter : media;
}

bool sameBox(const QRectF& a, const QRectF& b) {
    if (a.isEmpty() || b.isEmpty()) return a.isEmpty() && b.isEmpty();
    return std::abs(a.left() - b.left()) < 0.01 && std::abs(a.right() - b.right()) < 0.01 &&
           std::abs(a.top() - b.top()) < 0.01 && std::abs(a.bottom() - b.bottom()) < 0.01;
}

// Whether the page shows what PDFium reported: its crop box within its media box.
bool shows(QPDFObjectHandle page, const QRectF& shown, int turned) {
    if (!page.isDictionary() || rotation(inherited(page, "/Rotate")) != turned) return false;
    const QRectF media = mediaBoxOf(page);
    const QRectF crop = box(inherited(page, "/CropBox"));
    return sameBox(crop.isEmpty() ? media : crop.intersected(media), shown);
}

// How many pages a kid of a /Pages node stands for by its /Count; none when the
// count is missing or negative.
std::optional<long long> pagesIn(QPDFObjectHandle kid, QPDFObjectHandle parent) {
    if (sameObject(kid, parent)) return 0;  // PDFium skips a node listing itself
    if (!isNode(kid)) return 1;
    QPDFObjectHandle count = kid.getKey("/Count");
    if (!count.isInteger() || count.getIntValue() < 0) return std::nullopt;
    return count.getIntValue();
}

// Page `index` found by going down the tree, skipping subtrees by their /Count. A
// count that does not add up to its kids' on the way, or a loop, gives none.
std::optional<QPDFObjectHandle> descend(QPDFObjectHandle node, long long index) {
    std::set<QPDFObjGen> seen;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        if (!isNode(node)) return index == 0 ? std::optional(node) : std::nullopt;
        QPDFObjectHandle kids = node.getKey("/Kids");
        QPDFObjectHandle count = node.getKey("/Count");
        if (seenBefore(seen, node) || !kids.isArray() || !count.isInteger()) return std::nullopt;
        std::optional<QPDFObjectHandle> next;
        long long total = 0;
        for (QPDFObjectHandle kid : kids.getArrayAsVector()) {
            const std::optional<long long> pages = pagesIn(kid, node);
            if (!pages) return std::nullopt;
            if (!next && index < *pages) next = kid;
            else if (!next) index -= *pages;
            total += *pages;
        }
        if (!next || total != count.getIntValue()) return std::nullopt;
        node = *next;
    }
    return std::nullopt;
}

// Pages under a /Pages node as PDFium counts them: its /Count when that is a
// plausible number, else its kids, each node once.
long long countedPages(QPDFObjectHandle node, std::set<QPDFObjGen>& seen, int depth) {
    constexpr long long kMaxPages = 0xFFFFF;  // PDFium's bound on a page count
    QPDFObjectHandle count = node.getKey("/Count");
    if (count.isInteger() && count.getIntValue() > 0 && count.getIntValue() < kMaxPages) return count.getIntValue();
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (!kids.isArray() || depth >= kMaxDepth) return 0;
    long long pages = 0;
    for (QPDFObjectHandle kid : kids.getArrayAsVector()) {
        if (!kid.isDictionary() || (kid.isIndirect() && seen.count(kid.getObjGen()))) continue;
        if (!kid.hasKey("/Kids")) {
            ++pages;
            continue;
        }
        if (kid.isIndirect()) seen.insert(kid.getObjGen());
        pages += countedPages(kid, seen, depth + 1);
        if (kid.isIndirect()) seen.erase(kid.getObjGen());
    }
    return pages;
}

}  // namespace

std::optional<int> PageTree::pageCount(const QByteArray& bytes, Rebuild rebuild) {
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.setAttemptRecovery(rebuild == Rebuild::allowed);
        pdf.processMemoryFile("counted", bytes.constData(), static_cast<size_t>(bytes.size()));
        QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
        if (!root.isDictionary()) return 0;
        if (!root.hasKey("/Kids")) return 1;
        std::set<QPDFObjGen> seen;
        if (root.isIndirect()) seen.insert(root.getObjGen());
        return int(std::min<long long>(countedPages(root, seen, 0), std::numeric_limits<int>::max()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

struct PageTree::State {
    QPDF pdf;
    bool opened = false;
    int pagesLookedFor = 0;
    // The pages met so far walking the tree in PDFium's order, and where the walk
    // stands: the nodes being gone through and the next kid of each.
    std::vector<QPDFObjectHandle> walked;
    std::vector<std::pair<QPDFObjectHandle, int>> path;
    std::set<QPDFObjGen> nodesSeen;
    bool walkStarted = false;

    // Page `index` walking the tree kid by kid, whatever the counts say.
    std::optional<QPDFObjectHandle> walk(size_t index) {
        if (!walkStarted) {
            walkStarted = true;
            QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
            if (isNode(root)) {
                seenBefore(nodesSeen, root);
                path.emplace_back(root, 0);
            } else if (root.isDictionary()) {
                walked.push_back(root);  // a tree of one page
            }
        }
        while (walked.size() <= index && !path.empty()) {
            QPDFObjectHandle kids = path.back().first.getKey("/Kids");
            const int at = path.back().second++;
            if (!kids.isArray() || at >= kids.getArrayNItems()) {
                path.pop_back();
                continue;
            }
            QPDFObjectHandle kid = kids.getArrayItem(at);
            if (!isNode(kid)) walked.push_back(kid);
            else if (path.size() < size_t(kMaxDepth) && !seenBefore(nodesSeen, kid)) path.emplace_back(kid, 0);
        }
        if (index < walked.size()) return walked[index];
        return std::nullopt;
    }
};

PageTree::PageTree(const QByteArray& bytes) : bytes_(bytes) {}

PageTree::~PageTree() = default;

void PageTree::reopen() {
    state_ = std::make_unique<State>();
    state_->pdf.setSuppressWarnings(true);
    // Reads from the document's buffer; nothing is copied.
    state_->pdf.processMemoryFile("display", bytes_.constData(), static_cast<size_t>(bytes_.size()));
    state_->opened = true;
}

void PageTree::open() {
    if (state_) return;
    try {
        reopen();
    } catch (const std::exception&) {
        // Told as nothing when asked.
    }
}

std::optional<QRectF> PageTree::mediaBox(int index, const QRectF& shown, int rotation) {
    if (index < 0) return std::nullopt;
    try {
        if (!state_ || (state_->opened && state_->pagesLookedFor >= kPagesPerOpening)) reopen();
        if (!state_->opened) return std::nullopt;
        ++state_->pagesLookedFor;
        // Counts are usually right and save reading the pages before this one; a
        // page found that does not show what PDFium showed is looked for again.
        const auto found = descend(state_->pdf.getRoot().getKey("/Pages"), index);
        if (found && shows(*found, shown, rotation)) return mediaBoxOf(*found);
        const auto walked = state_->walk(size_t(index));
        if (walked && shows(*walked, shown, rotation)) return mediaBoxOf(*walked);
    } catch (const std::exception&) {
        // A file QPDF cannot read, or a broken object on the way: nothing is told.
    }
    return std::nullopt;
}
