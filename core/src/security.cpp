/*
 * Reads, removes and applies PDF password protection. Loading goes through open, which separates a
 * rejected password from other failures; load_plain and open_protected build on it to accept just
 * unencrypted or just encrypted input. protect creates new AES-256 protection, while protect_like
 * reuses the key, dictionary and ID of an existing file. Both first load the plain document, then
 * pair a StandardCipher with a matching encryption dictionary and pass them to encrypt, which
 * writes the whole file. The random source is installed once per process and shared with qpdf.
 */
#include "security.hpp"

#include <openssl/evp.h>
#include <qpdf/QPDFCryptoProvider.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>
#include <qpdf/RandomDataProvider.hh>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

#include "library.hpp"
#include "loading.hpp"

namespace tavocore::security {
namespace {

// Covers two cases in load_plain: a file that can't be opened without a password, and one that
// opens without it but is encrypted all the same.
constexpr const char* protected_message = "the document is password-protected; unlock it first";
constexpr const char* wrong_password_message = "that password doesn't open this document";

// A type of its own lets protect tell a failed kernel read from other errors and report it as a
// CoreError.
struct RandomSourceError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Keys, salts and IVs come straight from the kernel's secure source.
class SystemRandom : public RandomDataProvider {
public:
    void provideRandomData(unsigned char* data, size_t len) override {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // carries on until the buffer is full. Any other error throws, so a partly filled buffer
        // is not passed off as random.
        while (len > 0) {
            auto got = getrandom(data, len, 0);
            if (got < 0) {
                if (errno == EINTR) continue;
                throw RandomSourceError(std::strerror(errno));
            }
            data += got;
            len -= static_cast<size_t>(got);
        }
    }
};

// The first call also registers the object as qpdf's random source, exactly once even across
// threads. It is static because qpdf keeps the pointer for later use.
SystemRandom& system_random() {
    static SystemRandom random;
    static std::once_flag installed;
    std::call_once(installed, [] { QUtil::setRandomDataProvider(&random); });
    return random;
}

std::string random_bytes(std::size_t count) {
    std::string out(count, '\0');
    system_random().provideRandomData(reinterpret_cast<unsigned char*>(out.data()), count);
    return out;
}

// Loads through the object model; a rejected password is reported apart from
// other failures.
struct PasswordRejected {};

std::unique_ptr<QPDF> open(ByteSpan bytes, const std::string* password, bool hex_key = false) {
    auto pdf = std::make_unique<QPDF>();
    try {
        // Has to be set before loading, because the password is evaluated while the file is being
        // read.
        if (hex_key) pdf->setPasswordIsHexKey(true);
        incremental::load(*pdf, bytes, "document", password ? password->c_str() : nullptr);
        // Fetched here so that a file whose root can't be had fails inside this try and gets the
        // same error translation as a failed load.
        pdf->getRoot();
    } catch (const QPDFExc& error) {
        // The QPDFExc handler must stay ahead of the general one, which would also match it and
        // lose the error code. PasswordRejected doesn't derive from std::exception, so it isn't
        // mistaken for an ordinary failure.
        if (error.getErrorCode() == qpdf_e_password) throw PasswordRejected{};
        throw incremental::object_model_error(error);
    } catch (const std::exception& error) {
        throw incremental::object_model_error(error);
    }
    return pdf;
}

// Opens an encrypted document with a password the caller gave; a wrong password or
// a plain document is refused with the caller's words for it. Revisions 2 to 4 take
// their passwords in PDFDocEncoding, while the caller's text is UTF-8: when the UTF-8
// bytes fail, the same text in PDFDocEncoding is tried (revisions 5 and 6 take UTF-8,
// so a match there through the other form doesn't count).
std::unique_ptr<QPDF> open_protected(ByteSpan bytes, const std::string& password,
                                     const char* not_protected_message) {
    std::unique_ptr<QPDF> pdf;
    try {
        pdf = open(bytes, &password);
    } catch (const PasswordRejected&) {
        std::string pdf_doc;
        // A second try makes sense only if the text exists in PDFDocEncoding and its bytes differ.
        // Plain ASCII is identical in both and is refused at once; é is C3 A9 in UTF-8 but E9 in
        // PDFDocEncoding, so it gets another attempt.
        if (!QUtil::utf8_to_pdf_doc(password, pdf_doc) || pdf_doc == password)
            throw CoreError::wrong_password(wrong_password_message);
        try {
            pdf = open(bytes, &pdf_doc);
        } catch (const PasswordRejected&) {
            throw CoreError::wrong_password(wrong_password_message);
        }
        int r = 0, p = 0;
        if (pdf->isEncrypted(r, p) && r >= 5) throw CoreError::wrong_password(wrong_password_message);
    }
    // A plain document loads whatever password is given, so success so far doesn't show that the
    // file was encrypted.
    if (!pdf->isEncrypted()) throw CoreError::invalid_input(not_protected_message);
    return pdf;
}

// Each permission as the revision defines it. Revision 2 has bits 3-6 only: high-
// quality printing follows printing (bit 3) and assembly follows changing (bit 4).
// Filling in is part of bit 6 in every revision; from revision 3 bit 9 allows it
// alone, bit 11 assembly and bit 12 high-quality printing (with bit 3).
DocumentPermissions permissions_of(int revision, long long p) {
    // Bits are numbered from 1 as in the PDF specification, so bit(3) tests the value 4. With p =
    // 4, revision 2 grants both kinds of printing, while revision 3 grants ordinary printing
    // without high quality.
    auto bit = [&](int n) { return (p & (1LL << (n - 1))) != 0; };
    const bool r2 = revision < 3;
    // The values are positional and must follow the field order of DocumentPermissions.
    return {bit(3), bit(3) && (r2 || bit(12)), bit(4),
            bit(5), bit(6),                    bit(6) || (!r2 && bit(9)),
            r2 ? bit(4) : bit(11)};
}

// The counterpart of permissions_of for new files. Each addend is a different single bit, so
// adding works like a bitwise or: print and copy give 512 + 4 + 16 = 532. The 512 (bit 10) is set
// whatever the flags say, and permissions_of doesn't read it.
int p_value(const DocumentPermissions& flags) {
    int p = 512;
    if (flags.print) p += 4;
    if (flags.print_high_quality) p += 2048;
    if (flags.modify) p += 8;
    if (flags.copy) p += 16;
    if (flags.annotate) p += 32;
    if (flags.fill_forms) p += 256;
    if (flags.assemble) p += 1024;
    return p;
}

// Gathers what method needs from an encryption dictionary. An entry that is missing or not an
// integer counts as 0, except /Length, which stays unset so that method can apply its own default.
std::string method_of(QPDFObjectHandle encrypt) {
    auto integer = [&](const char* key) {
        auto item = encrypt.getKey(key);
        return item.isInteger() ? static_cast<int>(item.getIntValue()) : 0;
    };
    std::optional<int> length;
    if (encrypt.getKey("/Length").isInteger()) length = integer("/Length");
    std::string cfm;
    auto stream_filter = encrypt.getKey("/StmF");
    // From V 4 on, the algorithm sits in a named crypt filter: /StmF gives the name, /CF holds the
    // filter and /CFM its method. The stream filter decides the label; the one for strings isn't
    // consulted. Names include their slash, which substr(1) removes.
    if (stream_filter.isName()) {
        auto filter = encrypt.getKey("/CF").getKey(stream_filter.getName()).getKey("/CFM");
        if (filter.isName()) cfm = filter.getName().substr(1);
    }
    return method(integer("/V"), integer("/R"), length, cfm);
}

// A direct copy, so the dictionary can be written into another file.
QPDFObjectHandle direct_copy(QPDFObjectHandle object, int depth = 0) {
    // Indirect references can form a loop, so the depth limit ends a recursion that otherwise
    // might not stop.
    if (depth > 32) throw std::runtime_error("encryption dictionary nested too deeply");
    if (object.isArray()) {
        auto copy = QPDFObjectHandle::newArray();
        for (auto item : object.aitems()) copy.appendItem(direct_copy(item, depth + 1));
        return copy;
    }
    if (object.isDictionary()) {
        auto copy = QPDFObjectHandle::newDictionary();
        for (auto& [key, item] : object.ditems()) copy.replaceKey(key, direct_copy(item, depth + 1));
        return copy;
    }
    if (object.isStream()) throw std::runtime_error("stream in the encryption dictionary");
    // An indirect scalar still belongs to its source file, so it is written out as text and parsed
    // again to get a value with no owner.
    return object.isIndirect() ? QPDFObjectHandle::parse(object.unparseResolved()) : object;
}

bool is_aes(QPDF::encryption_method_e method) {
    return method == QPDF::e_aes || method == QPDF::e_aesv3;
}

// Returns the 16-byte IV followed by the CBC ciphertext, the layout PDF readers expect. Padding
// always adds 1 to 16 bytes, so 20 bytes of data become 16 + 32 = 48, and empty data becomes 32.
std::string aes_encrypt(const std::string& key, const std::string& data) {
    auto iv = random_bytes(16);
    const EVP_CIPHER* cipher = key.size() == 32 ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string out = iv;
    out.resize(16 + data.size() + 16);
    int written = 0, final_written = 0;
    auto* dest = reinterpret_cast<unsigned char*>(out.data()) + 16;
    // A key that isn't 32 bytes long selects AES-128, so the length check stops other sizes before
    // OpenSSL reads 16 bytes from them. The conditions run in order, and the first failure skips
    // the rest.
    if (!ctx || key.size() != static_cast<std::size_t>(EVP_CIPHER_key_length(cipher)) ||
        EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(iv.data())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), dest, &written, reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), dest + written, &final_written) != 1)
        throw std::runtime_error("AES encryption failed");
    // The buffer was sized for the largest padding; this cuts it to the bytes actually written.
    out.resize(16 + static_cast<std::size_t>(written + final_written));
    return out;
}

