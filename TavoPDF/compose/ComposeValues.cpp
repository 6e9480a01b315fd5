/*
 * Turns the compose options' enums into stored raw values, titles and page sizes, and raw values
 * back into enums. Each way back searches the list of cases and compares raw values, so the switch
 * in rawValue is the one place where a raw value is written.
 */
#include "compose/ComposeValues.hpp"

namespace {

// Matches exactly, with no rounding or case folding: "Grid" finds grid and "grid" finds nothing,
// and 0.05 finds medium while 0.051 gives nullopt.
template <typename E, typename Raw>
std::optional<E> caseOf(const std::vector<E>& cases, const Raw& raw) {
    for (E value : cases)
        if (rawValue(value) == raw) return value;
    return std::nullopt;
}

}  // namespace

QString rawValue(LayoutMode mode) {
    switch (mode) {
    case LayoutMode::stacked: return QStringLiteral("Stacked");
    case LayoutMode::grid: return QStringLiteral("Grid");
    case LayoutMode::packed: return QStringLiteral("Packed");
    }
    return {};
}

std::optional<LayoutMode> layoutMode(const QString& raw) { return caseOf(allLayoutModes(), raw); }

// The list is a static, so begin() and end() taken from two separate calls belong to the same
// vector, and a position in it can serve as a picker index.
const std::vector<LayoutMode>& allLayoutModes() {
    static const std::vector<LayoutMode> cases{LayoutMode::stacked, LayoutMode::grid, LayoutMode::packed};
    return cases;
}

QString rawValue(OutputPageSize size) {
    switch (size) {
    case OutputPageSize::letter: return QStringLiteral("Letter");
    case OutputPageSize::a4: return QStringLiteral("A4");
    case OutputPageSize::legal: return QStringLiteral("Legal");
    }
    return {};
}

std::optional<OutputPageSize> outputPageSize(const QString& raw) { return caseOf(allOutputPageSizes(), raw); }

const std::vector<OutputPageSize>& allOutputPageSizes() {
    static const std::vector<OutputPageSize> cases{OutputPageSize::letter, OutputPageSize::a4, OutputPageSize::legal};
    return cases;
}

// At 72 points to the inch, Letter is 8.5 x 72 = 612 by 11 x 72 = 792. A4 is rounded to whole
// points.
QSizeF points(OutputPageSize size) {
    switch (size) {
    case OutputPageSize::letter: return {612, 792};
    case OutputPageSize::a4: return {595, 842};
    case OutputPageSize::legal: return {612, 1008};
    }
    return {};
}

double rawValue(EdgeTrim trim) {
    switch (trim) {
    case EdgeTrim::off: return 0;
    case EdgeTrim::light: return 0.02;
    case EdgeTrim::medium: return 0.05;
    case EdgeTrim::heavy: return 0.08;
    }
    return 0;
}

std::optional<EdgeTrim> edgeTrim(double raw) { return caseOf(allEdgeTrims(), raw); }

const std::vector<EdgeTrim>& allEdgeTrims() {
    static const std::vector<EdgeTrim> cases{EdgeTrim::off, EdgeTrim::light, EdgeTrim::medium, EdgeTrim::heavy};
    return cases;
}

QString title(EdgeTrim trim) {
    switch (trim) {
    case EdgeTrim::off: return QStringLiteral("Off");
    case EdgeTrim::light: return QStringLiteral("Light");
    case EdgeTrim::medium: return QStringLiteral("Medium");
    case EdgeTrim::heavy: return QStringLiteral("Heavy");
    }
    return {};
}
