/*
 * Checks document protection from both ends: what tavocore encrypts is read back by QPDF and its
 * command-line tool, and what QPDF encrypts is inspected and unlocked by tavocore. Tests lock a
 * plain two-page document, then compare what the security functions report with what qpdf reports.
 * The helpers pull single facts out of a file, such as one line of qpdf's report, the trailer's ID
 * or the still encrypted bytes of a stream. The tests share no changing state, only two constant
 * permission sets. A protected document must be unlocked before it can be loaded, edited or
 * protected again, so tests that edit go through unlock first and hand protect_like the original
 * beside the edited plain bytes.
 */
#include "security.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <functional>
#include <string>

#include "support/objmodel_fixtures.hpp"
#include "support/pdf_fixtures.hpp"

using namespace tavocore;
using tavotest::ByteVector;
using tavotest::Legacy;

namespace {

// Passes only if the call throws a CoreError with exactly this kind and message. The message is
// compared whole, so rewording an error means changing the tests too. An exception of another type
// isn't caught here and fails the test through GoogleTest.
void expect_error(const std::function<void()>& call, ErrorKind kind, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no error; expected " << message;
    } catch (const CoreError& error) {
        EXPECT_EQ(error.kind(), kind) << error.display();
        EXPECT_EQ(error.message(), message);
    }
}

// The fields run print, print_high_quality, modify, copy, annotate, fill_forms, assemble, so this
// set allows printing at low quality, copying and filling in forms.
const DocumentPermissions restricted{true, false, false, true, false, true, false};
const DocumentPermissions everything{true, true, true, true, true, true, true};

ByteVector plain() { return tavotest::make_text_pdf({"Secret page", "Another page"}); }

// What `qpdf --show-encryption` reports for the bytes opened with the password.
std::string shown_encryption(const ByteVector& pdf, const std::string& password) {
    // The password stands between single quotes in the options, so it must not hold a single quote
    // itself.
    auto result = tavotest::qpdf_cli(pdf, "--show-encryption --password='" + password + "'");
    // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns a
    // value. After a failure the output is still returned.
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
}

// The first line of the text that starts so.
std::string line_of(const std::string& text, const std::string& start) {
    // Compares only at line starts, so a match inside a line doesn't count. With "R = 6\nP = 788"
    // and the start "P = ", the first line ends at 5, the search goes on at 6 and "P = 788" is
    // returned. A last line without a newline ends at the text's size, which also ends the loop.
    for (std::size_t at = 0; at < text.size();) {
        auto end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, start.size(), start) == 0) return text.substr(at, end - at);
        at = end + 1;
    }
    return "";
}

// Gives the page's decoded content stream, operators included, not the words a reader would see.
// The page counts from 0, one out of range throws, and /Contents must be a single stream rather
// than an array.
std::string page_text_of(const ByteVector& pdf, const std::string& password, int page) {
    auto doc = tavotest::open_qpdf(pdf, password);
    auto pages = doc->getAllPages();
    auto contents = pages.at(static_cast<std::size_t>(page)).getKey("/Contents").getStreamData();
    return {reinterpret_cast<const char*>(contents->getBuffer()), contents->getSize()};
}

// The trailer's whole ID, read with the password.
std::string id_of(const ByteVector& pdf, const std::string& password) {
    return tavotest::open_qpdf(pdf, password)->getTrailer().getKey("/ID").unparse();
}

// The encrypted bytes of the first page's content stream as they stand in the file.
std::string stored_content(const ByteVector& pdf, const std::string& password) {
    auto doc = tavotest::open_qpdf(pdf, password);
    auto pages = doc->getAllPages();
    auto stream = pages.at(0).getKey("/Contents");
    // QPDF decrypts stream data as it hands it out, so the stored bytes have to be cut from the
    // file itself. The cross-reference table gives the object's offset; a stream can't lie inside
    // an object stream, so it has one.
    auto offset = static_cast<std::size_t>(doc->getXRefTable().at(stream.getObjGen()).getOffset());
    std::string text(pdf.begin(), pdf.end());
    // The first "stream" after the offset must be the keyword, so the stream's dictionary may not
    // hold that word. Adding 6 steps over the keyword.
    auto start = text.find("stream", offset) + 6;
    // The keyword ends with CR LF or LF alone. The CR is skipped if present, then the LF, so that
    // the data starts at its first byte. An AES stream starts with its IV, which is therefore part
    // of the result.
    if (text[start] == '\r') ++start;
    ++start;
    return text.substr(start, static_cast<std::size_t>(stream.getDict().getKey("/Length").getIntValue()));
}

}  // namespace

