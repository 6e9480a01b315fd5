#pragma once
// One export job: chosen pages of a document written as one PNG or JPEG picture per
// page, one plain-text file or one Word document, with the naming rules of the
// files it writes.
#include "tools/ToolsEngine.hpp"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

struct PageExport {
    enum class Format { png, jpeg, text, word };
    static const std::vector<Format>& allFormats();
    // "PNG", "JPEG", "Text", "Word": what the setting "exportFormat" stores.
    static QString rawValue(Format format);
    static std::optional<Format> formatFrom(const QString& rawValue);
    static QString extension(Format format);
    // The save dialog's filter that allows only the format's files.
    static QString nameFilter(Format format);
    static bool isPicture(Format format) { return format == Format::png || format == Format::jpeg; }

    QByteArray data;           // the document's bytes as the export starts
    std::vector<qint64> pages;  // from 0, in the order they are exported
    Format format = Format::png;
    double dpi = 150;  // pictures only
    QString name;      // base name of the written files

    // The engine operations run() calls, copied from the tables where the export is
    // made, on the main thread: run() may go on another thread.
    decltype(CoreBridge::ToolsEngine::exportPageImage) exportPageImage = CoreBridge::toolsEngine().exportPageImage;
    decltype(CoreBridge::ToolsEngine::wordDocument) wordDocument = CoreBridge::toolsEngine().wordDocument;
    decltype(CoreBridge::Engine::pageTexts) pageTexts = CoreBridge::engine().pageTexts;

    // "Report page 005.png": the page counted from 1, zeros up to the width of pageCount.
    QString fileName(qint64 page, qint64 pageCount) const;
    // The name offered when the export makes one file.
    QString singleFileName() const;
    // Whether `run` writes one file (at `to`) rather than pictures into a folder.
    bool makesOneFile() const { return !isPicture(format) || pages.size() == 1; }

    // Writes the files; `to` is the file, or the folder of a picture export of two or
    // more pages. progress(n) reports pages done; cancelled() is asked before each
    // picture page and stops the export there (no failure). Both are called on this
    // thread. Returns the files written in order; throws the engine's, the bridge's
    // or a file error, leaving files written before it in place.
    QStringList run(const QString& to, qint64 pageCount, const std::function<void(int)>& progress,
                    const std::function<bool()>& cancelled) const;
};
