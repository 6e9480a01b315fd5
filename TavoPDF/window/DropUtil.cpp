/*
 * Tells a drop handler whether a drop holds local files and which of them are PDFs, then hands the
 * PDF paths on through the event loop, after the handler has returned.
 */
#include "window/DropUtil.hpp"

#include <QFileInfo>
#include <QMimeData>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace DropUtil {

bool offersFiles(const QMimeData* data) {
    if (!data || !data->hasUrls()) return false;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return true;
    return false;
}

QStringList pdfPaths(const QMimeData* data) {
    QStringList paths;
    if (!data) return paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        if (QFileInfo(path).suffix().toLower() == QLatin1String("pdf")) paths << path;
    }
    return paths;
}

bool loadPDFURLs(const QMimeData* data, QObject* context, std::function<void(const QStringList& paths)> completion) {
    if (!offersFiles(data)) return false;
    // Read now: the drop's data goes away when the handler returns.
    const QStringList paths = pdfPaths(data);
    // The queued call belongs to the context, so Qt discards it when the context dies first. A
    // drop with no PDF is still taken, without a call.
    if (!paths.isEmpty() && context)
        QMetaObject::invokeMethod(
            context, [paths, completion = std::move(completion)] { completion(paths); }, Qt::QueuedConnection);
    return true;
}

}  // namespace DropUtil