TEST(Security, LoadPlainRefusesProtectedAndUnparsableBytes) {
    // An empty open password lets QPDF open the file without asking, yet load_plain must refuse it
    // just like one that needs a password.
    auto source = plain();
    auto empty_open = tavotest::qpdf_encrypt(source, Legacy::Aes256, "", "owner");
    auto with_open = tavotest::qpdf_encrypt(source, Legacy::Aes128, "open", "owner");
    for (const auto* pdf : {&empty_open, &with_open})
        expect_error([&] { security::load_plain(*pdf); }, ErrorKind::InvalidInput,
                     "the document is password-protected; unlock it first");

    // Bytes that are no PDF give another kind of error than protected ones, and only the prefix is
    // checked, because the rest of the message is QPDF's own wording.
    ByteVector junk = {'n', 'o', 'p', 'e'};
    try {
        security::load_plain(junk);
        ADD_FAILURE() << "junk loaded";
    } catch (const CoreError& error) {
        EXPECT_EQ(error.kind(), ErrorKind::Pdf);
        EXPECT_TRUE(error.message().starts_with("qpdf: ")) << error.message();
    }
    EXPECT_EQ(security::load_plain(source).pdf().getAllPages().size(), 2u);
}

TEST(Security, MethodNamesEveryCase) {
    struct Case {
        int v, r;
        std::optional<int> length;
        const char* cfm;
        const char* method;
    };
    // The crypt filter's name outweighs V and the length: V 4 with 128 bits is AES-256 under
    // AESV3, AES-128 under AESV2 and RC4 under V2. Without a length, V 2 counts as 40-bit. Under V
    // 5 the revision tells the Acrobat 9 form (5) from the current one (6).
    const Case cases[] = {
        {1, 2, std::nullopt, "", "RC4 40-bit"},  {4, 4, 128, "AESV3", "AES-256"},
        {4, 4, 128, "AESV2", "AES-128"},         {5, 6, 256, "AESV3", "AES-256"},
        {5, 5, 256, "AESV3", "AES-256 (Acrobat 9)"}, {2, 3, 128, "", "RC4 128-bit"},
        {4, 4, 128, "V2", "RC4 128-bit"},        {2, 3, std::nullopt, "", "RC4 40-bit"},
    };
    for (const auto& c : cases) EXPECT_EQ(security::method(c.v, c.r, c.length, c.cfm), c.method) << c.method;
}

TEST(Security, ProtectRoundTripsThroughAnIndependentReader) {
    auto source = plain();
    auto protectedPdf = security::protect(source, "open pw", "owner pw", restricted);

    EXPECT_EQ(security::security_info(protectedPdf), (security::SecurityInfo{true, true, "AES-256"}));
    auto check = tavotest::qpdf_cli(protectedPdf, "--check --password='open pw'");
    EXPECT_EQ(check.status, 0) << check.output;
    auto shown = shown_encryption(protectedPdf, "open pw");
    EXPECT_EQ(line_of(shown, "R = "), "R = 6");
    // The sum is 788. By the PDF standard 4 is printing, 16 copying and 256 filling in forms, the
    // three permissions set in the restricted set. 512 is extraction for accessibility, which has
    // no field in DocumentPermissions and is expected to be granted even so.
    EXPECT_EQ(line_of(shown, "P = "), "P = " + std::to_string(512 + 4 + 16 + 256));
    EXPECT_EQ(line_of(shown, "stream encryption method: "), "stream encryption method: AESv3");
    EXPECT_EQ(line_of(shown, "string encryption method: "), "string encryption method: AESv3");
    EXPECT_EQ(page_text_of(protectedPdf, "open pw", 0), page_text_of(source, "", 0));

    // Both passwords open the document and report the same stored permissions; only the owner flag
    // tells which of them was given.
    auto as_user = security::unlock(protectedPdf, "open pw");
    EXPECT_FALSE(as_user.owner);
    EXPECT_EQ(as_user.permissions, restricted);
    auto as_owner = security::unlock(protectedPdf, "owner pw");
    EXPECT_TRUE(as_owner.owner);
    EXPECT_EQ(as_owner.permissions, restricted);
    EXPECT_EQ(security::security_info(as_owner.pdf), security::SecurityInfo{});
    EXPECT_EQ(page_text_of(as_owner.pdf, "", 1), page_text_of(source, "", 1));
    EXPECT_EQ(security::document_id(as_owner.pdf), security::document_id(as_user.pdf));
    // With a 16-byte first string written in hexadecimal, 36 characters take in "[ <", 32 digits
    // and ">". So only the first half of the ID is compared, the half that stays with a document;
    // the second may change whenever it is saved.
    EXPECT_EQ(id_of(as_owner.pdf, "").substr(0, 36), id_of(protectedPdf, "open pw").substr(0, 36));
    // Without the password the document does not load, so it has no ID to report.
    EXPECT_EQ(security::document_id(protectedPdf), std::nullopt);

    expect_error([&] { security::unlock(protectedPdf, "guess"); }, ErrorKind::WrongPassword,
                 "that password doesn't open this document");
}

