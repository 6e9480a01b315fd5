/*
 * Signs a PDF by appending an incremental update, and checks such a signature with QPDF and
 * OpenSSL alone. Signing writes new versions of the catalog and first page, a signature dictionary
 * with fixed-size placeholders, a widget and a cross-reference section; only then are the byte
 * ranges known and filled in, and last the CMS signature goes into the gap they leave. The
 * original bytes stay as they were, apart from a newline added when the file lacks one at its end.
 * Checking reverses the path, from the trailer to the field, its ranges and the CMS data.
 */
#include "support/signed_fixtures.hpp"

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace tavotest {
namespace {

// The free function is a template argument, so the deleter holds no state. It must return void,
// which BIO_free_all does and BIO_free doesn't.
template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using Cms = std::unique_ptr<CMS_ContentInfo, Freer<CMS_ContentInfo, CMS_ContentInfo_free>>;

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("signing fixture: ") + what);
}

struct Signer {
    Key key;
    Cert cert;
};

// Made once per process and shared by later calls. The certificate is self-signed, with its
// subject as issuer, and valid from an hour before its making for 365 days after it. X509_sign has
// to come last because it covers the fields set before it.
const Signer& throwaway_signer() {
    static const Signer signer = [] {
        Signer made{Key(EVP_EC_gen("P-256")), Cert(X509_new())};
        require(made.key && made.cert, "key");
        X509* cert = made.cert.get();
        // X.509 counts versions from zero, so 2 means version 3.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Test Signer"),
                                   -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509_set_pubkey(cert, made.key.get());
        require(X509_sign(cert, made.key.get(), EVP_sha256()) > 0, "certificate");
        return made;
    }();
    return signer;
}

// Joins the `b` bytes at `a` and the `d` bytes at `c`: for "abcdef", the ranges 0 2 4 2 give
// "abef". A negative number or a range past the end gives an empty string, which check_signature
// reports as unreadable.
std::string signed_bytes(std::string_view file, long long a, long long b, long long c, long long d) {
    if (a < 0 || b < 0 || c < 0 || d < 0 || static_cast<std::size_t>(a + b) > file.size() ||
        static_cast<std::size_t>(c + d) > file.size())
        return {};
    return std::string(file.substr(a, b)) + std::string(file.substr(c, d));
}

// Left-aligned and padded with spaces to ten characters, so real offsets can replace the zeros of
// the placeholder without moving a byte.
std::string fixed(long long value) {
    char text[16];
    std::snprintf(text, sizeof text, "%-10lld", value);
    return text;
}

// Hex digits reserved for the signature, enough for 4096 bytes of DER.
constexpr std::size_t kContentsHex = 8192;

}  // namespace

