#include "loading.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFWriter.hh>
#include <xxhash.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "incremental.hpp"
#include "lib/bulk_bytes.hpp"

namespace tavocore::loading {


namespace {

// ---- the page tree as QPDF reads it

constexpr int kMaxTreeDepth = 256;
// Pages and nodes reached a second time are read again, as other readers do; past
// this many repeats a fuzzed tree of shared nodes is cut instead of growing without end.
constexpr long long kMaxRepeats = 100000;
constexpr const char* kInheritable[] = {"/Resources", "/MediaBox", "/CropBox", "/Rotate"};

struct Leaf {
    QPDFObjectHandle page;
    std::vector<std::pair<std::string, QPDFObjectHandle>> inherited;
    bool repeated = false;  // a page already read earlier in the tree: a copy takes this place
};

// The pages in reading order, and whether the tree is one PDFium may edit as it is.
struct Tree {
    std::vector<Leaf> leaves;
    bool sound = true;
    bool root_is_node = true;
};

// Reads the tree as QPDF's page list and PDFium do: a node or page reached twice is
// read twice (its pages repeated), a loop back to a node on the way is cut, and a
// kid that is no dictionary, or the catalog, is no page. It reads on from where it
// stopped, so a call about one page needs the tree only as far as that page.
using Inherited = std::vector<std::pair<std::string, QPDFObjectHandle>>;

class TreeWalk {
public:
    TreeWalk(Tree& tree, QPDF& pdf) : tree_(tree), catalog_(pdf.getRoot().getObjGen()), root_(pdf.getRoot().getKey("/Pages")) {}

    // Reads on until the tree holds more than `pages` pages or is read whole;
    // answers whether it is read whole.
    bool read_until(std::size_t pages) {
        if (!started_) {
            started_ = true;
            enter(root_, {}, 0);
        }
        while (!nodes_.empty()) {
            if (tree_.leaves.size() > pages) return false;
            Node& node = nodes_.back();
            if (node.next < node.kids.getArrayNItems()) {
                auto kid = node.kids.getArrayItem(node.next++);
                // `enter` copies what is passed before it adds a node.
                if (auto leaf = enter(kid, node.passed, node.depth + 1)) nodes_.back().pages += *leaf;
                continue;
            }
            // The node is read whole: its count can be checked.
            const long long counted = node.pages;
            if (node.indirect) path_.erase(node.og);
            auto count = node.dict.getKey("/Count");
            if (!count.isInteger() || count.getIntValue() != counted) tree_.sound = false;
            nodes_.pop_back();
            if (!nodes_.empty()) nodes_.back().pages += counted;
        }
        return true;
    }

private:
    struct Node {
        QPDFObjectHandle dict, kids;
        QPDFObjGen og;
        bool indirect = false;
        int next = 0;        // the kid to read next
        Inherited passed;    // what the node's kids inherit
        long long pages = 0; // read under it so far
        int depth = 0;
    };

    // Reads a kid: a page (1), something that is no page (0), or a node whose kids
    // are read next (nothing yet).
    std::optional<long long> enter(QPDFObjectHandle node, const Inherited& inherited, int depth) {
        if (depth > kMaxTreeDepth || !node.isDictionary()) return fault();
        const QPDFObjGen og = node.isIndirect() ? node.getObjGen() : QPDFObjGen();
        if (!node.isIndirect()) tree_.sound = false;
        else if (og == catalog_ || path_.count(og)) return fault();

        auto kids = node.getKey("/Kids");
        if (!kids.isArray()) {
            const bool repeated = node.isIndirect() && !reached_.insert(og).second;
            if (repeated && !repeat()) return 0;
            // PDFium reads neither a leaf holding /Kids nor one of another /Type as a page.
            auto type = node.getKey("/Type");
            if (depth == 0 || node.hasKey("/Kids") || (!type.isNull() && !type.isNameAndEquals("/Page")))
                tree_.sound = false;
            if (depth == 0) tree_.root_is_node = false;
            tree_.leaves.push_back({node, inherited, repeated});
            return 1;
        }
        if (node.isIndirect() && !reached_.insert(og).second && !repeat()) return 0;
        auto passed = inherited;
        for (const char* key : kInheritable) {
            auto value = node.getKey(key);
            if (value.isNull()) continue;
            auto slot = std::find_if(passed.begin(), passed.end(), [&](auto& item) { return item.first == key; });
            if (slot == passed.end()) passed.emplace_back(key, value);
            else slot->second = value;
        }
        if (node.isIndirect()) path_.insert(og);
        nodes_.push_back({node, kids, og, node.isIndirect(), 0, std::move(passed), 0, depth});
        return std::nullopt;
    }

