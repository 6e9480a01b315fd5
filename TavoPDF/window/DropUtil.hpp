#pragma once
// Files dropped on a window: Qt hands their addresses with the drop, in the order
// they were dropped.
#include <QStringList>

class QMimeData;

namespace DropUtil {

// Whether the drop offers at least one local file.
bool offersFiles(const QMimeData* data);
// The dropped local files whose extension is "pdf" in any letter case, in order.
QStringList pdfPaths(const QMimeData* data);

}  // namespace DropUtil
