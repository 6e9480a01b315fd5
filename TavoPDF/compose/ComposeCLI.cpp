/*
 * Turns a command line into one composed PDF and an exit status. The arguments become a Request or
 * the usage line, the Request is carried out into an Outcome, and only the last step prints and
 * ends the process. Parsing touches no file and running prints nothing, so each can be called by
 * itself. Failures travel as text with status 1, and the output file is written only after every
 * input was checked and the composing succeeded.
 */
#include "compose/ComposeCLI.hpp"

#include "compose/ComposeEngine.hpp"
#include "display/DisplayDocument.hpp"
#include "session/CoreBridge.hpp"
#include "ui/FileWriting.hpp"
#include "ui/SharedFolder.hpp"

#include <QDir>
#include <QFile>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace ComposeCLI {

// Has no line end of its own; runIfRequested adds it. The options named here must stay in step
// with the branches of parse.
const char* const usageLine =
    "usage: TavoPDF --compose out.pdf [--grid CxR | --packed] [--enlarge] [--landscape] [--margin N] [--gap N] "
    "[--crop auto|fullPage|topHalf|bottomHalf] in1.pdf in2.pdf ...";

namespace {

// The text without one leading "+" (std::from_chars takes no plus sign); a second
// sign after it stays and fails the reading.
std::string unsigned_(const QString& text) {
    std::string bytes = text.toStdString();
    // "+5" becomes "5", while "+-5" keeps its plus and fails in std::from_chars. A lone "+"
    // becomes empty, which both callers turn into none.
    if (!bytes.empty() && bytes.front() == '+' && (bytes.size() == 1 || (bytes[1] != '+' && bytes[1] != '-')))
        bytes.erase(0, 1);
    return bytes;
}

// The match is exact and minds upper and lower case; another spelling gives none, which parse
// answers with the usage line.
std::optional<CropMode> cropArgument(const QString& text) {
    if (text == QLatin1String("auto")) return CropMode::Auto;
    if (text == QLatin1String("fullPage")) return CropMode::FullPage;
    if (text == QLatin1String("topHalf")) return CropMode::TopHalf;
    if (text == QLatin1String("bottomHalf")) return CropMode::BottomHalf;
    return std::nullopt;
}

QString absolute(const QString& path, const QString& directory) {
    return QDir::isAbsolutePath(path) ? path : QDir(directory).absoluteFilePath(path);
}

}  // namespace

std::optional<qint64> integerValue(const QString& text) {
    const std::string bytes = unsigned_(text);
    if (bytes.empty()) return std::nullopt;
    qint64 value = 0;
    const char* end = bytes.data() + bytes.size();
    const auto [stop, error] = std::from_chars(bytes.data(), end, value, 10);
    // The error covers text with no number in front and values beyond 64 bits; the comparison with
    // the end refuses leftovers, as in "12pt", where reading stops at the "p".
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

std::optional<double> numberValue(const QString& text) {
    const std::string bytes = unsigned_(text);
    if (bytes.empty()) return std::nullopt;
    double value = 0;
    const char* end = bytes.data() + bytes.size();
    // std::from_chars ignores the locale, so the decimal sign is always a point: "1.5" reads as
    // 1.5, while "1,5" stops at the comma and gives none.
    const auto [stop, error] = std::from_chars(bytes.data(), end, value, std::chars_format::general);
    if (error != std::errc() || stop != end) return std::nullopt;
    // "nan", "inf" and values beyond a float's range would reach the engine as such.
    if (!std::isfinite(value) || !std::isfinite(static_cast<float>(value))) return std::nullopt;
    return value;
}

std::optional<std::pair<qint64, qint64>> gridValue(const QString& text) {
    // "2x3" gives 2 columns and 3 rows. "2xax3" gives the same, because "a" is dropped before the
    // count is checked; "2x" leaves one number and gives none.
    std::vector<qint64> numbers;
    for (const QString& piece : text.split(QLatin1Char('x'), Qt::SkipEmptyParts))
        if (auto number = integerValue(piece)) numbers.push_back(*number);
    if (numbers.size() != 2) return std::nullopt;
    // The upper bound is what lets run narrow both numbers to 32 bits without changing them.
    for (qint64 number : numbers)
        if (number < 1 || number > qint64(std::numeric_limits<uint32_t>::max())) return std::nullopt;
    return std::pair{numbers[0], numbers[1]};
}

std::optional<std::variant<Request, QString>> parse(const QStringList& arguments, const QString& directory) {
    const qsizetype at = arguments.indexOf(QStringLiteral("--compose"));
    if (at < 0) return std::nullopt;
    const QString usage = QString::fromLatin1(usageLine);
    QStringList rest = arguments.mid(at + 1);
    if (rest.isEmpty()) return usage;

    Request request;
    // Position alone makes this the output: the first argument after "--compose" is taken before
    // any option is looked at.
    request.output = absolute(rest.takeFirst(), directory);
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const QString& argument = rest[i];
        // The value of an option: the next argument, when there is one.
        auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= rest.size()) return std::nullopt;
            // Moving i on keeps the value from being read again as an input. The value may start
            // with a dash, so "--margin -5" gives -5. The reference to the option's name still
            // points at the option afterwards, which the choice between margin and gap relies on.
            return rest[++i];
        };
        if (argument == QLatin1String("--grid")) {
            const auto text = value();
            const auto grid = text ? gridValue(*text) : std::nullopt;
            if (!grid) return usage;
            // A repeated option replaces the earlier value, here and for the margin, gap and crop.
            request.grid = grid;
        } else if (argument == QLatin1String("--margin") || argument == QLatin1String("--gap")) {
            const auto text = value();
            const auto number = text ? numberValue(*text) : std::nullopt;
            if (!number) return usage;
            (argument == QLatin1String("--margin") ? request.margin : request.gap) = *number;
        } else if (argument == QLatin1String("--crop")) {
            const auto text = value();
            const auto crop = text ? cropArgument(*text) : std::nullopt;
            if (!crop) return usage;
            request.crop = *crop;
        } else if (argument == QLatin1String("--packed")) {
            request.packed = true;
        } else if (argument == QLatin1String("--enlarge")) {
            request.enlarge = true;
        } else if (argument == QLatin1String("--landscape")) {
            request.landscape = true;
        } else {
            // Whatever matches no option is an input, so options and inputs may be mixed in any
            // order. The inputs keep their order, which is the order the engine gets them in.
            request.inputs << absolute(argument, directory);
        }
    }
    if (request.inputs.isEmpty()) return usage;
    return request;
}