    long long fault() {
        tree_.sound = false;
        return 0;
    }

    // Whether one more repeat is read.
    bool repeat() {
        tree_.sound = false;
        return ++repeats_ <= kMaxRepeats;
    }

    Tree& tree_;
    QPDFObjGen catalog_;
    QPDFObjectHandle root_;
    bool started_ = false;
    std::vector<Node> nodes_;       // the nodes from the root down to the one being read
    std::set<QPDFObjGen> path_;     // the same, by number
    std::set<QPDFObjGen> reached_;  // every node and page read so far
    long long repeats_ = 0;
};

Tree read_tree(QPDF& pdf) {
    Tree tree;
    TreeWalk(tree, pdf).read_until(std::numeric_limits<std::size_t>::max());
    return tree;
}

// Whether the tree holds no page QPDF reads; reading stops at the first page.
bool reads_no_page(QPDF& pdf) {
    Tree tree;
    TreeWalk(tree, pdf).read_until(0);
    return tree.leaves.empty();
}

// PDFium's document written whole by PDFium, for bytes whose pages only PDFium
// reads (an object QPDF's recovery loses, a page QPDF can't parse); null when
// PDFium reads no page of it either.
std::shared_ptr<const Bytes> pdfium_rewrite(const library::Pdfium& api, FPDF_DOCUMENT doc) {
    if (!doc || api.FPDF_GetPageCount(doc) <= 0 || !library::load_page(api, doc, 0)) return nullptr;
    try {
        return std::make_shared<const Bytes>(library::save_document(api, doc));
    } catch (const CoreError&) {
        return nullptr;
    }
}

// Makes the tree flat and true: every readable page in reading order under one root
// node, a repeated page as a copy of its own, with what it inherited written on itself.
void rebuild_tree(QPDF& pdf, const Tree& tree) {
    if (tree.leaves.empty()) throw CoreError::pdf("no page of the document can be read");
    auto catalog = pdf.getRoot();
    auto root = catalog.getKey("/Pages");
    if (!tree.root_is_node || !root.isDictionary() || !root.isIndirect()) {
        root = incremental::new_object(pdf, QPDFObjectHandle::newDictionary());
        catalog.replaceKey("/Pages", root);
    }
    // Copies are taken before any page is changed, so each keeps what it inherits itself.
    std::vector<QPDFObjectHandle> pages;
    for (const auto& leaf : tree.leaves)
        pages.push_back(leaf.repeated || !leaf.page.isIndirect()
                            ? incremental::new_object(pdf, QPDFObjectHandle(leaf.page).shallowCopy())
                            : leaf.page);
    auto kids = QPDFObjectHandle::newArray();
    for (std::size_t i = 0; i < pages.size(); ++i) {
        auto& page = pages[i];
        for (const auto& [key, value] : tree.leaves[i].inherited)
            if (!page.hasKey(key)) page.replaceKey(key, value);
        page.removeKey("/Kids");
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/Parent", root);
        kids.appendItem(page);
    }
    for (const char* key : kInheritable) root.removeKey(key);
    root.removeKey("/Parent");
    root.replaceKey("/Type", QPDFObjectHandle::newName("/Pages"));
    root.replaceKey("/Kids", kids);
    root.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(tree.leaves.size())));
}

// Loads the bytes with QPDF as the object model would, with the empty password an
// encrypted file may open with.
std::unique_ptr<QPDF> qpdf_load(ByteSpan bytes) {
    auto pdf = std::make_unique<QPDF>();
    incremental::load(*pdf, bytes, "document", "");
    return pdf;
}

// The document written whole, without encryption; stream data is copied as it is.
// A failure is the object model's, so PDFium's own reading may stand in.
std::shared_ptr<const Bytes> qpdf_rewrite(QPDF& pdf) {
    try {
        return std::make_shared<const Bytes>(incremental::write_checked(pdf, [](QPDFWriter& writer) {
            writer.setPreserveEncryption(false);
            writer.setDecodeLevel(qpdf_dl_none);
        }));
    } catch (const CoreError& error) {
        throw std::runtime_error(error.message());
    }
}

// Bytes QPDF read without a warning and found no form in: drawing needs no copy made
// for the form-fill layer. Asked only once the tree's answer is settled, and trusted
// only where nothing was recovered, so that the order of reading can't matter.
bool free_of_forms(QPDF& model) {
    try {
        return !model.anyWarnings() && !model.getRoot().getKey("/AcroForm").isDictionary() && !model.anyWarnings();
    } catch (const std::exception&) {
        return false;  // the form-fill answer is then asked for on its own
    }
}