TEST(Security, ProtectWithEveryPermissionAndOneOrTheOtherPassword) {
    auto source = plain();
    // Only an open password: it is the owner password too.
    auto same = security::protect(source, "only", "", everything);
    auto unlocked = security::unlock(same, "only");
    EXPECT_TRUE(unlocked.owner);
    EXPECT_EQ(unlocked.permissions, everything);
    // The sum is 3900: the seven permissions, 4, 2048, 8, 16, 32, 256 and 1024, and again the 512
    // for accessibility.
    EXPECT_EQ(line_of(shown_encryption(same, "only"), "P = "), "P = " + std::to_string(512 + 4 + 2048 + 8 + 16 + 32 + 256 + 1024));

    // Only an owner password: opens without one, but restricted.
    auto restricted_only = security::protect(source, "", "boss", restricted);
    EXPECT_EQ(security::security_info(restricted_only), (security::SecurityInfo{true, false, "AES-256"}));
    auto opened = security::unlock(restricted_only, "");
    EXPECT_FALSE(opened.owner);
    EXPECT_EQ(opened.permissions, restricted);

    // Fresh key every time.
    EXPECT_NE(security::protect(source, "only", "", everything), same);
}

TEST(Security, ProtectAndUnlockRefusals) {
    // These bytes would also fail to parse. That the error speaks of the password shows that
    // protect checks the passwords before it reads the document.
    ByteVector junk = {'x'};
    expect_error([&] { security::protect(junk, "", "", everything); }, ErrorKind::InvalidInput,
                 "a password is required");
    auto protectedPdf = security::protect(plain(), "a", "b", everything);
    expect_error([&] { security::protect(protectedPdf, "a", "b", everything); }, ErrorKind::InvalidInput,
                 "the document is password-protected; unlock it first");
    expect_error([&] { security::unlock(plain(), "a"); }, ErrorKind::InvalidInput,
                 "the document isn't password-protected");
    // Unlocking first makes it protectable again.
    auto again = security::protect(security::unlock(protectedPdf, "b").pdf, "c", "", everything);
    EXPECT_TRUE(security::unlock(again, "c").owner);
}

TEST(Security, SecurityInfoOfPlainAndLegacyDocuments) {
    auto source = plain();
    EXPECT_EQ(security::security_info(source), security::SecurityInfo{});
    struct Case {
        Legacy method;
        const char* name;
    };
    const Case cases[] = {{Legacy::Rc4_40, "RC4 40-bit"},
                          {Legacy::Rc4_128, "RC4 128-bit"},
                          {Legacy::Aes128, "AES-128"},
                          {Legacy::Aes256, "AES-256"}};
    for (const auto& c : cases) {
        // The second field says whether opening takes a password: true with a user password, false
        // when only an owner password was set.
        EXPECT_EQ(security::security_info(tavotest::qpdf_encrypt(source, c.method, "u", "o")),
                  (security::SecurityInfo{true, true, c.name}));
        EXPECT_EQ(security::security_info(tavotest::qpdf_encrypt(source, c.method, "", "o")),
                  (security::SecurityInfo{true, false, c.name}));
    }
    ByteVector junk = {'x'};
    EXPECT_THROW(security::security_info(junk), CoreError);
}

