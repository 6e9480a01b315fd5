#pragma once
// The engine's one error type. Engine functions throw it; the call bodies turn it
// into the wire form, and nothing else converts errors.
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavocore {

namespace library {
struct PdfiumError;
}

enum class ErrorKind { Library, Pdf, InvalidInput, LayoutFailed, WrongPassword };

class CoreError : public std::exception {
public:
    CoreError(ErrorKind kind, std::string message);

    static CoreError library(std::string message) { return {ErrorKind::Library, std::move(message)}; }
    static CoreError pdf(std::string message) { return {ErrorKind::Pdf, std::move(message)}; }
    static CoreError invalid_input(std::string message) { return {ErrorKind::InvalidInput, std::move(message)}; }
    static CoreError layout_failed(std::string message) { return {ErrorKind::LayoutFailed, std::move(message)}; }
    static CoreError wrong_password(std::string message) { return {ErrorKind::WrongPassword, std::move(message)}; }
    // A failed PDFium call is a Pdf error carrying the call's own text; only a failed
    // binding of PDFium is Library.
    static CoreError from(const library::PdfiumError& error);

    ErrorKind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    // The kind's prefix followed by the message: the error's only textual form.
    const std::string& display() const { return display_; }
    const char* what() const noexcept override { return display_.c_str(); }

    static std::string_view prefix(ErrorKind kind);

private:
    ErrorKind kind_;
    std::string message_;
    std::string display_;
};

}  // namespace tavocore