// What PDFium gets for some bytes: the bytes themselves when they are sound (null
// `repaired`), else QPDF's repair of them.
struct Prepared {
    std::shared_ptr<const Bytes> repaired;
    library::Document doc;
    bool checked = true;
    // QPDF read the bytes without a warning and found no form in them, so drawing
    // needs no copy made for the form-fill layer.
    bool form_free = false;
    // QPDF's reading of the bytes, when PDFium reads them as they are and it read
    // them without a warning: object-model work on them needn't parse them again.
    std::unique_ptr<QPDF> reading;
};

// The repair of a document saved as updates (a signed one), written as an update of
// its bytes, so that they stay the start of every file made from it.
std::shared_ptr<const Bytes> repair_as_update(std::unique_ptr<QPDF> model, ByteSpan pdf) {
    if (model->isEncrypted()) throw CoreError::pdf("the signed document's page tree can't be repaired in an update");
    incremental::Document update(std::move(model), pdf);
    flat_pages(update);
    auto bytes = incremental::save(update);
    if (bytes.size() < pdf.size() || !std::equal(pdf.begin(), pdf.end(), bytes.begin()))
        throw CoreError::pdf("the signed document's page tree can't be repaired in an update");
    return std::make_shared<const Bytes>(std::move(bytes));
}

