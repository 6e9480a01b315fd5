#pragma once
// TavoCore: the application's side of the engine interface.
//
// Every engine operation is a function here (TavoCore/TavoCoreInterface.hpp, generated
// from core/interface/tavocore.interface). A call blocks until the engine returns;
// calls may come from any thread. Documents cross whole: an operation takes the
// document's bytes and returns new bytes, and never changes what it was given.
//
// Failures: an operation throws CoreError when the engine refuses (its `message` is
// the engine's full text, such as "invalid input: no pages selected"), and
// BindingError when the call itself fails. Operations marked noexcept stop the
// program instead. Before its first call, the process checks once that the engine
// library was built from the same interface; a mismatch stops the program.
//
// Records are plain structs, equal when all fields are equal; texts compare by
// canonical equivalence, floats numerically (NaN never equal, 0 equal to -0).
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace TavoCore {

/// Bytes as they cross the interface (documents, pictures).
using Data = std::vector<std::uint8_t>;

/// The engine's refusal: one of five kinds with the engine's full message.
class CoreError : public std::exception {
public:
    enum class Kind { Library, Pdf, InvalidInput, LayoutFailed, WrongPassword };

    CoreError(Kind kind, std::string message);

    Kind kind;
    /// The kind's prefix and the engine's message, e.g. "invalid input: no pages selected".
    std::string message;

    /// The debug rendering shown to users: TavoCore.CoreError.InvalidInput(message: "…").
    std::string description() const;
    const char* what() const noexcept override { return description_.c_str(); }

    /// Same kind and canonically equivalent messages.
    bool operator==(const CoreError& other) const;

private:
    std::string description_;
};

/// A failure of the call frame itself: a malformed answer from the engine, a failure
/// inside the engine other than a CoreError (enginePanic, with its text), or a value
/// too large to send.
class BindingError : public std::exception {
public:
    enum class Kind {
        bufferOverflow,
        incompleteData,
        unexpectedOptionalTag,
        unexpectedEnumCase,
        unexpectedCallStatusCode,
        unexpectedCallError,
        enginePanic,
        valueTooLarge,
    };

    explicit BindingError(Kind kind, std::string panicText = {});

    Kind kind;
    /// The engine's text of an enginePanic; empty for the other kinds.
    std::string panicText;

    /// The fixed text of the kind; an enginePanic's text alone.
    std::string description() const;
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string description_;
};

/// Whether two UTF-8 texts are canonically equivalent (a precomposed letter equals its
/// decomposed form). Texts that aren't valid UTF-8 are compared byte for byte.
bool textEqual(std::string_view a, std::string_view b);
/// A hash that is equal for canonically equivalent texts.
std::size_t textHash(std::string_view text);

/// Runs the start-up check if it hasn't run yet and stops the program when the engine
/// library doesn't match this side. Every operation does this itself.
void ensureTavocoreInitialized();

namespace detail {
// Field equality of the interface's records; declared first so that nested sequences
// and optionals of texts find each other.
inline bool equal(const std::string& a, const std::string& b) { return textEqual(a, b); }
template <class T>
bool equal(const T& a, const T& b);
template <class T>
bool equal(const std::vector<T>& a, const std::vector<T>& b);
template <class T>
bool equal(const std::optional<T>& a, const std::optional<T>& b);

template <class T>
bool equal(const T& a, const T& b) { return a == b; }
template <class T>
bool equal(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!equal(a[i], b[i])) return false;
    return true;
}
template <class T>
bool equal(const std::optional<T>& a, const std::optional<T>& b) {
    return a.has_value() == b.has_value() && (!a || equal(*a, *b));
}

// Hashing that agrees with `equal`: fed field by field in declaration order.
inline void hashInto(std::size_t& h, std::size_t value) { h ^= value + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); }
inline void hashInto(std::size_t& h, const std::string& v) { hashInto(h, textHash(v)); }
inline void hashInto(std::size_t& h, float v) { hashInto(h, std::hash<float>{}(v == 0 ? 0.0f : v)); }
template <class T>
void hashInto(std::size_t& h, const T& v);
template <class T>
void hashInto(std::size_t& h, const std::vector<T>& v);
template <class T>
void hashInto(std::size_t& h, const std::optional<T>& v);

template <class T>
void hashInto(std::size_t& h, const T& v) { hashInto(h, std::hash<T>{}(v)); }
template <class T>
void hashInto(std::size_t& h, const std::vector<T>& v) {
    hashInto(h, v.size());
    for (const auto& item : v) hashInto(h, item);
}
template <class T>
void hashInto(std::size_t& h, const std::optional<T>& v) {
    hashInto(h, std::size_t{v.has_value()});
    if (v) hashInto(h, *v);
}
}  // namespace detail

}  // namespace TavoCore

#include "TavoCore/TavoCoreInterface.hpp"
