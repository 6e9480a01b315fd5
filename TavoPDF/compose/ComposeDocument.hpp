#pragma once
// The open document as a compose source.
#include "session/ApplicationRecords.hpp"

#include <QString>

#include <optional>

class DocumentViewModel;

namespace ComposeDocument {
// The session's current bytes (unsaved changes included) written to a new file in
// the folder, as a source of page 0 with the crop; none without a document or
// when writing fails.
std::optional<ComposeSource> source(const DocumentViewModel& session, CropMode crop, const QString& folder);
}  // namespace ComposeDocument