// Whether every node of the page tree, as PDFium reads the file, is a dictionary:
// PDFium's page edits crash on a kid they read as none, even where QPDF reads the
// same bytes as a sound tree and every page loads. PDFium shows no objects, so its
// own rewrite is read.
bool pdfium_tree_sound(const library::Pdfium& api, FPDF_DOCUMENT doc) {
    const auto rewrite = pdfium_rewrite(api, doc);
    if (!rewrite) return false;
    try {
        const auto model = qpdf_load(*rewrite);
        std::vector<QPDFObjectHandle> nodes{model->getRoot().getKey("/Pages")};
        std::set<QPDFObjGen> seen;
        while (!nodes.empty()) {
            auto node = nodes.back();
            nodes.pop_back();
            if (!node.isDictionary()) return false;
            if (node.isIndirect() && !seen.insert(node.getObjGen()).second) return false;
            auto kids = node.getKey("/Kids");
            if (kids.isArray())
                for (auto& kid : kids.getArrayAsVector()) nodes.push_back(kid);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Whether PDFium loads the page, when it counts it: it may fail one QPDF reads
// without a warning (an object-stream entry whose place is off), and the bytes then
// go the way of a repair.
bool page_loads(const library::Pdfium& api, FPDF_DOCUMENT doc, std::uint32_t page) {
    const int count = api.FPDF_GetPageCount(doc);
    if (count <= 0 || page >= static_cast<std::uint32_t>(count)) return true;
    return static_cast<bool>(library::load_page(api, doc, static_cast<int>(page)));
}

// `page`: the page the call reads (the first for a whole document), which must load.
// `from_pdfium`: the bytes are PDFium's own rewrite, not to be rewritten again.
Prepared prepare(const library::Pdfium& api, ByteSpan pdf, bool editing, bool as_update = false,
                 std::uint32_t page = 0, bool from_pdfium = false) {
    FPDF_DOCUMENT raw = api.FPDF_LoadMemDocument64(const_cast<std::uint8_t*>(pdf.data()), pdf.size(), nullptr);
    library::Document doc(raw, {&api});
    const unsigned long refused_code = raw ? FPDF_ERR_SUCCESS : api.FPDF_GetLastError();
    const library::PdfiumError refused = raw ? library::PdfiumError{} : library::last_error(api);

    std::unique_ptr<QPDF> model;
    std::optional<Tree> tree;
    try {
        model = qpdf_load(pdf);
        tree = read_tree(*model);
    } catch (const CoreError&) {
        throw;
    } catch (const std::exception& error) {
        if (!doc) throw CoreError::from(refused);
        // PDFium reads what QPDF can't: reading may go on; changing an unchecked
        // tree may not.
        if (editing) throw incremental::object_model_error(error);
        return {nullptr, std::move(doc), false};
    }
    // PDFium counts by /Count where it can: a count apart from the pages QPDF reads
    // means the two read the tree apart.
    const int pdfium_pages = doc ? api.FPDF_GetPageCount(doc.get()) : 0;
    // PDFium must find every page it counts: it misses one whose object-stream entry
    // names another object's place, which no reading then shows and on whose kid its
    // page inserts and deletes crash.
    // A signed file is kept as it stands where it can be, but a damaged one only when
    // PDFium loads every page of it: PDFium's edits of a tree whose kids it reads as
    // no dictionary crash.
    auto every_page_loads = [&] {
        for (int i = 0; i < pdfium_pages; ++i)
            if (!library::load_page(api, doc.get(), i)) return false;
        return true;
    };
    if (doc && tree->sound && pdfium_pages >= 0 && static_cast<std::size_t>(pdfium_pages) == tree->leaves.size() &&
        (!model->anyWarnings() || (as_update && every_page_loads() && pdfium_tree_sound(api, doc.get()))) &&
        page_loads(api, doc.get(), page) && library::every_page_found(api, doc.get())) {
        Prepared kept{nullptr, std::move(doc)};
        kept.form_free = free_of_forms(*model);
        if (!model->anyWarnings()) kept.reading = std::move(model);
        return kept;
    }
    // Pages only PDFium finds (objects QPDF can't parse) are read as PDFium reads them;
    // an edit works on PDFium's rewrite, checked as any other bytes.
    if (tree->leaves.empty() && pdfium_pages > 0 && !editing && library::load_page(api, doc.get(), 0))
        return {nullptr, std::move(doc), false};
    if (tree->leaves.empty() && editing && !as_update && !from_pdfium) {
        if (auto rewrite = pdfium_rewrite(api, doc.get())) {
            doc.reset();
            Prepared again = prepare(api, *rewrite, true, false, 0, true);
            if (!again.repaired) again.repaired = std::move(rewrite);
            return again;
        }
    }
    if (!model->isEncrypted() &&
        (refused_code == FPDF_ERR_PASSWORD || (doc && api.FPDF_GetSecurityHandlerRevision(doc.get()) >= 0))) {
        // QPDF's recovery lost an encryption PDFium still sees: its rewrite would pass
        // the still encrypted strings and streams off as plain ones.
        if (!doc) throw CoreError::from(refused);
        if (editing) throw CoreError::pdf("the document's encryption dictionary can't be read");
        return {nullptr, std::move(doc), false};
    }

    std::shared_ptr<const Bytes> repaired;
    try {
        if (as_update) {
            repaired = repair_as_update(std::move(model), pdf);
        } else {
            if (!tree->sound) rebuild_tree(*model, *tree);
            repaired = qpdf_rewrite(*model);
        }
    } catch (const CoreError&) {
        throw;
    } catch (const std::exception& error) {
        if (!doc) throw CoreError::from(refused);
        if (editing) throw incremental::object_model_error(error);
        return {nullptr, std::move(doc), false};
    }
    doc.reset();
    raw = api.FPDF_LoadMemDocument64(const_cast<std::uint8_t*>(repaired->data()), repaired->size(), nullptr);
    if (!raw) throw CoreError::from(refused.text.empty() ? library::last_error(api) : refused);
    library::Document loaded(raw, {&api});
    // A repair written as an update leaves the damaged objects below it as PDFium
    // reads them; if PDFium still reads a node of the tree as no dictionary, the
    // signed bytes can't be kept and edited both.
    if (editing && as_update && !pdfium_tree_sound(api, loaded.get()))
        throw CoreError::pdf("the signed document is damaged: its pages can't be changed without losing its signature");
    return {std::move(repaired), std::move(loaded)};
}

}  // namespace

namespace {

// A page tree read as far as the pages asked for so far, with the object model it
// is read from, to read on when a later call asks for more.
struct PartialCheck {
    explicit PartialCheck(std::unique_ptr<QPDF> pdf) : model(std::move(pdf)), walk(tree, *model) {}
    std::unique_ptr<QPDF> model;  // declared first: outlives the handles below
    Tree tree;
    TreeWalk walk;
};

}  // namespace

struct CachedDocument {
    // The caller's bytes, the key: a copy, or the caller's own where they are too
    // large to keep (the entry then lives only as long as the call's lease), held
    // by `owner` where the call may outlive the caller's hold on them.
    std::shared_ptr<const Bytes> copy;
    ByteSpan source;
    std::shared_ptr<const Bytes> owner;
    XXH64_hash_t hash{};                    // of samples of them (sampled_hash)
    // The tree checked only as far as the pages asked for so far (then `checked`
    // is false): a call about one page of a long document doesn't read all of it.
    std::unique_ptr<PartialCheck> partial;
    std::shared_ptr<const Bytes> repaired;  // what PDFium loaded when the source needed repair
    bool checked = false;                   // the page tree PDFium sees is known to be sound, every page found
    // What the form-fill layer is to be given instead of the source (null: the
    // source), once asked.
    std::optional<std::shared_ptr<const Bytes>> for_forms;
    library::Document doc;                  // declared last: closed before the bytes go

    std::size_t weight() const {
        return source.size() + (repaired ? repaired->size() : 0) +
               (for_forms && *for_forms ? (*for_forms)->size() : 0);
    }
    ByteSpan loaded() const { return repaired ? ByteSpan(*repaired) : ByteSpan(source); }
};

FPDF_DOCUMENT SharedDocument::get() const { return entry_->doc.get(); }
std::shared_ptr<const Bytes> SharedDocument::repaired() const { return entry_->repaired; }

namespace {

// ---- the kept documents; touched only under the gate

struct Cache {
    std::list<std::shared_ptr<CachedDocument>> entries;  // most recently used first
    std::size_t bytes = 0;
};

Cache& cache() {
    // Never destroyed: closing documents at exit would need the gate.
    static Cache* kept = new Cache;
    return *kept;
}

// A hash of blocks at both ends and spread between, which tells most different bytes
// apart without reading them all: every call brings the whole document, and
// hashing all of it cost a pass over it on every call. A kept document is taken for
// the bytes only when they are equal in full as well.
XXH64_hash_t sampled_hash(ByteSpan bytes) {
    constexpr std::size_t kBlock = 4096, kSpread = 16;
    if (bytes.size() <= kBlock * (kSpread + 2)) return XXH3_64bits(bytes.data(), bytes.size());
    XXH64_hash_t hash = XXH3_64bits_withSeed(bytes.data(), kBlock, bytes.size());
    const std::size_t step = (bytes.size() - kBlock) / (kSpread + 1);
    for (std::size_t i = 1; i <= kSpread; ++i) hash = XXH3_64bits_withSeed(bytes.data() + i * step, kBlock, hash);
    return XXH3_64bits_withSeed(bytes.data() + bytes.size() - kBlock, kBlock, hash);
}

std::shared_ptr<CachedDocument> find(ByteSpan pdf, XXH64_hash_t hash) {
    auto& kept = cache();
    for (auto it = kept.entries.begin(); it != kept.entries.end(); ++it) {
        const auto& entry = **it;
        if (entry.source.size() != pdf.size() || entry.hash != hash) continue;
        if (!bulk::equal(entry.source.data(), pdf.data(), pdf.size())) continue;
        kept.entries.splice(kept.entries.begin(), kept.entries, it);
        return kept.entries.front();
    }
    return nullptr;
}

void evict_to_fit() {
    auto& kept = cache();
    while (!kept.entries.empty() && (kept.entries.size() > kKeptDocuments || kept.bytes > kKeptBytes)) {
        kept.bytes -= kept.entries.back()->weight();
        kept.entries.pop_back();
    }
}

}  // namespace

namespace {

void forget(const std::shared_ptr<CachedDocument>& entry) {
    auto& kept = cache();
    auto it = std::find(kept.entries.begin(), kept.entries.end(), entry);
    if (it == kept.entries.end()) return;
    kept.bytes -= entry->weight();
    kept.entries.erase(it);
}

enum class ReadOn { Holds, Done, Reload };

// Reads on in an entry's partial check, as far as `page` (none: the whole tree).
// Holds: the tree is sound that far, nothing was recovered and PDFium counts the
// page, so the page reads as after a full check, whatever lies beyond it (PDFium
// reads the pages before it only). Done: the tree is read whole and stands as PDFium
// loaded it. Either way PDFium loads `page`. Reload: the bytes need the full check.
ReadOn read_on(const library::Pdfium& api, CachedDocument& entry, std::optional<std::uint32_t> page) {
    auto& check = *entry.partial;
    const int pdfium_pages = api.FPDF_GetPageCount(entry.doc.get());
    ReadOn outcome = ReadOn::Reload;
    try {
        const bool counted = page && pdfium_pages > 0 && *page < static_cast<std::uint32_t>(pdfium_pages);
        const bool whole = check.walk.read_until(counted ? *page : std::numeric_limits<std::size_t>::max());
        if (!check.tree.sound || check.model->anyWarnings()) return ReadOn::Reload;
        if (!whole) {
            if (page_loads(api, entry.doc.get(), *page)) outcome = ReadOn::Holds;
        } else if (pdfium_pages >= 0 && static_cast<std::size_t>(pdfium_pages) == check.tree.leaves.size() &&
                   library::every_page_found(api, entry.doc.get()) &&
                   (!page || page_loads(api, entry.doc.get(), *page))) {
            outcome = ReadOn::Done;
        }
    } catch (const std::exception&) {
        return ReadOn::Reload;
    }
    if (outcome == ReadOn::Reload) return outcome;
    if (!entry.for_forms && free_of_forms(*check.model)) entry.for_forms = std::shared_ptr<const Bytes>();
    if (outcome == ReadOn::Done) {
        entry.checked = true;
        entry.partial.reset();
    }
    return outcome;
}

// Loads an entry's source checking its tree only as far as `page`; false where the
// bytes need the full check, and then the entry holds nothing of the try.
bool load_partly(const library::Pdfium& api, CachedDocument& entry, std::uint32_t page) {
    const ByteSpan pdf = entry.source;
    library::Document doc(api.FPDF_LoadMemDocument64(const_cast<std::uint8_t*>(pdf.data()), pdf.size(), nullptr),
                          {&api});
    if (!doc) return false;
    try {
        auto check = std::make_unique<PartialCheck>(qpdf_load(pdf));
        if (check->model->anyWarnings()) return false;
        entry.doc = std::move(doc);
        entry.partial = std::move(check);
        entry.checked = false;
        if (read_on(api, entry, page) != ReadOn::Reload) return true;
    } catch (const std::exception&) {
    }
    entry.doc.reset();
    entry.partial.reset();
    entry.for_forms.reset();
    return false;
}

// The kept document for the bytes, or one loaded and kept. With `page`, the call
// reads that page only, and a tree not yet checked is read only as far as it.
std::shared_ptr<CachedDocument> kept_or_loaded(const library::PdfiumAccess& access, ByteSpan pdf,
                                               std::optional<std::uint32_t> page = std::nullopt,
                                               std::shared_ptr<const Bytes> owner = nullptr,
                                               HeldReading* reading = nullptr) {
    const library::Pdfium& api = access.api();
    const auto hash = sampled_hash(pdf);
    if (auto entry = find(pdf, hash)) {
        if (!entry->partial || read_on(api, *entry, page) != ReadOn::Reload) return entry;
        // Leases already lent keep the document they were given.
        forget(entry);
    }

    auto entry = std::make_shared<CachedDocument>();
    // A copy of bytes never kept would hold the document twice for nothing.
    if (pdf.size() > kKeptBytes) {
        entry->source = pdf;
        entry->owner = std::move(owner);
    } else {
        entry->copy = std::make_shared<const Bytes>(pdf.begin(), pdf.end());
        entry->source = *entry->copy;
    }
    entry->hash = hash;
    if (!page || !load_partly(api, *entry, *page)) {
        auto prepared = prepare(api, entry->source, false, false, page.value_or(0));
        entry->repaired = std::move(prepared.repaired);
        entry->checked = prepared.checked;
        // Spares the form-fill answer a second reading of the bytes with QPDF.
        if (prepared.form_free) entry->for_forms = std::shared_ptr<const Bytes>();
        entry->doc = std::move(prepared.doc);
        // The reading reads on in the bytes it read: it holds the kept copy, which
        // another thread's call may evict meanwhile.
        if (reading && prepared.reading) {
            reading->bytes = entry->copy ? entry->copy : entry->owner;
            reading->pdf = std::move(prepared.reading);
        }
    }
    if (entry->weight() <= kKeptBytes) {
        auto& kept = cache();
        kept.entries.push_front(entry);
        kept.bytes += entry->weight();
        evict_to_fit();
    }
    return entry;
}

}  // namespace

SharedDocument open_shared(const library::PdfiumAccess& access, ByteSpan pdf, HeldReading* reading) {
    return SharedDocument(kept_or_loaded(access, pdf, std::nullopt, nullptr, reading));
}

SharedDocument open_shared_for_forms(const library::PdfiumAccess& access, ByteSpan pdf,
                                     const std::function<std::shared_ptr<const Bytes>(ByteSpan)>& copy_for_forms,
                                     std::optional<std::uint32_t> page) {
    auto entry = kept_or_loaded(access, pdf, page);
    if (!entry->for_forms) {
        entry->for_forms = copy_for_forms(pdf);
        auto& kept = cache();
        if (*entry->for_forms && std::find(kept.entries.begin(), kept.entries.end(), entry) != kept.entries.end()) {
            kept.bytes += (*entry->for_forms)->size();
            evict_to_fit();
        }
    }
    if (!*entry->for_forms) return SharedDocument(std::move(entry));
    // The copy's own entry; the source's keeps the copy for when that one is gone.
    const auto copy = *entry->for_forms;
    return SharedDocument(kept_or_loaded(access, *copy, page, copy));
}

namespace {

// `editing`: as prepare takes it.
OwnDocument own_document(const library::PdfiumAccess& access, ByteSpan pdf, bool editing, bool as_update) {
    const library::Pdfium& api = access.api();
    auto entry = find(pdf, sampled_hash(pdf));
    // A kept repair is a rewrite; an update needs its own.
    if (entry && entry->checked && !(as_update && entry->repaired)) {
        // The kept entry already knows what PDFium should load; load a fresh copy.
        std::shared_ptr<const Bytes> backing = entry->repaired;
        ByteSpan bytes = backing ? ByteSpan(*backing) : pdf;
        FPDF_DOCUMENT raw = api.FPDF_LoadMemDocument64(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), nullptr);
        if (!raw) throw CoreError::from(library::last_error(api));
        return OwnDocument(std::move(backing), library::Document(raw, {&api}));
    }
    auto prepared = prepare(api, pdf, editing, as_update);
    return OwnDocument(std::move(prepared.repaired), std::move(prepared.doc));
}

}  // namespace

OwnDocument open_own(const library::PdfiumAccess& access, ByteSpan pdf, bool as_update) {
    return own_document(access, pdf, true, as_update);
}

OwnDocument open_unkept(const library::PdfiumAccess& access, ByteSpan pdf) {
    return own_document(access, pdf, false, false);
}

std::vector<QPDFObjectHandle> page_objects(QPDF& pdf) {
    std::vector<QPDFObjectHandle> pages;
    for (auto& leaf : read_tree(pdf).leaves) pages.push_back(leaf.page);
    return pages;
}

bool tree_sound(QPDF& pdf) {
    const Tree tree = read_tree(pdf);
    return tree.sound && !tree.leaves.empty();
}

std::vector<QPDFObjectHandle> flat_pages(incremental::Document& doc) {
    QPDF& pdf = doc.pdf();
    const auto old_root = pdf.getRoot().getKey("/Pages");
    rebuild_tree(pdf, read_tree(pdf));
    auto root = pdf.getRoot().getKey("/Pages");
    if (!old_root.isIndirect() || root.getObjGen() != old_root.getObjGen()) doc.touch(pdf.getRoot());
    doc.touch(root);
    auto pages = root.getKey("/Kids").getArrayAsVector();
    for (auto& page : pages) doc.touch(page);
    return pages;
}

std::vector<QPDFObjGen> page_ids(QPDF& pdf) {
    return incremental::object_model([&] {
        std::vector<QPDFObjGen> ids;
        // The pages as the page operations and PDFium's repaired reading list them; a
        // page written straight into /Kids has no number of its own.
        for (const auto& page : page_objects(pdf))
            ids.push_back(page.isIndirect() ? page.getObjGen() : QPDFObjGen());
        return ids;
    });
}

namespace {

// Whether every page is an object of its own, reached once.
bool each_its_own(const std::vector<QPDFObjGen>& ids) {
    std::set<QPDFObjGen> seen;
    return std::all_of(ids.begin(), ids.end(),
                       [&](QPDFObjGen id) { return id.isIndirect() && seen.insert(id).second; });
}

// The pages of the last few documents whose pages were asked for in their own
// objects, by a hash of all their bytes.
class RememberedPages {
public:
    std::optional<std::vector<QPDFObjGen>> find(XXH128_hash_t hash, std::size_t size) {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->size == size && XXH128_isEqual(it->hash, hash)) {
                entries_.splice(entries_.begin(), entries_, it);
                return entries_.front().ids;
            }
        return std::nullopt;
    }

    void keep(XXH128_hash_t hash, std::size_t size, std::vector<QPDFObjGen> ids) {
        std::lock_guard lock(mutex_);
        entries_.push_front({hash, size, std::move(ids)});
        if (entries_.size() > kDocuments) entries_.pop_back();
    }

private:
    static constexpr std::size_t kDocuments = 4;
    struct Entry {
        XXH128_hash_t hash;
        std::size_t size;
        std::vector<QPDFObjGen> ids;
    };
    std::mutex mutex_;
    std::list<Entry> entries_;
};

std::vector<QPDFObjGen> flat_page_ids(incremental::Document& doc) {
    return incremental::object_model([&] {
        std::vector<QPDFObjGen> flat;
        for (const auto& page : flat_pages(doc)) flat.push_back(page.getObjGen());
        return flat;
    });
}

RememberedPages& remembered_pages() {
    static RememberedPages* pages = new RememberedPages;  // never destroyed, as the kept documents
    return *pages;
}

}  // namespace

