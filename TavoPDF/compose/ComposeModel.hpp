#pragma once
// The state behind every compose view: the source pages, the layout options, the
// engine's automatic layout, the pieces placed by hand, the composed PDF and a
// preview of one sheet. Every change of a source or an option lays the sheets out
// again and renders them (two engine calls); a hand placement only renders. That
// work runs on a worker thread, one run at a time, the latest change waiting for
// the run before it; results arrive on the main thread, and `changed` is emitted
// when a run starts and when it ends. Inline, it runs where it is asked instead.
#include "compose/ComposeValues.hpp"
#include "session/ApplicationRecords.hpp"

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class DisplayDocument;

class ComposeModel : public QObject {
    Q_OBJECT
public:
    using Sheets = std::vector<std::vector<ComposedPiece>>;

    explicit ComposeModel(QObject* parent = nullptr);
    // Waits for the run under way (its result is dropped) and starts no other.
    ~ComposeModel() override;

    // Whether the work runs on a worker thread (the default) or where it is asked.
    void setRunsInBackground(bool background) { background_ = background; }
    // Whether a run is under way or waiting; the results are then those of the last change.
    bool working() const { return running_ || pending_; }
    // Waits until no run is under way or waiting, the results taken in.
    void settle();

    // -- Sources and options: each setter stores the value and lays out again.
    const std::vector<ComposeSource>& sources() const { return sources_; }
    void setSources(std::vector<ComposeSource> sources);
    LayoutMode layout() const { return layout_; }
    void setLayout(LayoutMode layout);
    int columns() const { return columns_; }
    void setColumns(int columns);  // kept within 1 ... 8
    int rows() const { return rows_; }
    void setRows(int rows);  // kept within 1 ... 8
    bool landscape() const { return landscape_; }
    void setLandscape(bool landscape);
    CropMode cropMode() const { return cropMode_; }
    void setCropMode(CropMode mode);
    OutputPageSize pageSizeOption() const { return pageSizeOption_; }
    void setPageSizeOption(OutputPageSize size);
    double margin() const { return margin_; }
    void setMargin(double margin);
    double gap() const { return gap_; }
    void setGap(double gap);
    bool allowEnlarge() const { return allowEnlarge_; }
    void setAllowEnlarge(bool allow);
    EdgeTrim edgeTrim() const { return edgeTrim_; }
    void setEdgeTrim(EdgeTrim trim);

    // The sheet in points, turned for landscape.
    QSizeF pageSize() const;

    // -- Results.
    const Sheets& pages() const { return pages_; }
    // Hand-placed targets by slot; emptied by every layout.
    const std::map<qint64, QRectF>& moved() const { return moved_; }
    void setMoved(qint64 slot, const QRectF& target);  // then renders
    void resetMoved();                                   // then renders
    int previewPageIndex() const { return previewPageIndex_; }
    void setPreviewPageIndex(int index);  // then refreshes the preview
    const QImage& preview() const { return preview_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    const std::shared_ptr<DisplayDocument>& composed() const { return composed_; }
    const std::optional<QByteArray>& composedData() const { return composedData_; }
    int composedPageCount() const;

    void recompute();
    void render();
    void updatePreview();
    // Opens the files; each that opens adds one source per page. Lays out once.
    void add(const QStringList& paths);
    void remove(const QUuid& id);

    // How many times the engine was asked for a layout (for the views' tests).
    int layoutCount() const { return layoutCount_; }

    // The preview picture's size in points.
    static constexpr QSize previewSize{460, 600};

signals:
    // Anything changed; views redraw from the model.
    void changed();

private:
    template <typename T>
    void assign(T& field, T value) {
        field = std::move(value);
        recompute();
    }
    struct Work;
    struct Outcome;
    static Outcome run(const Work& work);
    void start(Work work);
    void take(const Outcome& outcome);

    std::vector<ComposeSource> sources_;
    LayoutMode layout_ = LayoutMode::stacked;
    int columns_ = 4;
    int rows_ = 2;
    bool landscape_ = false;
    CropMode cropMode_ = CropMode::Auto;
    OutputPageSize pageSizeOption_ = OutputPageSize::letter;
    double margin_ = 0;
    double gap_ = 6;
    bool allowEnlarge_ = false;
    EdgeTrim edgeTrim_ = EdgeTrim::off;

    Sheets pages_;
    std::map<qint64, QRectF> moved_;
    int previewPageIndex_ = 0;
    QImage preview_;
    std::optional<QString> errorMessage_;

    std::shared_ptr<DisplayDocument> composed_;
    std::optional<QByteArray> composedData_;
    std::vector<ComposeSource> items_;
    Sheets automatic_;
    int layoutCount_ = 0;

    bool background_ = true;
    bool running_ = false;
    bool runningLayout_ = false;
    std::shared_ptr<Work> pending_;
    // Runs asked for before this one (a change that emptied the sources) are not taken.
    int generation_ = 0;
    int takeFrom_ = 0;
    QFuture<void> worker_;
};
