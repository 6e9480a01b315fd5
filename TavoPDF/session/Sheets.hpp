#pragma once
// The feature sheets a document window shows; each feature, the password sheet
// among them, opens its sheet through the shared model.
#include <vector>

// In the order the window attaches them.
enum class Sheet {
    compose,
    split,
    setPassword,
    watermark,
    headerFooter,
    formBuilder,
    responses,
    sendProtectedCopy,
    exportPages,
    compress,
    flatten,
    goToPage,
    newSignature,
};
const std::vector<Sheet>& allSheets();
