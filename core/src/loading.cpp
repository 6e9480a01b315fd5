#include "loading.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "incremental.hpp"

namespace tavocore::loading {

struct CachedDocument {
    Bytes source;                           // the caller's bytes, the key
    XXH128_hash_t hash{};
    std::shared_ptr<const Bytes> repaired;  // what PDFium loaded when the source needed repair
    bool checked = false;                   // the page tree PDFium sees is known to be sound
    library::Document doc;                  // declared last: closed before the bytes go

    std::size_t weight() const { return source.size() + (repaired ? repaired->size() : 0); }
    ByteSpan loaded() const { return repaired ? ByteSpan(*repaired) : ByteSpan(source); }
};

FPDF_DOCUMENT SharedDocument::get() const { return entry_->doc.get(); }
std::shared_ptr<const Bytes> SharedDocument::repaired() const { return entry_->repaired; }

namespace {

// ---- the page tree as QPDF reads it

constexpr int kMaxTreeDepth = 256;
constexpr const char* kInheritable[] = {"/Resources", "/MediaBox", "/CropBox", "/Rotate"};

struct Leaf {
    QPDFObjectHandle page;
    std::vector<std::pair<std::string, QPDFObjectHandle>> inherited;
};

// The pages in reading order, and whether the tree is one PDFium may edit as it is.
struct Tree {
    std::vector<Leaf> leaves;
    bool sound = true;
    bool root_is_node = true;
};

class TreeWalk {
public:
    explicit TreeWalk(Tree& tree) : tree_(tree) {}

    // The number of pages under `node`, as far as they can be read.
    long long visit(QPDFObjectHandle node, const std::vector<std::pair<std::string, QPDFObjectHandle>>& inherited,
                    int depth) {
        if (depth > kMaxTreeDepth || !node.isDictionary()) return fault(0);
        if (!node.isIndirect()) tree_.sound = false;
        else if (!seen_.insert(node.getObjGen()).second) return fault(0);  // a loop or a shared kid

        auto kids = node.getKey("/Kids");
        if (!kids.isArray()) {
            if (depth == 0) {
                tree_.root_is_node = false;
                tree_.sound = false;
            }
            tree_.leaves.push_back({node, inherited});
            return 1;
        }
        auto passed = inherited;
        for (const char* key : kInheritable) {
            auto value = node.getKey(key);
            if (value.isNull()) continue;
            auto slot = std::find_if(passed.begin(), passed.end(), [&](auto& item) { return item.first == key; });
            if (slot == passed.end()) passed.emplace_back(key, value);
            else slot->second = value;
        }
        long long pages = 0;
        for (auto kid : kids.aitems()) pages += visit(kid, passed, depth + 1);
        auto count = node.getKey("/Count");
        if (!count.isInteger() || count.getIntValue() != pages) tree_.sound = false;
        return pages;
    }

private:
    long long fault(long long pages) {
        tree_.sound = false;
        return pages;
    }

