/*
 * Keeps the sheets that are showing in the model's sheets_ set, and lists every sheet in a fixed
 * order.
 */
#include "session/Sheets.hpp"

#include "session/DocumentViewModel.hpp"

const std::vector<Sheet>& allSheets() {
    static const std::vector<Sheet> sheets{Sheet::compose,      Sheet::split,     Sheet::setPassword,
                                           Sheet::watermark,    Sheet::headerFooter, Sheet::formBuilder,
                                           Sheet::responses,    Sheet::sendProtectedCopy, Sheet::exportPages,
                                           Sheet::compress,     Sheet::flatten,   Sheet::goToPage,
                                           Sheet::newSignature};
    return sheets;
}

bool DocumentViewModel::showSheet(Sheet sheet) const { return sheets_.count(sheet) > 0; }

void DocumentViewModel::setShowSheet(Sheet sheet, bool show) {
    // A repeated request ends here, so sheetChanged goes out only on a real change, after the set
    // already holds the new state.
    if (show == showSheet(sheet)) return;
    if (show) sheets_.insert(sheet);
    else sheets_.erase(sheet);
    emit sheetChanged(sheet, show);
}
