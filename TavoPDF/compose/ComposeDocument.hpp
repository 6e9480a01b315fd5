#pragma once
// The open document as a compose source.
#include "session/ApplicationRecords.hpp"

#include <QString>

#include <functional>
#include <optional>

class DocumentViewModel;

namespace ComposeDocument {
// What writes the session's current bytes (unsaved changes included), taken now, to a
// new file in the folder and gives a source of page 0 with the crop, or none when
// writing fails; it may run on any thread. None without a document.
std::function<std::optional<ComposeSource>()> source(const DocumentViewModel& session, CropMode crop,
                                                     const QString& folder);
}  // namespace ComposeDocument