SignedBytes sign_pdf(const SignedBytes& unsigned_pdf) {
    // QPDF reads `input` on demand while `file` grows.
    const std::string input(unsigned_pdf.begin(), unsigned_pdf.end());
    std::string file = input;
    QPDF base;
    base.setSuppressWarnings(true);
    base.processMemoryFile("base", input.data(), input.size());
    auto trailer = base.getTrailer();
    const long long size = trailer.getKey("/Size").getIntValue();
    auto root = base.getRoot();
    auto page = QPDFPageDocumentHelper(base).getAllPages().at(0).getObjectHandle();
    // The last startxref belongs to the newest section. Its offset becomes /Prev, which chains the
    // update to the older sections, and the word found at that offset tells a table from a stream.
    const auto startxref = file.rfind("startxref");
    const long long previous = std::stoll(file.substr(startxref + 9));
    const bool stream_section = file.compare(static_cast<std::size_t>(previous), 4, "xref") != 0;

    // /Size is one past the highest object number, so numbers from there on are free. With /Size
    // 10 the signature is 10, the widget 11 and a cross-reference stream 12.
    const long long sig = size, widget = size + 1, xref_number = size + 2;
    auto ref = [](long long n) { return std::to_string(n) + " 0 R"; };
    // The signature field joins the fields and annotations the file has.
    auto catalog = root.shallowCopy();
    auto form = root.getKey("/AcroForm").isDictionary() ? root.getKey("/AcroForm").shallowCopy()
                                                        : QPDFObjectHandle::newDictionary();
    // The items of a list with the widget after them, as syntax.
    auto with_widget = [&](QPDFObjectHandle list) {
        std::string items;
        if (list.isArray())
            for (auto& item : list.getArrayAsVector()) items += item.unparse() + " ";
        return QPDFObjectHandle::parse(&base, "[" + items + ref(widget) + "]");
    };
    form.replaceKey("/Fields", with_widget(form.getKey("/Fields")));
    // Bit 1 says that signatures exist, bit 2 that the file should only be appended to.
    form.replaceKey("/SigFlags", QPDFObjectHandle::newInteger(3));
    catalog.replaceKey("/AcroForm", form);
    auto page_dict = page.shallowCopy();
    page_dict.replaceKey("/Annots", with_widget(page.getKey("/Annots")));

    if (file.back() != '\n') file += '\n';
    std::map<long long, std::size_t> offsets;
    auto object = [&](long long number, const std::string& body) {
        offsets[number] = file.size();
        file += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    };
    // The catalog and page keep their numbers, so the newer cross-reference section makes these
    // versions replace the old ones.
    object(root.getObjectID(), catalog.unparse());
    object(page.getObjectID(), page_dict.unparse());
    const std::string placeholder = "/ByteRange [0 " + fixed(0) + " " + fixed(0) + " " + fixed(0) + "]";
    object(sig, "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached " + placeholder +
                    " /Contents <" + std::string(kContentsHex, '0') + "> /M (D:20260101000000Z) >>");
    object(widget, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /V " + ref(sig) +
                       " /Rect [0 0 0 0] /F 132 /P " + ref(page.getObjectID()) + " >>");

    const std::string keep = "/Root " + ref(root.getObjectID()) +
                             (trailer.hasKey("/ID") ? " /ID " + trailer.getKey("/ID").unparse() : "") +
                             (trailer.hasKey("/Encrypt") ? " /Encrypt " + trailer.getKey("/Encrypt").unparse() : "") +
                             " /Prev " + std::to_string(previous);
    const std::size_t xref_at = file.size();
    if (stream_section) {
        // The stream lists itself too, so its own offset is recorded before the entries are built.
        offsets[xref_number] = xref_at;
        std::string data, index;
        for (auto& [number, at] : offsets) {
            index += std::to_string(number) + " 1 ";
            data += '\1';
            // Offsets are written high byte first, in seven-byte entries of type, offset and
            // generation: 4660 gives 01 00 00 12 34 00 00.
            for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>((at >> shift) & 0xff);
            data += std::string(2, '\0');
        }
        file += std::to_string(xref_number) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(xref_number + 1) +
                " /W [1 4 2] /Index [" + index + "] " + keep + " /Length " + std::to_string(data.size()) +
                " >>\nstream\n" + data + "\nendstream\nendobj\n";
    } else {
        file += "xref\n";
        for (auto& [number, at] : offsets) {
            char line[32];
            // A table entry must be exactly 20 bytes, line end included.
            std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", at);
            file += std::to_string(number) + " 1\n" + line;
        }
        file += "trailer\n<< /Size " + std::to_string(widget + 1) + " " + keep + " >>\n";
    }
    file += "startxref\n" + std::to_string(xref_at) + "\n%%EOF\n";

    // The byte ranges around the /Contents string, then the signature into it.
    const std::size_t contents = file.find("/Contents <", offsets[sig]) + 10;
    const std::size_t after = contents + kContentsHex + 2;
    const std::string ranges = "/ByteRange [0 " + fixed(static_cast<long long>(contents)) + " " +
                               fixed(static_cast<long long>(after)) + " " +
                               fixed(static_cast<long long>(file.size() - after)) + "]";
    file.replace(file.find(placeholder, offsets[sig]), placeholder.size(), ranges);
    // Taken after the ranges are filled in, because they lie within the signed bytes. The digits
    // written later fall in the gap and can't change what was signed.
    const std::string covered = file.substr(0, contents) + file.substr(after);

    const Signer& signer = throwaway_signer();
    Bio data(BIO_new_mem_buf(covered.data(), static_cast<int>(covered.size())));
    // Detached leaves the data out of the CMS structure, and binary stops OpenSSL from converting
    // line ends, which would change the digest.
    Cms cms(CMS_sign(signer.cert.get(), signer.key.get(), nullptr, data.get(), CMS_DETACHED | CMS_BINARY));
    require(cms != nullptr, "CMS");
    unsigned char* der = nullptr;
    const int length = i2d_CMS_ContentInfo(cms.get(), &der);
    require(length > 0 && static_cast<std::size_t>(length) * 2 <= kContentsHex, "CMS size");
    static constexpr char digits[] = "0123456789ABCDEF";
    // Digits beyond the signature's length stay zero as padding. The DER states its own length, so
    // a decoder stops before them.
    for (int i = 0; i < length; ++i) {
        file[contents + 1 + 2 * static_cast<std::size_t>(i)] = digits[der[i] >> 4];
        file[contents + 2 + 2 * static_cast<std::size_t>(i)] = digits[der[i] & 15];
    }
    OPENSSL_free(der);
    return SignedBytes(file.begin(), file.end());
}