std::vector<QPDFObjGen> page_ids(incremental::Document& doc) {
    auto ids = page_ids(doc.pdf());
    // A page reached twice, or written straight into /Kids, can't be marked as the
    // one page it shows as: such a tree is made flat first, each page its own object.
    // Sound trees are left alone, so that an update changes only the marked pages.
    return each_its_own(ids) ? ids : flat_page_ids(doc);
}

std::vector<QPDFObjGen> remembered_page_ids(incremental::Document& doc) {
    const ByteSpan source = doc.source();
    const XXH128_hash_t hash = XXH3_128bits(source.data(), source.size());
    if (auto ids = remembered_pages().find(hash, source.size())) return std::move(*ids);
    auto ids = page_ids(doc.pdf());
    if (!each_its_own(ids)) return flat_page_ids(doc);
    // A tree read with a warning read it as QPDF mended the file; a later reading of
    // as far as one page may meet no damage and read other objects.
    if (!doc.pdf().anyWarnings()) remembered_pages().keep(hash, source.size(), ids);
    return ids;
}

std::optional<incremental::Document> as_pdfium_reads(QPDF& model, ByteSpan pdf) {
    try {
        if (!reads_no_page(model)) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;  // the object model's failure is the caller's to meet
    }
    std::shared_ptr<const Bytes> rewrite;
    {
        auto access = library::pdfium();
        const library::Pdfium& api = *access;
        library::Document doc(api.FPDF_LoadMemDocument64(const_cast<std::uint8_t*>(pdf.data()), pdf.size(), nullptr),
                              {&api});
        rewrite = pdfium_rewrite(api, doc.get());
    }
    if (!rewrite) return std::nullopt;
    return incremental::object_model([&] {
        // The model owns its input, so the bytes live as long as the document.
        auto kept = std::make_unique<Buffer>(rewrite->size());
        std::copy(rewrite->begin(), rewrite->end(), kept->getBuffer());
        const ByteSpan bytes(kept->getBuffer(), kept->getSize());
        auto input = std::make_shared<BufferInputSource>("document as PDFium reads it", kept.release(), true);
        auto read = std::make_unique<QPDF>();
        read->setSuppressWarnings(true);
        read->processInputSource(input);
        return incremental::Document(std::move(read), bytes);
    });
}

