// The tools' edits of the whole document: compress and flatten.
#include "tools/ToolsModel.hpp"

#include "display/DisplayDocument.hpp"
#include "session/CoreBridge.hpp"
#include "session/PDFFileDocument.hpp"
#include "tools/ToolsEngine.hpp"
#include "ui/Workers.hpp"

#include <QCoreApplication>
#include <QPointer>

#include <functional>
#include <stdexcept>

namespace {

// Whether a page holds an annotation other than a widget, link or pop-up; none once
// `stop` holds (asked before each page).
bool annotationsToFlatten(const DisplayDocument& pdf, const std::function<bool()>& stop = {}) {
    // An annotation without a subtype (read as empty) counts too.
    for (int page = 0; page < pdf.pageCount(); ++page) {
        if (stop && stop()) return false;
        for (const PageAnnotation& annotation : pdf.annotations(page))
            if (annotation.subtype != QLatin1String("Widget") && annotation.subtype != QLatin1String("Link") &&
                annotation.subtype != QLatin1String("Popup"))
                return true;
    }
    return false;
}

}  // namespace

ToolsModel::~ToolsModel() { ++*flattenReads_; }

bool ToolsModel::applyCompressed(const QByteArray& bytes, const std::optional<QByteArray>& source,
                                 DocumentViewModel::Landed landed) {
    PDFFileDocument* document = session().document();
    const std::optional<QByteArray> present = document ? std::optional(document->data()) : std::nullopt;
    // A result made from bytes the document no longer holds is refused, also when a
    // change asked for earlier lands first.
    if (present != source) {
        if (landed) landed(false);
        return false;
    }
    return session().edit(
        QStringLiteral("Compress"), DocumentViewModel::EditKind::Content,
        [bytes, source](const QByteArray& pdf) {
            if (pdf != source)
                throw std::runtime_error("The document changed while it was being compressed. Please try again.");
            return bytes;
        },
        std::move(landed));
}

bool ToolsModel::flatten(bool everything) {
    return session().edit(
        QStringLiteral("Flatten"), DocumentViewModel::EditKind::Content,
        [everything](const QByteArray& pdf) { return CoreBridge::toolsEngine().flatten(pdf, everything); });
}

std::optional<ToolsModel::Flattenable> ToolsModel::flattenable() {
    PDFFileDocument* document = session().document();
    if (!document || !document->pdf()) return Flattenable{};
    const std::shared_ptr<const DisplayDocument> pdf = document->pdf();
    if (flattenableOf_.lock() == pdf) return flattenable_;
    flattenableOf_ = pdf;
    flattenable_.reset();
    const quint64 asked = ++*flattenReads_;
    // The engine's table is read here; the work runs with a copy.
    Workers::run(Workers::engine, [pdf, bytes = document->data(), locked = document->isLocked(),
                                   count = CoreBridge::toolsEngine().formFieldCount, reads = flattenReads_, asked] {
        Flattenable found;
        try {
            // None while locked or when they can't be read.
            found.formFields = !locked && count(bytes) > 0;
        } catch (...) {
        }
        found.annotations = annotationsToFlatten(*pdf, [&] { return reads->load() != asked; });
        return found;
    }).then(qApp, [self = QPointer<ToolsModel>(this), reads = flattenReads_, asked](Flattenable found) {
        // Gone, or a newer version is being read.
        if (!self || reads->load() != asked) return;
        self->flattenable_ = found;
        emit self->flattenableRead();
    });
    // A read that ended before its continuation was attached has landed already, in
    // this call: its result is what the caller sees, not none.
    return flattenable_;
}