// RC4 is a stream cipher, so the output is as long as the input, with no IV or padding. The same
// key gives the same keystream again, which is why protect_like takes care over the generation
// number.
std::string rc4_encrypt(const std::string& key, const std::string& data) {
    auto rc4 = QPDFCryptoProvider::getImpl();
    rc4->RC4_init(reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
    std::string out(data.size(), '\0');
    rc4->RC4_process(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                     reinterpret_cast<unsigned char*>(out.data()));
    rc4->RC4_finalize();
    return out;
}

// The standard security handler's encryption of strings and streams, each object
// under its own key; AES data gets a fresh IV every time.
class StandardCipher : public incremental::detail::Cipher {
public:
    StandardCipher(std::string key, int v, int r, QPDF::encryption_method_e strings,
                   QPDF::encryption_method_e streams, bool encrypt_metadata)
        : key_(std::move(key)), v_(v), r_(r), strings_(strings), streams_(streams),
          encrypt_metadata_(encrypt_metadata) {}

    std::string string(QPDFObjGen og, const std::string& data) override { return apply(strings_, og, data); }

    std::string stream(QPDFObjGen og, QPDFObjectHandle dict, const std::string& data) override {
        // Metadata streams stay readable when the flag is off. The dictionary written with the
        // file must carry the same /EncryptMetadata value, or readers would treat these streams
        // wrongly.
        if (!encrypt_metadata_ && dict.getKey("/Type").isNameAndEquals("/Metadata")) return data;
        return apply(streams_, og, data);
    }

private:
    std::string apply(QPDF::encryption_method_e method, QPDFObjGen og, const std::string& data) {
        if (method == QPDF::e_none) return data;
        // Up to V 4 the object key is derived from the file key, object number and generation, so
        // og must be the identity under which the object is written. V 5 uses the file key
        // unchanged.
        auto key = QPDF::compute_data_key(key_, og.getObj(), og.getGen(), is_aes(method), v_, r_);
        return is_aes(method) ? aes_encrypt(key, data) : rc4_encrypt(key, data);
    }

    std::string key_;
    int v_, r_;
    QPDF::encryption_method_e strings_, streams_;
    bool encrypt_metadata_;
};

std::optional<std::string> first_id(QPDF& pdf) {
    auto id = pdf.getTrailer().getKey("/ID");
    // A missing, malformed or empty identifier is treated alike, as none.
    if (!id.isArray() || id.getArrayNItems() < 1) return std::nullopt;
    auto first = id.getArrayItem(0);
    if (!first.isString() || first.getStringValue().empty()) return std::nullopt;
    return first.getStringValue();
}

}  // namespace

