#pragma once
// The open document as a compose source.
#include "session/ApplicationRecords.hpp"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class DocumentViewModel;
class MemoryFiles;

namespace ComposeDocument {
// What copies the session's current bytes (unsaved changes included), taken now, to a
// new file in memory kept by `copies` and gives a source of page 0 with the crop, or
// none when that fails; it may run on any thread. None without a document. The bytes
// of a protected document are decrypted: they never go to the disk.
std::function<std::optional<ComposeSource>()> source(const DocumentViewModel& session, CropMode crop,
                                                     std::shared_ptr<MemoryFiles> copies);
}  // namespace ComposeDocument
