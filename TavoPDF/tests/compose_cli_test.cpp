// The compose command line: its grammar, and the program run with "--compose" and
// no display at all.
#include "compose/ComposeCLI.hpp"
#include "display/DisplayDocument.hpp"
#include "support/app_fixtures.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Parsing only joins names to this path, so the directory doesn't have to exist.
const QString kDir = QStringLiteral("/work/here");

QString at(const QString& name) { return kDir + QLatin1Char('/') + name; }

// With usage set, the request is left at its defaults and tells nothing.
struct Parsed {
    bool usage = false;
    ComposeCLI::Request request;
};

// The second prepend puts the program's name in front of the switch, giving "tavopdf --compose
// ...". A parse has three outcomes: nothing when the switch is absent, a text for refused
// arguments, or a request. The text is compared with the usage line here, so callers only look at
// the flag.
Parsed parse(QStringList arguments) {
    arguments.prepend(QStringLiteral("--compose"));
    arguments.prepend(QStringLiteral("tavopdf"));
    const auto parsed = ComposeCLI::parse(arguments, kDir);
    EXPECT_TRUE(parsed.has_value());
    // The expectation above doesn't stop the function, so this keeps an empty result from being
    // dereferenced.
    if (!parsed) return {};
    if (auto* usage = std::get_if<QString>(&*parsed)) {
        EXPECT_EQ(*usage, QString::fromLatin1(ComposeCLI::usageLine));
        return {true, {}};
    }
    return {false, std::get<ComposeCLI::Request>(*parsed)};
}

struct Finished {
    int status = -1;
    QString out, err;
};

// The program itself, without a display or a platform plug-in chosen.
Finished runProgram(const QStringList& arguments, const QString& directory) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child would otherwise inherit the display or platform chosen for the tests, and a
    // program that needs one would pass unnoticed.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(environment);
    // Relative names on the command line are resolved against this directory.
    process.setWorkingDirectory(directory);
    // The program is built beside the tests.
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/tavopdf"), arguments);
    // The wait also gives false when the program couldn't be started, so a missing binary fails
    // here.
    EXPECT_TRUE(process.waitForFinished(30000));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

}  // namespace

TEST(ComposeCommandLine, WithoutTheSwitchNothingHappens) {
    // Nothing is returned, not a usage text: without the switch the other arguments aren't judged,
    // even though --grid is among them.
    EXPECT_FALSE(ComposeCLI::parse({"tavopdf", "a.pdf", "--grid", "2x2"}, kDir).has_value());
}

TEST(ComposeCommandLine, RefusesWithTheUsageLine) {
    // Each case breaks one rule. A number must be the whole text, so a unit, a leading space or a
    // doubled sign is refused, and it must be finite. A grid needs exactly two numbers, each at
    // least 1. --packed doesn't excuse a malformed --grid beside it.
    const std::vector<QStringList> cases{
        {},                                        // nothing after --compose
        {"out.pdf"},                               // no input
        {"out.pdf", "--grid", "2X3", "a.pdf"},     // capital X: one piece, not a number
        {"out.pdf", "--grid", "0x3", "a.pdf"},
        {"out.pdf", "--grid", "-2x3", "a.pdf"},
        {"out.pdf", "--grid", "2x3x4", "a.pdf"},
        {"out.pdf", "--grid", "4294967296x1", "a.pdf"},  // beyond what the engine takes
        {"out.pdf", "--packed", "--grid", "2X3", "a.pdf"},
        {"out.pdf", "a.pdf", "--grid"},            // value missing
        {"out.pdf", "--margin", "5pt", "a.pdf"},
        {"out.pdf", "--margin", " 5", "a.pdf"},
        {"out.pdf", "--margin", "", "a.pdf"},
        {"out.pdf", "--gap", "nan", "a.pdf"},
        {"out.pdf", "--gap", "inf", "a.pdf"},
        {"out.pdf", "--margin", "1e999", "a.pdf"},
        {"out.pdf", "--margin", "1e39", "a.pdf"},  // finite, but no 32-bit float
        {"out.pdf", "--margin", "++5", "a.pdf"},
        {"out.pdf", "--crop", "Auto", "a.pdf"},
        {"out.pdf", "a.pdf", "--crop"},
    };
    for (const QStringList& arguments : cases) EXPECT_TRUE(parse(arguments).usage) << arguments.join(' ').toStdString();
}

TEST(ComposeCommandLine, ReadsGridValues) {
    // The text is cut at each small x, and pieces that aren't numbers fall away; exactly two must
    // remain. "2xax3" gives 2, a and 3, so 2 by 3, and the empty piece at the end of "8x1x" is
    // ignored. By the same rule "2x3x4" is refused, with three numbers left.
    const std::vector<std::pair<QString, std::pair<qint64, qint64>>> cases{
        {"2x3", {2, 3}}, {"2xx3", {2, 3}}, {"x2x3", {2, 3}}, {"+2x3", {2, 3}}, {"2xax3", {2, 3}}, {"8x1x", {8, 1}}};
    for (const auto& [text, grid] : cases) {
        const Parsed parsed = parse({"out.pdf", "--grid", text, "a.pdf"});
        ASSERT_FALSE(parsed.usage) << text.toStdString();
        EXPECT_EQ(parsed.request.grid, grid) << text.toStdString();
    }
}