incremental::Document load_plain(ByteSpan pdf) {
    std::unique_ptr<QPDF> loaded;
    try {
        loaded = open(pdf, nullptr);
    } catch (const PasswordRejected&) {
        throw CoreError::invalid_input(protected_message);
    }
    // A file with an empty open password loads without complaint, so encryption has to be tested
    // separately from the password failure above.
    if (loaded->isEncrypted()) throw CoreError::invalid_input(protected_message);
    // If this yields a document, it takes the place of the one qpdf loaded.
    if (auto instead = loading::as_pdfium_reads(*loaded, pdf)) return std::move(*instead);
    return incremental::object_model([&] { return incremental::Document(std::move(loaded), pdf); });
}

// Turns the dictionary's version, revision, key length and filter method into a readable label.
// The revision matters just for V 5, where it separates the two AES-256 forms. What isn't matched
// earlier is labelled RC4 with its length: V 2 with 128 gives "RC4 128-bit", and without a length
// "RC4 40-bit".
std::string method(int v, int r, std::optional<int> length, const std::string& cfm) {
    if (v == 1) return "RC4 40-bit";
    if (v == 4 && cfm == "AESV3") return "AES-256";
    if (v == 4 && cfm == "AESV2") return "AES-128";
    if (v == 5) return r >= 6 ? "AES-256" : "AES-256 (Acrobat 9)";
    return "RC4 " + std::to_string(length.value_or(40)) + "-bit";
}