TEST(Security, ProtectLikeKeepsMethodPasswordsPermissionsAndId) {
    auto source = plain();
    struct Case {
        const char* name;
        ByteVector original;
    };
    std::vector<Case> cases = {
        {"ours", security::protect(source, "open pw", "owner pw", restricted)},
        {"AES-256 by qpdf", tavotest::qpdf_encrypt(source, Legacy::Aes256, "open pw", "owner pw")},
        {"AES-128", tavotest::qpdf_encrypt(source, Legacy::Aes128, "open pw", "owner pw")},
        {"RC4 128-bit", tavotest::qpdf_encrypt(source, Legacy::Rc4_128, "open pw", "owner pw")},
        {"RC4 40-bit", tavotest::qpdf_encrypt(source, Legacy::Rc4_40, "open pw", "owner pw")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Unlocked with the open password and not the owner's, so protect_like must rebuild the
        // protection, owner password included, from the original and a password that doesn't grant
        // ownership.
        auto unlocked = security::unlock(c.original, "open pw");
        auto doc = security::load_plain(unlocked.pdf);
        auto page = doc.pdf().getAllPages().at(0);
        // The null filter and parameters mark the new data as uncompressed, so the text read back
        // at the end of the loop can be compared with this very string.
        page.getKey("/Contents").replaceStreamData("BT /F1 24 Tf 72 700 Td (Edited page) Tj ET",
                                                   QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        auto edited = incremental::write(doc.pdf());

        auto again = security::protect_like(edited, c.original, "open pw");
        EXPECT_EQ(security::security_info(again), security::security_info(c.original));
        // Here the whole ID must stay, both halves. For RC4 and AES-128 the first half goes into
        // the file key, so a changed ID would no longer fit the password entries taken from the
        // original.
        EXPECT_EQ(id_of(again, "open pw"), id_of(c.original, "open pw"));
        EXPECT_FALSE(id_of(again, "open pw").empty());
        // Opened with the owner password because, for the methods before AES-256, qpdf can then
        // recover the user password and show it, which lets the loop below compare it.
        auto before = shown_encryption(c.original, "owner pw");
        auto after = shown_encryption(again, "owner pw");
        for (const char* line : {"R = ", "P = ", "User password = ", "stream encryption method: ",
                                 "string encryption method: "})
            EXPECT_EQ(line_of(after, line), line_of(before, line)) << line;
        auto check = tavotest::qpdf_cli(again, "--check --password='open pw'");
        EXPECT_EQ(check.status, 0) << check.output;

        auto user = security::unlock(again, "open pw");
        auto owner = security::unlock(again, "owner pw");
        EXPECT_EQ(user.owner, unlocked.owner);
        EXPECT_TRUE(owner.owner);
        EXPECT_EQ(user.permissions, unlocked.permissions);
        EXPECT_EQ(page_text_of(again, "open pw", 0), "BT /F1 24 Tf 72 700 Td (Edited page) Tj ET");
    }
}

TEST(Security, ProtectLikeNeverReusesAKeystreamOrAnIv) {
    auto source = plain();
    auto aes = security::protect(source, "pw", "", everything);
    auto rc4 = tavotest::qpdf_encrypt(source, Legacy::Rc4_128, "pw", "");
    // One original per kind of cipher. RC4 derives an object's key from the file key and the
    // object's number and generation, so under the same file key a reused number would repeat the
    // keystream; AES avoids a repeat by its random IV.
    for (const auto* original : {&aes, &rc4}) {
        auto edited = security::unlock(*original, "pw").pdf;
        auto first = security::protect_like(edited, *original, "pw");
        auto second = security::protect_like(edited, *original, "pw");
        // Same plain bytes, yet nothing encrypted comes out the same: each AES string
        // and stream has its own IV, each RC4 rewrite its own object keys.
        auto content = [](const ByteVector& pdf) { return stored_content(pdf, "pw"); };
        EXPECT_NE(content(first), content(second));
        EXPECT_NE(content(first), content(*original));
        auto keys = [](const ByteVector& pdf) {
            std::set<QPDFObjGen> out;
            for (auto& [og, entry] : tavotest::open_qpdf(pdf, "pw")->getXRefTable()) out.insert(og);
            return out;
        };
        // Only RC4 needs this: no object number and generation in the rewritten file may occur in
        // the original. AES files may keep their numbers.
        if (original == &rc4) {
            auto before = keys(*original);
            for (auto og : keys(first)) EXPECT_FALSE(before.count(og)) << og.unparse();
        }
    }
}

TEST(Security, ProtectLikeRefusals) {
    auto source = plain();
    auto original = security::protect(source, "pw", "", everything);
    // The three calls separate the failures: a wrong password for a protected original, an
    // original without protection, and an edited document that is itself still protected.
    expect_error([&] { security::protect_like(source, original, "nope"); }, ErrorKind::WrongPassword,
                 "that password doesn't open this document");
    expect_error([&] { security::protect_like(source, source, "pw"); }, ErrorKind::InvalidInput,
                 "the original isn't password-protected");
    expect_error([&] { security::protect_like(original, original, "pw"); }, ErrorKind::InvalidInput,
                 "the document is password-protected; unlock it first");
}

TEST(Security, DocumentIdIsHexOrAbsent) {
    auto pdf = tavotest::open_qpdf(plain());
    // The three bytes 0a ff 10 must come back as six lowercase digits, leading zero kept. The
    // second string is not part of the result.
    pdf->getTrailer().replaceKey(
        "/ID", QPDFObjectHandle::parse("[<0aff10> <00>]"));
    auto with_id = tavotest::write_qpdf(*pdf);
    EXPECT_EQ(security::document_id(with_id), "0aff10");

    ByteVector junk = {'x'};
    EXPECT_EQ(security::document_id(junk), std::nullopt);
    // This text has no cross-reference table, so QPDF has to rebuild one by scanning for objects.
    // The trailer does have an /ID, but not one that document_id reports.
    std::string text = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                       "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
                       "trailer << /Root 1 0 R /ID [() ()] >>\n%%EOF\n";
    EXPECT_EQ(security::document_id(ByteVector(text.begin(), text.end())), std::nullopt);
}

TEST(Security, UnlockReportsEachPermissionAsItsRevisionDefinesIt) {
    using Settings = std::function<void(QPDFWriter&)>;
    const DocumentPermissions none{};
    struct Case {
        const char* name;
        Settings settings;
        DocumentPermissions expected;
    };
    // {print, print_high_quality, modify, copy, annotate, fill_forms, assemble}
    const Case cases[] = {
        // Revision 2 has no bits 9-12: high-quality printing and assembly follow
        // printing and changing, filling in follows annotating.
        {"R2 no printing, no changes",
         [](QPDFWriter& w) { w.setR2EncryptionParametersInsecure("u", "o", false, false, true, true); },
         {false, false, false, true, true, true, false}},
        {"R2 no copying, no annotating",
         [](QPDFWriter& w) { w.setR2EncryptionParametersInsecure("u", "o", true, true, false, false); },
         {true, true, true, false, false, false, true}},
        {"R2 nothing", [](QPDFWriter& w) { w.setR2EncryptionParametersInsecure("u", "o", false, false, false, false); },
         none},
        // Revision 3 on: bits 9, 11 and 12 stand alone.
        {"R3 low printing, assembly and filling only",
         [](QPDFWriter& w) {
             // The flags after the passwords are accessibility, extraction, assembly, annotating,
             // form filling and other changes, then the print level. Low printing gives print
             // without print_high_quality.
             w.setR3EncryptionParametersInsecure("u", "o", true, false, true, false, true, false, qpdf_r3p_low);
         },
         {true, false, false, false, false, true, true}},
        {"R3 no printing",
         [](QPDFWriter& w) {
             // Form filling is passed as false but expected as true: annotating is allowed, and by
             // the PDF standard that permission takes in filling in form fields.
             w.setR3EncryptionParametersInsecure("u", "o", true, true, false, true, false, true, qpdf_r3p_none);
         },
         {false, false, true, true, true, true, false}},
        {"R4 full printing, nothing else",
         [](QPDFWriter& w) {
             w.setR4EncryptionParametersInsecure("u", "o", false, false, false, false, false, false, qpdf_r3p_full,
                                                 true, true);
         },
         {true, true, false, false, false, false, false}},
        {"R6 everything but changes",
         [](QPDFWriter& w) {
             w.setR6EncryptionParameters("u", "o", true, true, true, true, true, false, qpdf_r3p_full, true);
         },
         {true, true, false, true, true, true, true}},
    };
    const auto source = plain();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh QPDF and writer for each case. The output target and encryption must be set
        // before write(), and the buffer can be fetched only after it.
        auto pdf = tavotest::open_qpdf(source);
        QPDFWriter writer(*pdf);
        writer.setOutputMemory();
        writer.setStaticID(true);
        c.settings(writer);
        writer.write();
        auto buffer = writer.getBufferSharedPointer();
        const ByteVector locked(buffer->getBuffer(), buffer->getBuffer() + buffer->getSize());

        EXPECT_EQ(security::unlock(locked, "u").permissions, c.expected);
        // qpdf reads the same bits the same way.
        const auto shown = shown_encryption(locked, "u");
        // A line that is missing from qpdf's report counts as not allowed, since line_of then
        // returns an empty string.
        auto said = [&](const std::string& what) {
            return line_of(shown, what + ": ") == what + ": allowed";
        };
        // Six of the seven permissions are compared with qpdf's report; fill_forms is checked only
        // against the expected value in the table.
        EXPECT_EQ(said("print low resolution"), c.expected.print);
        EXPECT_EQ(said("print high resolution"), c.expected.print_high_quality);
        EXPECT_EQ(said("modify other"), c.expected.modify);
        EXPECT_EQ(said("extract for any purpose"), c.expected.copy);
        EXPECT_EQ(said("modify annotations"), c.expected.annotate);
        EXPECT_EQ(said("modify document assembly"), c.expected.assemble);
    }
}
