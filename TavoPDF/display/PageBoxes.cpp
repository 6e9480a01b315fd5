#include "display/PageBoxes.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cmath>
#include <set>
#include <string>

namespace {

// The value of an inheritable page attribute: the page's own, else the nearest
// ancestor's. A parent chain that loops ends the search.
QPDFObjectHandle inherited(QPDFObjectHandle node, const std::string& key) {
    std::set<QPDFObjGen> seen;
    while (node.isDictionary()) {
        if (node.hasKey(key)) {
            QPDFObjectHandle value = node.getKey(key);
            if (!value.isNull()) return value;
        }
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second) break;
        node = node.getKey("/Parent");
    }
    return QPDFObjectHandle::newNull();
}

// A box as the renderer reads it: four numbers (anything else counts as 0),
// normalised; anything but a four-item array is no box.
QRectF box(QPDFObjectHandle value) {
    if (!value.isArray() || value.getArrayNItems() != 4) return {};
    float n[4];
    for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle item = value.getArrayItem(i);
        n[i] = item.isNumber() ? static_cast<float>(item.getNumericValue()) : 0.0f;
    }
    return QRectF(QPointF(std::min(n[0], n[2]), std::min(n[1], n[3])),
                  QPointF(std::max(n[0], n[2]), std::max(n[1], n[3])));
}

int rotation(QPDFObjectHandle value) {
    long long degrees = 0;
    if (value.isInteger()) degrees = value.getIntValue();
    else if (value.isReal()) degrees = static_cast<long long>(std::trunc(value.getNumericValue()));
    // Quarter turns, truncated; negative turns count back from a full turn.
    int turns = static_cast<int>((degrees / 90) % 4);
    if (turns < 0) turns += 4;
    return turns * 90;
}

}  // namespace

QSizeF PageBoxes::shownSize() const { return rotation % 180 ? cropBox.size().transposed() : cropBox.size(); }

std::optional<std::vector<PageBoxes>> readPageBoxes(const QByteArray& bytes) {
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        // Reads from the caller's buffer; nothing is copied.
        pdf.processMemoryFile("display", bytes.constData(), static_cast<size_t>(bytes.size()));
        std::vector<PageBoxes> pages;
        for (QPDFObjectHandle page : pdf.getAllPages()) {
            PageBoxes out;
            out.mediaBox = box(inherited(page, "/MediaBox"));
            if (out.mediaBox.isEmpty()) out.mediaBox = QRectF(0, 0, 612, 792);
            const QRectF crop = box(inherited(page, "/CropBox"));
            out.cropBox = crop.isEmpty() ? out.mediaBox : crop.intersected(out.mediaBox);
            if (out.cropBox.isEmpty()) out.cropBox = out.mediaBox;
            out.rotation = rotation(inherited(page, "/Rotate"));
            pages.push_back(out);
        }
        return pages;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