namespace {

// The standard security handler's dictionary among the objects of a file whose
// trailer lost it, else one with only the revision PDFium reports.
QPDFObjectHandle standard_handler(QPDF& pdf, int revision) {
    // /O and /U are required besides the filter name, so that another dictionary that merely names
    // /Standard isn't taken for the handler.
    for (auto& object : pdf.getAllObjects())
        if (object.isDictionary() && object.getKey("/Filter").isNameAndEquals("/Standard") &&
            object.hasKey("/O") && object.hasKey("/U"))
            return object;
    auto guess = QPDFObjectHandle::newDictionary();
    guess.replaceKey("/R", QPDFObjectHandle::newInteger(revision));
    // Picks a version that suits the revision, so method can label it: revision 6 gives V 5 and
    // "AES-256", revision 2 gives V 1 and "RC4 40-bit".
    guess.replaceKey("/V", QPDFObjectHandle::newInteger(revision >= 5 ? 5 : revision == 2 ? 1 : 2));
    return guess;
}

}  // namespace

SecurityInfo security_info(ByteSpan pdf) {
    std::unique_ptr<QPDF> loaded;
    bool needs_password = false;
    try {
        loaded = open(pdf, nullptr);
    } catch (const PasswordRejected&) {
        // The dictionary is readable without the key; nothing gets decrypted here.
        needs_password = true;
        const std::string no_key;
        try {
            // With hex_key set, qpdf takes the argument as the file key itself and skips the
            // password check, which lets the structure load.
            loaded = open(pdf, &no_key, true);
        } catch (const PasswordRejected&) {
            throw CoreError::pdf("qpdf: the encryption dictionary can't be read");
        }
    }
    return incremental::object_model([&] {
        if (!needs_password && !loaded->isEncrypted()) {
            // PDFium is asked only if qpdf had warnings; a file that parsed without them and shows
            // no encryption is answered straight away.
            if (!loaded->anyWarnings()) return SecurityInfo{};
            // A recovered file may have lost the /Encrypt PDFium still finds; every
            // PDFium operation then needs its password, so the caller must ask for it.
            auto seen = loading::pdfium_security(library::pdfium(), pdf);
            if (!seen.encrypted) return SecurityInfo{};
            return SecurityInfo{true, seen.needs_password, method_of(standard_handler(*loaded, seen.revision))};
        }
        return SecurityInfo{true, needs_password, method_of(loaded->getTrailer().getKey("/Encrypt"))};
    });
}

