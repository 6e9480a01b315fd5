#pragma once
// Files dropped on a window: the one place where dropped files are recognised as
// PDFs, by name. Qt hands their addresses with the drop, in the order dropped.
#include <QStringList>

#include <functional>

class QMimeData;
class QObject;

namespace DropUtil {

// Whether the drop offers at least one local file.
bool offersFiles(const QMimeData* data);
// The dropped local files whose extension is "pdf" in any letter case, in order.
// The name alone decides: a folder named so counts, a PDF named otherwise doesn't.
QStringList pdfPaths(const QMimeData* data);

// What a drop handler does: the result says whether the drop is taken (it offers
// at least one local file). When some dropped file is a PDF, `completion` gets
// them later, once, on the context's (the main) thread, never before this call has
// returned and never after the context is gone; without one it is never called.
bool loadPDFURLs(const QMimeData* data, QObject* context, std::function<void(const QStringList& paths)> completion);

}  // namespace DropUtil