TEST(ComposeCommandLine, ReadsNumbersOptionsAndInputs) {
    // Exponents, signs and a missing leading zero are read. A negative margin passes the grammar
    // too. The values are all exact in binary, so they can be compared with ==.
    const std::vector<std::pair<QString, double>> margins{{"1e1", 10}, {"+5", 5}, {"-3", -3}, {"2.5", 2.5}, {".5", 0.5}};
    for (const auto& [text, value] : margins) {
        const Parsed parsed = parse({"out.pdf", "--margin", text, "a.pdf"});
        ASSERT_FALSE(parsed.usage) << text.toStdString();
        EXPECT_EQ(parsed.request.margin, value) << text.toStdString();
    }

    // Packed wins over a grid in either order; the last value counts; other texts
    // (also ones with two hyphens) are inputs, made absolute.
    const Parsed packed = parse({"out.pdf", "--grid", "3x2", "--packed", "--gap", "4", "--gap", "8", "--foo",
                                 "/abs/b.pdf", "--crop", "topHalf", "--landscape", "--enlarge"});
    ASSERT_FALSE(packed.usage);
    EXPECT_TRUE(packed.request.packed);
    // 8, not 4: the later --gap replaces the earlier one.
    EXPECT_EQ(packed.request.gap, 8);
    EXPECT_EQ(packed.request.crop, CropMode::TopHalf);
    EXPECT_TRUE(packed.request.landscape);
    EXPECT_TRUE(packed.request.enlarge);
    EXPECT_EQ(packed.request.output, at("out.pdf"));
    // The absolute path stays as it is, while "--foo" is joined to the working directory like any
    // other name.
    EXPECT_EQ(packed.request.inputs, QStringList({at("--foo"), "/abs/b.pdf"}));
    EXPECT_TRUE(parse({"out.pdf", "--packed", "--grid", "3x2", "a.pdf"}).request.packed);

    // The argument after --compose is the output, even when it looks like an option.
    const Parsed first = parse({"--grid", "2x2", "a.pdf"});
    ASSERT_FALSE(first.usage);
    EXPECT_EQ(first.request.output, at("--grid"));
    // With --grid used up as the output name, "2x2" has no option before it and becomes an input,
    // so no grid is set.
    EXPECT_EQ(first.request.inputs, QStringList({at("2x2"), at("a.pdf")}));
    EXPECT_FALSE(first.request.grid.has_value());
}

TEST(ComposeCommandLine, ComposesFirstPagesOntoSheets) {
    QTemporaryDir dir;
    fixtures::writtenFile(dir.path(), "one.pdf", fixtures::makeInkedPdf({"First input"}));
    fixtures::writtenFile(dir.path(), "three.pdf", fixtures::makeInkedPdf({"Second input", "Unused", "Unused"}));

    // The request is filled in by hand and skips the parser, so its paths have to be absolute
    // already.
    ComposeCLI::Request request;
    request.output = dir.filePath("out.pdf");
    request.inputs = {dir.filePath("one.pdf"), dir.filePath("three.pdf")};
    // Two columns and one row, enough for one page of each input.
    request.grid = std::pair<qint64, qint64>{2, 1};
    request.landscape = true;
    const ComposeCLI::Outcome outcome = ComposeCLI::run(request);
    ASSERT_EQ(outcome.status, 0) << outcome.standardError.toStdString();
    EXPECT_EQ(outcome.standardOutput, "Composed 1 page(s) -> " + dir.filePath("out.pdf") + "\n");
    QFile out(dir.filePath("out.pdf"));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const auto composed = DisplayDocument::display(out.readAll());
    ASSERT_TRUE(composed);
    ASSERT_EQ(composed->pageCount(), 1);  // one page of each input, side by side
    // US Letter, 612 by 792 points, turned on its side.
    EXPECT_EQ(composed->pageSize(0), QSizeF(792, 612));
    const QString text = DisplayDocument::plainText(composed->pageText(0));
    EXPECT_TRUE(text.contains("First input") && text.contains("Second input")) << text.toStdString();
    // The later pages of the second input must not appear: the command line takes just the first
    // page of each.
    EXPECT_FALSE(text.contains("Unused"));

    // Margins that leave no room: the engine's refusal, and no file.
    request.output = dir.filePath("none.pdf");
    // A margin of 400 on both sides takes 800 points, more than the 792 of the sheet's longer
    // side.
    request.margin = 400;
    const ComposeCLI::Outcome refused = ComposeCLI::run(request);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.standardError.startsWith("error: compose failed: ")) << refused.standardError.toStdString();
    // A refused run leaves no output behind, not even an empty file.
    EXPECT_FALSE(QFile::exists(dir.filePath("none.pdf")));
}

TEST(ComposeCommandLine, TheProgramRunsWithoutADisplay) {
    QTemporaryDir dir;
    fixtures::writtenFile(dir.path(), "a.pdf", fixtures::makeInkedPdf({"Alpha"}));
    fixtures::writtenFile(dir.path(), "b.pdf", fixtures::makeInkedPdf({"Beta"}));
    // The program reports paths below its working directory with symbolic links resolved, and the
    // temporary directory may lie behind one.
    const QString path = QDir(dir.path()).canonicalPath();

    const Finished done = runProgram({"--compose", "out.pdf", "a.pdf", "b.pdf"}, path);
    EXPECT_EQ(done.status, 0) << done.err.toStdString();
    EXPECT_EQ(done.out, "Composed 1 page(s) -> " + path + "/out.pdf\n");
    // Nothing may be written here, so a complaint about a missing display would fail the test even
    // with a status of 0.
    EXPECT_EQ(done.err, "");

    const Finished usage = runProgram({"--compose"}, path);
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.err, QString::fromLatin1(ComposeCLI::usageLine) + "\n");
    EXPECT_EQ(usage.out, "");

    // "--foo" is no known option and so becomes an input. It can't be opened, and the run stops
    // before writing, although a.pdf is fine.
    const Finished missing = runProgram({"--compose", "out2.pdf", "a.pdf", "--foo"}, path);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "error: couldn't open " + path + "/--foo\n");
    EXPECT_FALSE(QFile::exists(dir.filePath("out2.pdf")));
}
