#pragma once
// Protected copies: a copy of the open document that opens only with a generated
// password, for the user to send. The document itself never changes. Copies made
// for e-mail or sharing live in a private folder of this user; each new one
// removes the one before.
#include <QString>

#include <cstdint>
#include <optional>

namespace ProtectedCopy {

// The 31 characters a password is drawn from: lower-case letters but i, l and o,
// and the digits 2 to 9.
const QString& alphabet();
// Four groups of five characters joined by "-", each drawn uniformly with the
// system's secure random source.
QString newPassword();
// The index (0 to 30) a 64-bit random word gives, or none when the word must be
// drawn again (the low half of word × 31 below 2^64 mod 31, so no index is favoured).
std::optional<int> indexOf(uint64_t word);
// The folder holding the copies: private to this user (0700) and checked to be so.
QString baseFolder();
// A new empty folder for one copy; the copies made before are removed. Throws FileError.
QString newFolder();

}  // namespace ProtectedCopy