Unlocked unlock(ByteSpan pdf, const std::string& password) {
    auto loaded = open_protected(pdf, password, "the document isn't password-protected");
    int r = 0, p = 0;
    // Called for its output arguments, which receive the revision and the permission bits.
    loaded->isEncrypted(r, p);
    Unlocked result;
    // Tells the caller whether the owner password was used. The permissions are reported alongside
    // but don't restrict anything here: either password unlocks the document.
    result.owner = loaded->ownerPasswordMatched();
    result.permissions = permissions_of(r, p);
    // QPDFWriter keeps the source's encryption by default, so it has to be switched off to get a
    // plain file.
    result.pdf = incremental::write_checked(*loaded, [](QPDFWriter& writer) { writer.setPreserveEncryption(false); });
    return result;
}

Bytes protect(ByteSpan pdf, const std::string& open_password, const std::string& owner_password,
              const DocumentPermissions& permissions) {
    // One password is enough. With only an owner password, the file opens without a prompt but
    // still carries the permissions; with only an open password, that one serves as the owner
    // password too.
    if (open_password.empty() && owner_password.empty()) throw CoreError::invalid_input("a password is required");
    auto doc = load_plain(pdf);
    const auto& owner = owner_password.empty() ? open_password : owner_password;
    auto p = p_value(permissions);
    std::string key, o, u, oe, ue, perms, id1, id2;
    try {
        auto id = first_id(doc.pdf());
        // The first ID string identifies the document across saves and is kept if there is one;
        // the second marks this particular save and is always new.
        id1 = id ? *id : random_bytes(16);
        // This draw also guarantees that the system random source is installed before qpdf
        // generates the file key and salts in the next call.
        id2 = random_bytes(16);
        // Fills key and the strings after it. V 5, revision 6, the 32-byte key and encrypted
        // metadata have to agree with the dictionary and the StandardCipher below, or readers
        // couldn't decrypt the result.
        QPDF::compute_encryption_parameters_V5(open_password.c_str(), owner.c_str(), 5, 6, 32, p, true, id1, key, o,
                                               u, oe, ue, perms);
    } catch (const RandomSourceError& error) {
        throw CoreError::pdf(std::string("random key: ") + error.what());
    }
    auto dictionary = QPDFObjectHandle::parse(
        "<< /Filter /Standard /V 5 /R 6 /Length 256 /StmF /StdCF /StrF /StdCF /EncryptMetadata true"
        " /CF << /StdCF << /AuthEvent /DocOpen /CFM /AESV3 /Length 32 >> >> >>");
    // /Perms holds an encrypted copy of this value, so both must come from the same p.
    dictionary.replaceKey("/P", QPDFObjectHandle::newInteger(p));
    dictionary.replaceKey("/O", QPDFObjectHandle::newString(o));
    dictionary.replaceKey("/U", QPDFObjectHandle::newString(u));
    dictionary.replaceKey("/OE", QPDFObjectHandle::newString(oe));
    dictionary.replaceKey("/UE", QPDFObjectHandle::newString(ue));
    dictionary.replaceKey("/Perms", QPDFObjectHandle::newString(perms));
    StandardCipher cipher(key, 5, 6, QPDF::e_aesv3, QPDF::e_aesv3, true);
    // Generation 0 will do because AES takes a fresh IV for each string and stream.
    return encrypt(doc.pdf(), cipher, 0, dictionary, std::make_pair(id1, id2));
}

