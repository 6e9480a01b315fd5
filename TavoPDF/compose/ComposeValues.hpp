#pragma once
// The compose options' values, in the order pickers show them. The raw values of
// the layout, page size and crop are also their titles; an edge trim's raw value is
// the share of each page's edges the engine ignores when it looks for content.
#include "session/ApplicationRecords.hpp"

#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

enum class LayoutMode { stacked, grid, packed };
QString rawValue(LayoutMode mode);
std::optional<LayoutMode> layoutMode(const QString& rawValue);
const std::vector<LayoutMode>& allLayoutModes();

enum class OutputPageSize { letter, a4, legal };
QString rawValue(OutputPageSize size);
std::optional<OutputPageSize> outputPageSize(const QString& rawValue);
const std::vector<OutputPageSize>& allOutputPageSizes();
// Portrait width and height in points.
QSizeF points(OutputPageSize size);

enum class EdgeTrim { off, light, medium, heavy };
double rawValue(EdgeTrim trim);
std::optional<EdgeTrim> edgeTrim(double rawValue);
const std::vector<EdgeTrim>& allEdgeTrims();
// "Off", "Light", "Medium", "Heavy".
QString title(EdgeTrim trim);