// Reports the failures it handles as an Outcome with status 1 and a line for standard error. The
// first input that can't be opened or displayed ends the run, before anything is composed or
// written.
Outcome run(const Request& request) {
    auto failure = [](const QString& message) { return Outcome{1, {}, message + QLatin1Char('\n')}; };

    std::vector<ComposeSource> sources;
    for (const QString& input : request.inputs) {
        // Opened only to check it: the engine reads each file itself.
        QFile file(input);
        if (!file.open(QIODevice::ReadOnly) || !DisplayDocument::display(file.readAll()))
            return failure(QStringLiteral("error: couldn't open ") + input);
        ComposeSource source;
        // Both paths are the input itself: the engine reads the file where it lies, without a copy
        // in between.
        source.url = input;
        source.fileURL = input;
        source.pageIndex = 0;
        source.crop = request.crop;
        sources.push_back(std::move(source));
    }

    CoreBridge::ComposeOptions options;
    // Packed wins when a grid was given as well; with neither, the options keep their stacked
    // default.
    if (request.packed) {
        options.layout = LayoutMode::packed;
    } else if (request.grid) {
        options.layout = LayoutMode::grid;
        options.columns = uint32_t(request.grid->first);
        options.rows = uint32_t(request.grid->second);
    }
    // Landscape swaps the two sides: 612 by 792 becomes 792 by 612.
    options.pageWidth = request.landscape ? 792 : 612;
    options.pageHeight = request.landscape ? 612 : 792;
    options.margin = float(request.margin);
    options.gap = float(request.gap);
    options.allowEnlarge = request.enlarge;
    options.edgeTrim = 0;

    const QString failed = QStringLiteral("error: compose failed: ");
    QByteArray composed;
    // Catches everything, so an engine failure of whatever type becomes a message. The output path
    // has not been touched yet at this point.
    try {
        composed = CoreBridge::compose(sources, options);
    } catch (...) {
        return failure(failed + CoreBridge::describe(std::current_exception()));
    }
    try {
        FileWriting::writeReplacing(request.output, composed);
    } catch (const FileError& error) {
        return failure(failed + error.reason());
    }

    // The pages are counted in the bytes just written, still in memory, so the file is not read
    // back. The count serves the message only and does not affect the status.
    const auto written = DisplayDocument::display(composed);
    const int pages = written ? written->pageCount() : 0;
    return Outcome{0,
                   QStringLiteral("Composed ") + QString::number(pages) + QStringLiteral(" page(s) -> ") +
                       request.output + QLatin1Char('\n'),
                   {}};
}

void runIfRequested(int argc, char** argv) {
    QStringList arguments;
    // The arguments arrive as bytes in the system's file name encoding; decoding them as such lets
    // a path with special characters name the same file again.
    for (int i = 0; i < argc; ++i) arguments << QFile::decodeName(argv[i]);
    const auto parsed = parse(arguments, QDir::currentPath());
    // The normal start of the program: nothing was printed, and the caller goes on.
    if (!parsed) return;
    const Outcome outcome = std::holds_alternative<Request>(*parsed)
                                ? run(std::get<Request>(*parsed))
                                : Outcome{1, {}, std::get<QString>(*parsed) + QLatin1Char('\n')};
    const QByteArray out = outcome.standardOutput.toUtf8();
    const QByteArray error = outcome.standardError.toUtf8();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fwrite(error.constData(), 1, size_t(error.size()), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    // Comes before std::exit, which destroys the static objects; the text is flushed by then.
    DisplayDocument::finishBackgroundWork();
    std::exit(outcome.status);
}

}  // namespace ComposeCLI
