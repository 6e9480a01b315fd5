#pragma once
// The program as a command-line tool: "--compose out.pdf [options] in1.pdf ..." puts
// the first page of each input onto shared sheets through the engine, writes the
// composed PDF, prints one line and ends the process, before any window, menu or
// application object exists. It reads no settings and needs no display.
#include "session/ApplicationRecords.hpp"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <variant>

namespace ComposeCLI {

extern const char* const usageLine;

struct Request {
    QString output;                                    // absolute path
    std::optional<std::pair<qint64, qint64>> grid;     // columns, rows
    bool packed = false;
    bool enlarge = false;
    bool landscape = false;
    double margin = 0;
    double gap = 0;
    CropMode crop = CropMode::Auto;
    QStringList inputs;                                // absolute paths, in order
};

// What the arguments ask for: none when no argument is "--compose"; else the request,
// or the usage line when the command line breaks the grammar. Everything before the
// first "--compose" is ignored; relative paths are taken from `directory`.
std::optional<std::variant<Request, QString>> parse(const QStringList& arguments, const QString& directory);

// The whole-text readings of option values: a signed decimal integer (a leading
// "+" allowed), and a finite number with optional sign, fraction and exponent that
// stays finite as a 32-bit float. None when the text doesn't read so.
std::optional<qint64> integerValue(const QString& text);
std::optional<double> numberValue(const QString& text);
// "--grid" values: split at every "x", unreadable pieces dropped, exactly two
// numbers left, both from 1 to 4294967295.
std::optional<std::pair<qint64, qint64>> gridValue(const QString& text);

struct Outcome {
    int status = 0;
    QString standardOutput;  // each with its line end
    QString standardError;
};
// Checks the inputs, composes, writes the output atomically and says what happened.
Outcome run(const Request& request);

// Returns only when compose mode is not asked for; otherwise prints the outcome and
// ends the process with status 0 (success) or 1.
void runIfRequested(int argc, char** argv);

}  // namespace ComposeCLI
