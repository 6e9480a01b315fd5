#include "window/DropUtil.hpp"

#include <QFileInfo>
#include <QMimeData>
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

}  // namespace DropUtil
