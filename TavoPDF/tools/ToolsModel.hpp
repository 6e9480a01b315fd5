#pragma once
// The tools' edits of the whole document: compress, flatten and the protected copy.
#include "session/DocumentViewModel.hpp"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

class DisplayDocument;

class ToolsModel : public FeatureModel {
    Q_OBJECT
public:
    explicit ToolsModel(DocumentViewModel& session);
    // A read of what there is to flatten still out stops at its next page.
    ~ToolsModel() override;

    // -- Compress and flatten (tools/ToolsModel.cpp)
    // The compressed bytes as one undo step "Compress", when the document still holds
    // `source` (none: no document); false when it moved on or the owner refused.
    // `landed` learns whether they replaced the document.
    bool applyCompressed(const QByteArray& bytes, const std::optional<QByteArray>& source,
                         DocumentViewModel::Landed landed = {});
    // "Flatten": form fields, or with `everything` every annotation but links and pop-ups.
    bool flatten(bool everything);
    // Whether any page holds an annotation other than a widget, link or pop-up, and
    // whether the document has form fields, for the version shown. Read on a worker
    // (a long document's pages take seconds): none until read, then flattenableRead().
    struct Flattenable {
        bool formFields = false;
        bool annotations = false;
    };
    std::optional<Flattenable> flattenable();

    // -- Protected copy (tools/ProtectedCopy.cpp)
    // "Report (protected).pdf", "Untitled (protected).pdf".
    QString protectedCopyName() const;
    // The current bytes encrypted (AES-256) with the password, every permission
    // granted; none without a document, while locked, or without owner access.
    // Throws the engine's error.
    std::optional<QByteArray> protectedCopy(const QString& password);
    // The same written to a new file in the private folder of protected copies.
    std::optional<QString> writeProtectedCopy(const QString& password);

signals:
    void flattenableRead();

private:
    std::weak_ptr<const DisplayDocument> flattenableOf_;  // the version read or being read
    std::optional<Flattenable> flattenable_;
    // Counts the reads asked for; a read goes on while it is the last.
    std::shared_ptr<std::atomic<quint64>> flattenReads_ = std::make_shared<std::atomic<quint64>>(0);
};
