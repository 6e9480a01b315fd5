/*
 * Finds, loads and initialises PDFium at run time, then serialises its use across threads.
 * pdfium() and the C entry points go the same way: the process-wide binding resolves the function
 * table first, and only a successful binding leads on to the process-wide gate. Since both share
 * that one gate, C++ and C callers exclude each other. The remaining functions take the bound
 * table as a parameter and wrap document creation, page loading, form filling and saving, turning
 * null handles and failed saves into errors or empty handles.
 */
#include "library.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#ifndef TAVO_PDFIUM_DEV_DIR
#define TAVO_PDFIUM_DEV_DIR ""
#endif

namespace tavocore::library {

namespace {

constexpr const char* kLibraryName = "libpdfium.so";

std::string executable_dir() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    // readlink writes no terminating NUL, so the string is built from the returned length.
    std::string path(buf, static_cast<size_t>(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

// The folder of the file holding the engine: the shared library a host program
// loaded (a script through its foreign-function interface, say), or the executable
// the engine is linked into.
std::string engine_dir() {
    Dl_info info{};
    // The function's own address tells dladdr which loaded object to report.
    if (!::dladdr(reinterpret_cast<const void*>(&engine_dir), &info) || !info.dli_fname) return {};
    char resolved[PATH_MAX];
    // Symbolic links are resolved, so the search looks beside the real file and not beside a link
    // to it.
    if (!::realpath(info.dli_fname, resolved)) return {};
    std::string path(resolved);
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

std::string loader_error() {
    // dlerror clears its pending message when read, so it is called once and the result kept.
    const char* e = ::dlerror();
    return e ? e : "unknown loader error";
}

Gate& process_gate() {
    static Gate gate;
    return gate;
}

Binding& process_binding() {
    // The environment variable and the folders are read when the first caller gets here; changing
    // the variable later has no effect.
    static Binding binding(candidate_paths(std::getenv("TAVO_PDFIUM_LIB"), engine_dir(), executable_dir(),
                                           TAVO_PDFIUM_DEV_DIR));
    return binding;
}

}  // namespace

PdfiumError last_error(const Pdfium& api) {
    switch (api.FPDF_GetLastError()) {
        // Callers ask after a call has already failed, so a success code still yields a failure
        // text.
        case FPDF_ERR_SUCCESS: return {"the operation failed"};
        case FPDF_ERR_FILE: return {"file not found or could not be opened"};
        case FPDF_ERR_FORMAT: return {"file not in PDF format or corrupted"};
        case FPDF_ERR_PASSWORD: return {"password required or incorrect password"};
        case FPDF_ERR_SECURITY: return {"unsupported security scheme"};
        case FPDF_ERR_PAGE: return {"page not found or content error"};
        default: return {"unknown error"};
    }
}

std::vector<std::string> candidate_paths(const char* env_path, const std::string& engine_dir,
                                         const std::string& exe_dir, const std::string& dev_dir) {
    std::vector<std::string> out;
    // Not checked for existence, so a mistyped path is still tried and its loader error shows up
    // in the failure text.
    if (env_path && *env_path) out.emplace_back(env_path);
    // One file reached by two paths (the build tree links lib/tavopdf to bin) is tried once.
    std::set<std::pair<dev_t, ino_t>> seen;
    auto add_existing = [&](const std::string& path) {
        struct stat st {};
        // A missing file is skipped before it reaches the set. Device and inode identify a file,
        // so a second path to the same one fails to insert and is dropped.
        if (::stat(path.c_str(), &st) == 0 && seen.emplace(st.st_dev, st.st_ino).second) out.push_back(path);
    };
    // When the engine is linked into the executable both folders are equal, and the block below
    // covers them.
    if (!engine_dir.empty() && engine_dir != exe_dir) add_existing(engine_dir + "/" + kLibraryName);
    if (!exe_dir.empty()) {
        add_existing(exe_dir + "/" + kLibraryName);
        add_existing(exe_dir + "/../lib/" + kLibraryName);
        // Where the application's installation keeps its own libraries.
        add_existing(exe_dir + "/../lib/tavopdf/" + kLibraryName);
    }
    if (!dev_dir.empty()) add_existing(dev_dir + "/" + kLibraryName);
    out.emplace_back(kLibraryName);  // the system loader's search path
    return out;
}

Binding::Binding(std::vector<std::string> candidates) : candidates_(std::move(candidates)) {}

Binding::~Binding() {
    // A bound PDFium stays loaded: other objects of the process may still use it.
}

const Pdfium* Binding::get(std::string* error) {
    std::call_once(once_, [this] {
        ++attempts_;
        std::string failures;
        for (const auto& path : candidates_) {
            // RTLD_NOW makes unresolved symbols fail here, where the next candidate can be tried,
            // and not in a later call. RTLD_LOCAL keeps the library's symbols from resolving those
            // of other libraries.
            void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                if (!failures.empty()) failures += "; ";
                failures += loader_error();
                continue;
            }
            Pdfium api{};
            std::string missing;
// Expanded once per listed function. The first name not found stops further lookups, so the
// message names that one.
#define TAVO_PDFIUM_RESOLVE(ret, name, params)                                   \
    if (missing.empty()) {                                                       \
        api.name = reinterpret_cast<ret(*) params>(::dlsym(handle, #name));      \
        if (!api.name) missing = #name;                                          \
    }
            TAVO_PDFIUM_FUNCTIONS(TAVO_PDFIUM_RESOLVE)
#undef TAVO_PDFIUM_RESOLVE
            if (!missing.empty()) {
                ::dlclose(handle);
                if (!failures.empty()) failures += "; ";
                failures += path + ": missing function " + missing;
                continue;
            }
            FPDF_LIBRARY_CONFIG config{};
            config.version = 2;
            config.m_pUserFontPaths = nullptr;
            config.m_pIsolate = nullptr;
            config.m_v8EmbedderSlot = 0;
            api.FPDF_InitLibraryWithConfig(&config);
            // Stored only after every function resolved and the library was initialised; a
            // rejected candidate leaves no trace in the object.
            api_ = api;
            handle_ = handle;
            ok_ = true;
            return;
        }
        error_ = failures.empty() ? std::string("no PDFium library found") : failures;
    });
    // call_once returns only when the outcome is settled, so these members are read without a
    // lock.
    if (ok_) return &api_;
    if (error) *error = error_;
    return nullptr;
}

void Gate::enter(bool background) {
    std::unique_lock lock(mutex_);
    const auto me = std::this_thread::get_id();
    // The owner must not queue: it would wait for a release that only it can make.
    if (depth_ > 0 && owner_ == me) {
        ++depth_;
        return;
    }
    const int queue = background ? 1 : 0;
    const std::uint64_t ticket = next_ticket_[queue]++;
    released_.wait(lock, [&] {
        // Suppose the gate is held with next_ticket_ {1, 0} and serving_ {1, 0}. A background
        // thread takes ticket 0, then a foreground one takes ticket 1, giving {2, 1}. On release
        // the background thread sees 2 != 1 and sleeps on; the foreground thread matches and moves
        // serving_[0] to 2. At the next release 2 == 2, and the background thread goes.
        const bool foreground_waiting = next_ticket_[0] != serving_[0];
        return depth_ == 0 && serving_[queue] == ticket && (!background || !foreground_waiting);
    });
    ++serving_[queue];
    owner_ = me;
    depth_ = 1;
}

void Gate::leave() {
    std::lock_guard lock(mutex_);
    // Nested entries only lower the depth; the gate opens when the outermost one leaves.
    if (--depth_ == 0) {
        owner_ = std::thread::id{};
        // Each waiter checks its own turn: wake them all for the one it is.
        released_.notify_all();
    }
}

PdfiumAccess pdfium() {
    std::string error;
    const Pdfium* api = process_binding().get(&error);
    if (!api) throw CoreError::library(error);
    process_gate().enter();
    // The access object takes over the entry made just above and leaves the gate in its
    // destructor.
    return PdfiumAccess(api, &process_gate());
}

Document new_document(const Pdfium& api) {
    FPDF_DOCUMENT doc = api.FPDF_CreateNewDocument();
    if (!doc) throw CoreError::pdf("couldn't create a document");
    return Document(doc, {&api});
}

FormFill::FormFill(const Pdfium& api, FPDF_DOCUMENT doc) : api_(&api) {
    info_.version = 1;
    handle_ = api.FPDFDOC_InitFormFillEnvironment(doc, &info_);
}

FormFill::~FormFill() {
    if (handle_) api_->FPDFDOC_ExitFormFillEnvironment(handle_);
}

Page load_page(const Pdfium& api, FPDF_DOCUMENT doc, int index) {
    return Page(api.FPDF_LoadPage(doc, index), {&api});
}

bool every_page_found(const Pdfium& api, FPDF_DOCUMENT doc) {
    // With no pages counted the loop doesn't run and the answer is true.
    const int count = api.FPDF_GetPageCount(doc);
    FS_SIZEF size{};
    for (int i = 0; i < count; ++i)
        if (!api.FPDF_GetPageSizeByIndexF(doc, i, &size)) return false;
    return true;
}

namespace {
// Deriving from PDFium's struct lets the callback get from the pointer it is handed back to the
// buffer.
struct ByteWriter : FPDF_FILEWRITE {
    std::vector<std::uint8_t> bytes;
};

int write_block(FPDF_FILEWRITE* self, void* data, unsigned long size) {
    auto* w = static_cast<ByteWriter*>(self);
    const auto* p = static_cast<const std::uint8_t*>(data);
    w->bytes.insert(w->bytes.end(), p, p + size);
    // Nonzero tells PDFium the block was written and saving may go on.
    return 1;
}

std::vector<std::uint8_t> saved(const Pdfium& api, FPDF_DOCUMENT doc, FPDF_DWORD flags, int version) {
    ByteWriter writer;
    writer.version = 1;
    writer.WriteBlock = write_block;
    const bool saved = version ? api.FPDF_SaveWithVersion(doc, &writer, flags, version)
                               : api.FPDF_SaveAsCopy(doc, &writer, flags);
    if (!saved)
        throw CoreError::pdf("saving the document failed");
    // A member of a local isn't moved implicitly; without the move the whole file would be copied.
    return std::move(writer.bytes);
}
}  // namespace

std::vector<std::uint8_t> save_document(const Pdfium& api, FPDF_DOCUMENT doc, int version) {
    return saved(api, doc, version ? 0 : FPDF_NO_INCREMENTAL, version);
}

std::vector<std::uint8_t> save_update(const Pdfium& api, FPDF_DOCUMENT doc) {
    return saved(api, doc, FPDF_INCREMENTAL, 0);
}

}  // namespace tavocore::library

namespace {

const TavoPdfiumFunctions* enter_gate(const char** error, bool background) {
    using namespace tavocore::library;
    // Static, so the pointer handed to a C caller stays valid after the return. It is written
    // once, since other threads may be reading it.
    static std::string remembered;
    std::string text;
    const Pdfium* api = process_binding().get(&text);
    if (!api) {
        static std::once_flag once;
        std::call_once(once, [&] { remembered = text; });
        if (error) *error = remembered.c_str();
        return nullptr;
    }
    // Reached only with a bound library: a caller that got null holds nothing and must not call
    // leave.
    process_gate().enter(background);
    return api;
}

}  // namespace

extern "C" const TavoPdfiumFunctions* tavocore_pdfium_enter(const char** error) { return enter_gate(error, false); }

extern "C" const TavoPdfiumFunctions* tavocore_pdfium_enter_background(const char** error) {
    return enter_gate(error, true);
}

extern "C" void tavocore_pdfium_leave(void) { tavocore::library::process_gate().leave(); }
