#pragma once
// The tools' edits of the whole document: compress, flatten and the protected copy.
#include "session/DocumentViewModel.hpp"

#include <QByteArray>
#include <QString>

#include <optional>

class ToolsModel : public FeatureModel {
    Q_OBJECT
public:
    explicit ToolsModel(DocumentViewModel& session);

    // -- Compress and flatten (tools/ToolsModel.cpp)
    // The compressed bytes as one undo step "Compress", when the document still holds
    // `source` (none: no document); false when it moved on or the owner refused.
    // `landed` learns whether they replaced the document.
    bool applyCompressed(const QByteArray& bytes, const std::optional<QByteArray>& source,
                         DocumentViewModel::Landed landed = {});
    // "Flatten": form fields, or with `everything` every annotation but links and pop-ups.
    bool flatten(bool everything);
    // Whether any page holds an annotation other than a widget, link or pop-up.
    bool hasAnnotationsToFlatten() const;
    // Whether the document has form fields; none while locked or when they can't be read.
    bool hasFormFields() const;

    // -- Protected copy (tools/ProtectedCopy.cpp)
    // "Report (protected).pdf", "Untitled (protected).pdf".
    QString protectedCopyName() const;
    // The current bytes encrypted (AES-256) with the password, every permission
    // granted; none without a document, while locked, or without owner access.
    // Throws the engine's error.
    std::optional<QByteArray> protectedCopy(const QString& password);
    // The same written to a new file in the private folder of protected copies.
    std::optional<QString> writeProtectedCopy(const QString& password);
};
