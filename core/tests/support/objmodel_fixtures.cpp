/*
 * Turns QPDF documents into bytes and back, and examines bytes through QPDF both as a library and
 * as a command. write_qpdf and qpdf_encrypt set up an in-memory writer and hand it to finish;
 * open_qpdf is the way back, and feeds qpdf_encrypt and the reference audit. The audit notes the
 * pages, checks the form, then walks the object graph from the trailer, gathering what it finds as
 * text. read_everything puts a failed read into its result, while open_qpdf lets QPDF's exceptions
 * through.
 */
#include "support/objmodel_fixtures.hpp"

#include <sys/wait.h>
#include <unistd.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

namespace tavotest {
namespace {

// Expects a writer already set to memory output with its options chosen, since writing happens
// here. The bytes are copied out, so they outlive the writer.
ByteVector finish(QPDFWriter& writer) {
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return {buffer->getBuffer(), buffer->getBuffer() + buffer->getSize()};
}

}  // namespace

ByteVector write_qpdf(QPDF& pdf, const WriteOptions& options) {
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    // A generated ID would differ from run to run, and the bytes with it.
    writer.setStaticID(true);
    writer.setCompressStreams(options.compress);
    if (options.object_streams) writer.setObjectStreamMode(qpdf_o_generate);
    // QPDFWriter by default writes just the objects it can reach from the trailer.
    if (options.keep_unreferenced) writer.setPreserveUnreferencedObjects(true);
    return finish(writer);
}

std::shared_ptr<QPDF> open_qpdf(const ByteVector& bytes, const std::string& password) {
    // Members are destroyed in reverse order, so the document goes before the bytes it reads from.
    struct Holder {
        ByteVector bytes;
        QPDF pdf;
    };
    auto holder = std::make_shared<Holder>();
    // Copied before parsing: QPDF keeps a pointer to this memory and reads objects from it on
    // demand, long after this call.
    holder->bytes = bytes;
    holder->pdf.setSuppressWarnings(true);
    holder->pdf.processMemoryFile("test", reinterpret_cast<const char*>(holder->bytes.data()),
                                  holder->bytes.size(), password.c_str());
    // The returned pointer aims at the document but shares ownership of the whole Holder, which
    // keeps the bytes alive too.
    return {holder, &holder->pdf};
}

QpdfReading read_everything(const ByteVector& bytes, const std::function<void(QPDF&)>& inspect) {
    QpdfReading out;
    // Declared outside the try so that its warnings can still be fetched after a throw.
    QPDF q;
    q.setSuppressWarnings(true);
    try {
        q.processMemoryFile("read", reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // QPDF parses objects on demand; unparsing each one brings damage to light that opening
        // the file alone would miss.
        for (auto object : q.getAllObjects()) object.unparseResolved();
        QPDFPageDocumentHelper(q).getAllPages();
        if (inspect) inspect(q);
    } catch (const std::exception& error) {
        out.error = error.what();
    }
    out.warnings = q.getWarnings();
    return out;
}

namespace {

// Audits one document, once: the constructor notes the pages, and run() fills seen_ and moves the
// faults out, so a second run would find the trailer's objects already visited.
class ReferenceAudit {
public:
    explicit ReferenceAudit(QPDF& pdf) : pdf_(pdf) {
        for (auto& page : pdf.getAllPages()) pages_.insert(page.getObjGen());
    }

    std::vector<std::string> run() {
        check_form(pdf_.getRoot().getKey("/AcroForm"));
        // An explicit stack instead of recursion, so deep nesting can't exhaust the call stack.
        std::vector<std::pair<QPDFObjectHandle, std::string>> pending{{pdf_.getTrailer(), "trailer"}};
        while (!pending.empty()) {
            auto [value, where] = pending.back();
            pending.pop_back();
            if (value.isIndirect()) {
                // Each indirect object is visited once; without this, cycles such as /Parent and
                // /Kids would never end.
                if (!seen_.insert(value.getObjGen()).second) continue;
                where = value.getObjGen().unparse(' ') + " R";
            }
            // A stream is judged by its dictionary; its data is not looked at.
            auto dict = value.isStream() ? value.getDict() : value;
            if (dict.isDictionary()) {
                check(dict, where);
                for (auto& key : dict.getKeys()) {
                    auto item = dict.getKey(key);
                    if (item.isIndirect() && item.isNull()) fault(where, key, "names no object");
                    // A direct value extends its holder's path, so a bad go-to action written
                    // inside object 12 is reported as "12 0 R /A /D leads to no page of the
                    // document". An indirect value gets its own label when popped.
                    pending.emplace_back(item, where + " " + key);
                }
            } else if (dict.isArray()) {
                for (auto& item : dict.getArrayAsVector()) {
                    // Both conditions are needed: a literal null is a legal array item, so only
                    // one reached through a reference counts.
                    if (item.isIndirect() && item.isNull()) fault(where, "[]", "names no object");
                    pending.emplace_back(item, where);
                }
            }
        }
        return std::move(faults_);
    }

private:
    // Judged by shape, since /Type is optional in an annotation.
    static bool is_annotation(QPDFObjectHandle value) {
        return value.isDictionary() && value.getKey("/Subtype").isName() && value.hasKey("/Rect");
    }
    // A page object that exists but hangs outside the page tree doesn't count.
    bool is_page(QPDFObjectHandle value) const { return value.isIndirect() && pages_.count(value.getObjGen()); }
    static bool lists(QPDFObjectHandle holder, QPDFObjectHandle kid) {
        auto kids = holder.getKey("/Kids");
        if (!kids.isArray()) return false;
        // Compared by object number, not by content: two kids may look alike, and a direct kid
        // never matches.
        for (auto& item : kids.getArrayAsVector())
            if (item.isIndirect() && item.getObjGen() == kid.getObjGen()) return true;
        return false;
    }
    void fault(const std::string& where, const std::string& key, const std::string& what) {
        faults_.push_back(where + " " + key + " " + what);
    }
    void destination(QPDFObjectHandle dest, const std::string& where, const std::string& key) {
        if (dest.isName() || dest.isString()) {
            // A name loses its slash, so /Intro and (Intro) are looked up alike; the older /Dests
            // dictionary needs the slash put back. A hit in either place is enough.
            auto name = dest.isString() ? dest.getUTF8Value() : dest.getName().substr(1);
            auto tree = pdf_.getRoot().getKey("/Names").getKey("/Dests");
            QPDFObjectHandle found;
            auto old = pdf_.getRoot().getKey("/Dests");
            if (!(tree.isDictionary() && QPDFNameTreeObjectHelper(tree, pdf_).findObject(name, found)) &&
                !(old.isDictionary() && old.hasKey("/" + name)))
                fault(where, key, "names a destination the document lacks");
            return;
        }
        if (dest.isDictionary()) dest = dest.getKey("/D");
        // In [12 0 R /Fit] the first item must be a page reference; a page number, as in [0 /Fit],
        // is a fault.
        if (!dest.isArray() || dest.getArrayNItems() == 0 || !is_page(dest.getArrayItem(0)))
            fault(where, key, "leads to no page of the document");
    }

    void check(QPDFObjectHandle dict, const std::string& where) {
        auto type = dict.getKey("/Type");
        // Page tree nodes have /Parent and /Kids of their own, which the field rules must not
        // judge. run() still walks their entries.
        if (type.isNameAndEquals("/Pages") || type.isNameAndEquals("/Page")) return;
        auto subtype = dict.getKey("/Subtype");
        if (is_annotation(dict)) {
            if (dict.hasKey("/P") && !is_page(dict.getKey("/P"))) fault(where, "/P", "is no page of the document");
            for (const char* key : {"/Popup", "/IRT"})
                if (dict.hasKey(key) && !is_annotation(dict.getKey(key))) fault(where, key, "is no annotation");
            if (dict.hasKey("/Dest")) destination(dict.getKey("/Dest"), where, "/Dest");
            if (subtype.isNameAndEquals("/Popup") && dict.hasKey("/Parent") && !is_annotation(dict.getKey("/Parent")))
                fault(where, "/Parent", "is no annotation");
        }
        // A radio button may inherit both /FT and /T, so being a widget is enough; a parent field
        // without a widget is known by its own keys.
        const bool field = subtype.isNameAndEquals("/Widget") || dict.hasKey("/FT") || dict.hasKey("/T");
        if (field && dict.isIndirect() && dict.hasKey("/Parent") && !lists(dict.getKey("/Parent"), dict))
            fault(where, "/Parent", "is no field listing it among its /Kids");
        // The same link seen from the parent. A direct dictionary is left out because its object
        // number is 0 0, which a kid without /Parent would match.
        if (field && dict.isIndirect() && dict.getKey("/Kids").isArray())
            for (auto& kid : dict.getKey("/Kids").getArrayAsVector())
                if (!kid.isDictionary() || kid.getKey("/Parent").getObjGen() != dict.getObjGen())
                    fault(where, "/Kids", "lists a node whose /Parent is elsewhere");
        if (dict.getKey("/S").isNameAndEquals("/GoTo")) destination(dict.getKey("/D"), where, "/D");
    }

    void check_form(QPDFObjectHandle form) {
        // /Fields holds the roots of the field trees, so a /Parent there is a fault. /CO may name
        // lower fields, for which /Parent will do in place of /T.
        for (auto& top : form.getKey("/Fields").getArrayAsVector())
            if (!top.isDictionary() || top.hasKey("/Parent")) fault("/AcroForm", "/Fields", "lists no top-level field");
        for (auto& calculated : form.getKey("/CO").getArrayAsVector())
            if (!calculated.isDictionary() || !(calculated.hasKey("/T") || calculated.hasKey("/Parent")))
                fault("/AcroForm", "/CO", "lists no field");
    }

    QPDF& pdf_;
    std::set<QPDFObjGen> pages_;
    std::set<QPDFObjGen> seen_;
    std::vector<std::string> faults_;
};

}  // namespace

std::vector<std::string> reference_faults(const ByteVector& bytes) {
    // The audit holds a plain reference, so the document has to stay open until run() returns.
    auto pdf = open_qpdf(bytes);
    return ReferenceAudit(*pdf).run();
}

CliResult qpdf_cli(const ByteVector& bytes, const std::string& arguments) {
    static int counter = 0;
    // Process id and counter keep parallel test processes and repeated calls from sharing a file.
    auto path = std::filesystem::temp_directory_path() /
                ("tavo-qpdf-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".pdf");
    {
        // The inner scope closes the stream, so the file is complete before qpdf opens it.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    CliResult result;
    auto command = "qpdf " + arguments + " '" + path.string() + "' 2>&1";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> chunk;
        std::size_t got;
        while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) result.output.append(chunk.data(), got);
        int status = ::pclose(pipe);
        // A command ended by a signal has no exit status and gives -1, the same as when the pipe
        // can't be opened.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::filesystem::remove(path);
    return result;
}

ByteVector qpdf_encrypt(const ByteVector& plain, Legacy method, const std::string& user, const std::string& owner) {
    auto pdf = open_qpdf(plain);
    QPDFWriter writer(*pdf);
    writer.setOutputMemory();
    switch (method) {
    case Legacy::Rc4_40:
        // R2 takes print, modify, extract and annotate, so the false refuses modification.
        writer.setR2EncryptionParametersInsecure(user.c_str(), owner.c_str(), true, false, true, true);
        break;
    case Legacy::Rc4_128:
        // From R3 on the flags begin with accessibility and extract, so the false in the same
        // place refuses extraction. Printing is limited to low resolution here and full in the
        // later cases.
        writer.setR3EncryptionParametersInsecure(user.c_str(), owner.c_str(), true, false, true, true, true, true,
                                                 qpdf_r3p_low);
        break;
    case Legacy::Aes128:
        // The last two flags encrypt the metadata and choose AES; R4 would use RC4 without the
        // second.
        writer.setR4EncryptionParametersInsecure(user.c_str(), owner.c_str(), true, false, true, true, true, true,
                                                 qpdf_r3p_full, true, true);
        break;
    case Legacy::Aes256:
        // R6 implies AES-256, which leaves just the metadata flag at the end.
        writer.setR6EncryptionParameters(user.c_str(), owner.c_str(), true, false, true, true, true, true,
                                         qpdf_r3p_full, true);
        break;
    }
    return finish(writer);
}

}  // namespace tavotest
