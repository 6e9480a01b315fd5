/*
 * Compares, names, fits and expands the plain values that the session exchanges with the engine;
 * the functions keep no state between calls.
 */
#include "session/ApplicationRecords.hpp"

#include "display/DisplayDocument.hpp"

#include <algorithm>

bool OutlineItem::operator==(const OutlineItem& other) const {
    // Optional numbers compare as numbers, so a NaN top never equals anything.
    const bool sameTop = top.has_value() == other.top.has_value() && (!top || *top == *other.top);
    return source == other.source && title == other.title && level == other.level && page == other.page &&
           sameTop && open == other.open;
}

QString rawValue(CropMode mode) {
    switch (mode) {
    case CropMode::Auto: return QStringLiteral("Auto (content)");
    case CropMode::FullPage: return QStringLiteral("Full page");
    case CropMode::TopHalf: return QStringLiteral("Top half");
    case CropMode::BottomHalf: return QStringLiteral("Bottom half");
    }
    return {};
}

std::vector<CropMode> allCropModes() {
    return {CropMode::Auto, CropMode::FullPage, CropMode::TopHalf, CropMode::BottomHalf};
}

std::optional<CropMode> cropMode(const QString& text) {
    // Searching the same titles that rawValue writes keeps both directions in step; the match is
    // exact, including case.
    for (CropMode mode : allCropModes())
        if (rawValue(mode) == text) return mode;
    return std::nullopt;
}

QRectF ComposedPiece::drawn() const {
    const QRectF t = target.normalized();
    // The smaller ratio wins so that both sides fit: a 100 by 50 crop in a 200 by 200 target gets
    // min(4, 2) = 2 and covers 200 by 100. The floor of 0.001 avoids dividing by zero for an empty
    // crop.
    const double scale = std::min(t.height() / std::max(0.001, crop.height()), t.width() / std::max(0.001, crop.width()));
    return QRectF(t.left(), t.top(), crop.width() * scale, crop.height() * scale);
}

std::vector<ComposeSource> ComposeSource::everyPage() const {
    // The first entry keeps this source's id; without a document it is the sole result.
    std::vector<ComposeSource> pages{*this};
    const int count = document ? document->pageCount() : 0;
    for (int index = 1; index < count; ++index) {
        ComposeSource page = *this;
        page.id = QUuid::createUuid();
        page.pageIndex = index;
        pages.push_back(std::move(page));
    }
    return pages;
}
