#pragma once
// Pages documents made into PDF through LibreOffice's importer: `soffice` run
// headless with a profile of its own in a private temporary folder, under a
// watchdog. Blocks its caller; run it off the main thread.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <stdexcept>

namespace PagesConverter {

struct Failure : std::exception {
    enum class Kind { noConverter, timedOut, failed };
    Kind kind = Kind::failed;
    QString message;  // failed only
    Failure(Kind kind, QString message = {});
    // The sentence shown to the user.
    QString description() const;
    const char* what() const noexcept override { return text_.constData(); }

private:
    QByteArray text_;
};

// How long the converter may take before it is stopped.
inline constexpr std::chrono::seconds kWatchdog{180};

// The converter's program: soffice on the search path, or empty.
QString program();
// The arguments of one conversion of `input` into `outputFolder`, with its profile in `profile`.
QStringList arguments(const QString& input, const QString& outputFolder, const QString& profile);

// The PDF of a Pages document. Throws Failure, or a file error for an input that
// cannot be read. `converter` stands in for program() in tests; `limit` for the watchdog.
QByteArray pdf(const QString& input, const QString& converter = program(),
               std::chrono::milliseconds limit = kWatchdog);

// Whether a path names a Pages document by its extension.
bool isPagesDocument(const QString& path);

}  // namespace PagesConverter
