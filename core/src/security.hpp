#pragma once
// Loading with and without passwords, protecting, unlocking and document IDs.
#include <optional>
#include <string>
#include <utility>

#include "incremental.hpp"
#include "lib/types.hpp"

namespace tavocore {

// What a user without the owner password may do.
struct DocumentPermissions {
    bool print = false;
    bool print_high_quality = false;
    bool modify = false;
    bool copy = false;
    bool annotate = false;
    bool fill_forms = false;
    bool assemble = false;
    bool operator==(const DocumentPermissions&) const = default;
};

namespace security {

struct SecurityInfo {
    bool encrypted = false;
    bool needs_password = false;
    std::string method;
    bool operator==(const SecurityInfo&) const = default;
};

struct Unlocked {
    Bytes pdf;
    bool owner = false;
    DocumentPermissions permissions;
    bool operator==(const Unlocked&) const = default;
};

// Loads an unencrypted document; the bytes must outlive the result. Bytes that do
// not parse are Pdf; any encrypted document is InvalidInput.
incremental::Document load_plain(ByteSpan pdf);

SecurityInfo security_info(ByteSpan pdf);
std::string method(int v, int r, std::optional<int> length, const std::string& cfm);
Unlocked unlock(ByteSpan pdf, const std::string& password);
Bytes protect(ByteSpan pdf, const std::string& open_password, const std::string& owner_password,
              const DocumentPermissions& permissions);
Bytes protect_like(ByteSpan pdf, ByteSpan original, const std::string& password);
std::optional<std::string> document_id(ByteSpan pdf);

// The encryption step of protect and protect_like: writes the document whole with
// every object at `generation`, its strings and streams through `cipher`, and the
// encryption dictionary and ID in the trailer.
Bytes encrypt(QPDF& pdf, incremental::detail::Cipher& cipher, int generation, QPDFObjectHandle dictionary,
              std::optional<std::pair<std::string, std::string>> id);

}  // namespace security
}  // namespace tavocore
