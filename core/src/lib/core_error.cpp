/*
 * Builds an error's full text once, in the constructor, from the kind's prefix and the message, so
 * what() can return a pointer into the object without allocating.
 */
#include "lib/core_error.hpp"

#include "library.hpp"

namespace tavocore {

CoreError::CoreError(ErrorKind kind, std::string message)
    : kind_(kind), message_(std::move(message)) {
    display_.reserve(prefix(kind_).size() + message_.size());
    display_.append(prefix(kind_)).append(message_);
}

CoreError CoreError::from(const library::PdfiumError& error) { return pdf(error.text); }

std::string_view CoreError::prefix(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Library: return "PDFium library error: ";
        case ErrorKind::Pdf: return "PDF error: ";
        case ErrorKind::InvalidInput: return "invalid input: ";
        case ErrorKind::LayoutFailed: return "layout failed: ";
        case ErrorKind::WrongPassword: return "wrong password: ";
    }
    // Reached only by a value outside the enumerators; the text is then the bare message.
    return "";
}

}  // namespace tavocore