SignatureCheck check_signature(const SignedBytes& pdf) {
    SignatureCheck out;
    const std::string_view file(reinterpret_cast<const char*>(pdf.data()), pdf.size());
    QPDFObjectHandle value;
    try {
        QPDF q;
        q.setSuppressWarnings(true);
        q.processMemoryFile("signed", file.data(), file.size());
        auto fields = q.getRoot().getKey("/AcroForm").getKey("/Fields");
        for (int i = 0; fields.isArray() && i < fields.getArrayNItems(); ++i) {
            auto field = fields.getArrayItem(i);
            // Fields that aren't signatures, or have no value yet, are passed over. The first one
            // with four range numbers and a /Contents string decides the result, and later ones
            // aren't looked at.
            if (!field.getKey("/FT").isNameAndEquals("/Sig") || !field.getKey("/V").isDictionary()) continue;
            auto sig = field.getKey("/V");
            auto range = sig.getKey("/ByteRange");
            if (!range.isArray() || range.getArrayNItems() != 4 || !sig.getKey("/Contents").isString()) continue;
            out.found = true;
            long long r[4];
            for (int k = 0; k < 4; ++k) r[k] = range.getArrayItem(k).getIntValueAsInt();
            // Ranges 0 1000 9194 500 end at 9694. A test can compare this with the file size to
            // see whether anything follows the signed bytes.
            out.signed_end = static_cast<std::size_t>(r[2] + r[3]);
            const std::string covered = signed_bytes(file, r[0], r[1], r[2], r[3]);
            const std::string der = sig.getKey("/Contents").getStringValue();
            const auto* p = reinterpret_cast<const unsigned char*>(der.data());
            Cms cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
            if (covered.empty() || !cms) {
                out.why = "unreadable byte ranges or signature";
                return out;
            }
            Bio data(BIO_new_mem_buf(covered.data(), static_cast<int>(covered.size())));
            // The signer's certificate is self-signed, so its chain isn't checked; only the
            // signature and the digest of the covered bytes count.
            out.holds = CMS_verify(cms.get(), nullptr, nullptr, data.get(), nullptr,
                                   CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1;
            if (!out.holds) out.why = "the CMS signature doesn't match the signed bytes";
            return out;
        }
        out.why = "no signature field reached from the trailer";
    } catch (const std::exception& error) {
        out.why = error.what();
    }
    return out;
}

}  // namespace tavotest