PdfiumSecurity pdfium_security(const library::PdfiumAccess& access, ByteSpan pdf) {
    const library::Pdfium& api = access.api();
    library::Document doc(api.FPDF_LoadMemDocument64(const_cast<std::uint8_t*>(pdf.data()), pdf.size(), nullptr),
                          {&api});
    if (!doc) return {api.FPDF_GetLastError() == FPDF_ERR_PASSWORD, api.FPDF_GetLastError() == FPDF_ERR_PASSWORD};
    const int revision = api.FPDF_GetSecurityHandlerRevision(doc.get());
    return {revision >= 0, false, revision};
}

namespace {

// Closes a file descriptor when it goes.
struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Where the data of the file ends: its holes read as NUL bytes without being read,
// so a sparse file's last hole is not looked at. Its size where the file system
// can't tell.
off_t end_of_data(int fd, off_t size) {
    off_t end = 0;
    for (off_t at = 0; at < size;) {
        const off_t data = ::lseek(fd, at, SEEK_DATA);
        if (data < 0) return errno == ENXIO ? end : size;
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0) return size;
        end = hole;
        at = hole;
    }
    return std::min(end, size);
}

bool all_nul(const std::uint8_t* data, std::size_t size) {
    return size == 0 || (data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0);
}

}  // namespace