    Tree& tree_;
    std::set<QPDFObjGen> seen_;
};

Tree read_tree(QPDF& pdf) {
    Tree tree;
    auto root = pdf.getRoot().getKey("/Pages");
    TreeWalk(tree).visit(root, {}, 0);
    return tree;
}

// Makes the tree flat and true: every readable page once, under one root node, with
// what it inherited written on itself.
void rebuild_tree(QPDF& pdf, const Tree& tree) {
    if (tree.leaves.empty()) throw CoreError::pdf("no page of the document can be read");
    auto catalog = pdf.getRoot();
    auto root = catalog.getKey("/Pages");
    if (!tree.root_is_node || !root.isDictionary() || !root.isIndirect()) {
        root = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        catalog.replaceKey("/Pages", root);
    }
    auto kids = QPDFObjectHandle::newArray();
    for (const auto& leaf : tree.leaves) {
        auto page = leaf.page.isIndirect() ? leaf.page : pdf.makeIndirectObject(leaf.page);
        for (const auto& [key, value] : leaf.inherited)
            if (!page.hasKey(key)) page.replaceKey(key, value);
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

// What PDFium gets for some bytes: the bytes themselves when they are sound (null
// `repaired`), else QPDF's repair of them.
struct Prepared {
    std::shared_ptr<const Bytes> repaired;
    library::Document doc;
    bool checked = true;
};

Prepared prepare(const library::Pdfium& api, ByteSpan pdf, bool editing) {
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
    if (doc && tree->sound && !model->anyWarnings()) return {nullptr, std::move(doc)};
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
        if (!tree->sound) rebuild_tree(*model, *tree);
        repaired = qpdf_rewrite(*model);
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
    return {std::move(repaired), library::Document(raw, {&api})};
}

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

XXH128_hash_t hash_of(ByteSpan bytes) { return XXH3_128bits(bytes.data(), bytes.size()); }

std::shared_ptr<CachedDocument> find(ByteSpan pdf, XXH128_hash_t hash) {
    auto& kept = cache();
    for (auto it = kept.entries.begin(); it != kept.entries.end(); ++it) {
        const auto& entry = **it;
        if (entry.source.size() != pdf.size() || !XXH128_isEqual(entry.hash, hash)) continue;
        if (!pdf.empty() && std::memcmp(entry.source.data(), pdf.data(), pdf.size()) != 0) continue;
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

SharedDocument open_shared(const library::PdfiumAccess& access, ByteSpan pdf) {
    const auto hash = hash_of(pdf);
    if (auto entry = find(pdf, hash)) return SharedDocument(std::move(entry));

    auto entry = std::make_shared<CachedDocument>();
    entry->source.assign(pdf.begin(), pdf.end());
    entry->hash = hash;
    auto prepared = prepare(access.api(), entry->source, false);
    entry->repaired = std::move(prepared.repaired);
    entry->checked = prepared.checked;
    entry->doc = std::move(prepared.doc);
    if (entry->weight() <= kKeptBytes) {
        auto& kept = cache();
        kept.entries.push_front(entry);
        kept.bytes += entry->weight();
        evict_to_fit();
    }
    return SharedDocument(std::move(entry));
}

OwnDocument open_own(const library::PdfiumAccess& access, ByteSpan pdf) {
    const library::Pdfium& api = access.api();
    auto entry = find(pdf, hash_of(pdf));
    if (entry && entry->checked) {
        // The kept entry already knows what PDFium should load; load a fresh copy.
        std::shared_ptr<const Bytes> backing = entry->repaired;
        ByteSpan bytes = backing ? ByteSpan(*backing) : pdf;
        FPDF_DOCUMENT raw = api.FPDF_LoadMemDocument64(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), nullptr);
        if (!raw) throw CoreError::from(library::last_error(api));
        return OwnDocument(std::move(backing), library::Document(raw, {&api}));
    }
    auto prepared = prepare(api, pdf, true);
    return OwnDocument(std::move(prepared.repaired), std::move(prepared.doc));
}

PdfiumSecurity pdfium_security(const library::PdfiumAccess& access, ByteSpan pdf) {
    const library::Pdfium& api = access.api();
    library::Document doc(api.FPDF_LoadMemDocument64(const_cast<std::uint8_t*>(pdf.data()), pdf.size(), nullptr),
                          {&api});
    if (!doc) return {api.FPDF_GetLastError() == FPDF_ERR_PASSWORD, api.FPDF_GetLastError() == FPDF_ERR_PASSWORD};
    const int revision = api.FPDF_GetSecurityHandlerRevision(doc.get());
    return {revision >= 0, false, revision};
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CoreError::from(library::PdfiumError{"file not found or could not be opened"});
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw CoreError::from(library::PdfiumError{"file not found or could not be opened"});
    return bytes;
}

std::size_t kept_documents(const library::PdfiumAccess&) { return cache().entries.size(); }

void forget_all(const library::PdfiumAccess&) {
    cache().entries.clear();
    cache().bytes = 0;
}

}  // namespace tavocore::loading
