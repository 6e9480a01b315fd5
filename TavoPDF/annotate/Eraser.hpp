#pragma once
// The eraser: its settings, and one drag that rubs out the application's own ink
// drawings of a page in memory and writes them once when it ends.
#include "annotate/AnnotationEngine.hpp"
#include "session/CoreBridge.hpp"
#include "session/PageMap.hpp"

#include <QPointF>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

struct EraserSettings {
    bool whole = false;  // whole strokes, else the parts under the eraser
    double size = 20;    // diameter in view points

    // The offered sizes, in menu order.
    static const std::vector<std::pair<QString, double>>& sizes();
    // The stored settings: "eraserWholeStrokes", and "eraserSize" when it is one of
    // the offered sizes (else 20).
    static EraserSettings saved();
    void save() const;
    bool operator==(const EraserSettings&) const = default;
};

class EraseSession {
public:
    EraseSession(int page, bool whole, double radius, std::vector<CoreBridge::InkDrawingInfo> drawings);

    // Erases along the segment from the last point to this one; the ids of the
    // drawings touched for the first time by it, in drawing order.
    std::vector<QString> move(const QPointF& to);

    int page() const { return page_; }
    bool whole() const { return whole_; }
    double radius() const { return radius_; }
    const std::vector<CoreBridge::InkDrawingInfo>& drawings() const { return drawings_; }
    const std::set<QString>& touched() const { return touched_; }
    const std::optional<QPointF>& last() const { return last_; }
    // The annotations hidden on the page while the drag lasts, in hiding order.
    std::vector<QString> hidden;
    // The pages `page` is numbered among: the window's when the drag began.
    std::shared_ptr<const PageIds> pages;

private:
    int page_;
    bool whole_;
    double radius_;
    std::vector<CoreBridge::InkDrawingInfo> drawings_;
    std::vector<QRectF> reach_;
    std::set<QString> touched_;
    std::optional<QPointF> last_;
};