Bytes read_file(const std::string& path) {
    const auto unreadable = [] {
        return CoreError::from(library::PdfiumError{"file not found or could not be opened"});
    };
    const FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat status {};
    if (file.fd < 0 || ::fstat(file.fd, &status) != 0 || S_ISDIR(status.st_mode)) throw unreadable();
    // A run of NUL bytes at the end (a file padded with zeros, or only zeros) holds
    // nothing any reader reads, but QPDF's and PDFium's recovery of a file whose end
    // they can't find scan it a byte at a time: it is left out.
    off_t end = end_of_data(file.fd, status.st_size);
    std::vector<std::uint8_t> block(std::size_t{1} << 16);
    while (end > 0) {
        auto size = static_cast<std::size_t>(std::min<off_t>(end, static_cast<off_t>(block.size())));
        const ssize_t got = ::pread(file.fd, block.data(), size, end - static_cast<off_t>(size));
        if (got != static_cast<ssize_t>(size)) throw unreadable();
        if (!all_nul(block.data(), size)) {
            while (block[size - 1] == 0) --size, --end;
            break;
        }
        end -= static_cast<off_t>(size);
    }
    Bytes bytes(static_cast<std::size_t>(end));
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t got = ::pread(file.fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (got <= 0) throw unreadable();
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

std::size_t kept_documents(const library::PdfiumAccess&) { return cache().entries.size(); }

void forget_all(const library::PdfiumAccess&) {
    cache().entries.clear();
    cache().bytes = 0;
}

}  // namespace tavocore::loading
