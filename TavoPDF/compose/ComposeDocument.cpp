/*
 * Splits making a source in two: the session is read at once, and the copying is left to a
 * function that no longer needs the session.
 */
#include "compose/ComposeDocument.hpp"

#include "session/DocumentViewModel.hpp"
#include "ui/SharedFolder.hpp"
#include "ui/TemporaryFiles.hpp"

std::function<std::optional<ComposeSource>()> ComposeDocument::source(const DocumentViewModel& session, CropMode crop,
                                                                      std::shared_ptr<MemoryFiles> copies) {
    const PDFFileDocument* document = session.document();
    // Gives an empty function, also for a locked document, so callers must test it before calling.
    if (!document || document->isLocked()) return {};
    ComposeSource source;
    source.document = document->pdf();
    source.url = session.filePath();
    source.pageIndex = 0;
    source.crop = crop;
    return [bytes = document->data(), source, copies = std::move(copies)]() mutable -> std::optional<ComposeSource> {
        try {
            source.fileURL = copies->add(bytes);
        } catch (const FileError&) {
            return std::nullopt;
        }
        return source;
    };
}