// Puts the protection of original onto pdf, an unencrypted document, so that the same passwords
// open the result. Either of the original's passwords will do, since what is reused is the file
// key and the dictionary, not the password itself.
Bytes protect_like(ByteSpan pdf, ByteSpan original, const std::string& password) {
    auto source = open_protected(original, password, "the original isn't password-protected");
    auto doc = load_plain(pdf);
    return incremental::object_model([&] {
        int r = 0, p = 0, v = 0;
        QPDF::encryption_method_e streams, strings, files;
        source->isEncrypted(r, p, v, streams, strings, files);
        // Crypt filters came with V 4; before that everything is RC4.
        if (v < 4) streams = strings = QPDF::e_rc4;
        auto dictionary = direct_copy(source->getTrailer().getKey("/Encrypt"));
        auto metadata = dictionary.getKey("/EncryptMetadata");
        // The flag exists from V 4 on and defaults to true, so an absent or malformed entry means
        // that metadata is encrypted.
        bool encrypt_metadata = v < 4 || !metadata.isBool() || metadata.getBoolValue();
        std::optional<std::pair<std::string, std::string>> id;
        auto id_array = source->getTrailer().getKey("/ID");
        // Up to revision 4 the first ID string goes into deriving the file key from the password,
        // so a new ID would stop the old passwords from working. Without two strings, id stays
        // unset.
        if (id_array.isArray() && id_array.getArrayNItems() >= 2 && id_array.getArrayItem(0).isString() &&
            id_array.getArrayItem(1).isString())
            id.emplace(id_array.getArrayItem(0).getStringValue(), id_array.getArrayItem(1).getStringValue());
        // The file key stays the original's. RC4 derives each object's keystream
        // from its number and generation alone, so the rewrite uses a generation
        // the original never does, drawn afresh for every call; AES data gets
        // fresh IVs instead.
        int generation = 0;
        if (!is_aes(streams) || !is_aes(strings)) {
            std::set<int> used;
            for (auto& [og, entry] : source->getXRefTable()) used.insert(og.getGen());
            do {
                auto bytes = random_bytes(2);
                // Two random bytes form a 16-bit number, so 01 and 02 give 258. The casts keep
                // bytes above 127 from turning negative; zero and generations in the
                // cross-reference table are drawn again.
                generation = (static_cast<unsigned char>(bytes[0]) << 8) | static_cast<unsigned char>(bytes[1]);
            } while (generation == 0 || used.count(generation));
        }
        StandardCipher cipher(source->getEncryptionKey(), v, r, strings, streams, encrypt_metadata);
        return encrypt(doc.pdf(), cipher, generation, dictionary, id);
    });
}

// Gives the first ID string in lowercase hex, two digits per byte, so 3F becomes "3f". Every
// failure ends as nullopt, including a file that needs a password, so an empty result doesn't
// prove that the file has no ID.
std::optional<std::string> document_id(ByteSpan pdf) {
    try {
        auto loaded = open(pdf, nullptr);
        auto id = first_id(*loaded);
        if (!id) return std::nullopt;
        static constexpr char digits[] = "0123456789abcdef";
        std::string hex;
        for (unsigned char c : *id) {
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        return hex;
    } catch (...) {
        return std::nullopt;
    }
}

// The shared last step of protect and protect_like. It doesn't check that cipher and dictionary
// describe the same encryption; the caller has to ensure that.
Bytes encrypt(QPDF& pdf, incremental::detail::Cipher& cipher, int generation, QPDFObjectHandle dictionary,
              std::optional<std::pair<std::string, std::string>> id) {
    incremental::detail::WholeFile options;
    // Stored as a plain pointer, so the cipher must live until write_whole returns; both callers
    // keep it on their stack.
    options.cipher = &cipher;
    options.generation = generation;
    options.encrypt = dictionary;
    options.id = std::move(id);
    return incremental::detail::write_whole(pdf, options);
}

}  // namespace tavocore::security
