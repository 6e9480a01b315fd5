#pragma once
// The state behind every compose view: the source pages, the layout options, the
// engine's automatic layout, the pieces placed by hand, the composed PDF and a
// preview of one sheet. Every change of a source or an option lays the sheets out
// again and renders them (two engine calls); a hand placement only renders. That
// work runs on a worker thread, one run at a time, the latest change waiting for
// the run before it; results arrive on the main thread, and `changed` is emitted
// when a run starts and when it ends. A run can be stopped: its results are then
// dropped. Added files are read and parsed on a worker too, one add after another,
// and their pages appended in the order asked when they arrive. The preview of
// another sheet is drawn on a worker as well, the picture shown staying until the one
// last asked for lands. Inline, all of it runs where it is asked instead.
#include "compose/ComposeValues.hpp"
#include "compose/ReadQueue.hpp"
#include "session/ApplicationRecords.hpp"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class DisplayDocument;
namespace CoreBridge {
struct ComposeOptions;
}

class ComposeModel : public QObject {
    Q_OBJECT
public:
    using Sheets = std::vector<std::vector<ComposedPiece>>;

    explicit ComposeModel(QObject* parent = nullptr);
    // Waits for the run under way (its result is dropped) and starts no other.
    ~ComposeModel() override;

    // Whether the work runs on a worker thread (the default) or where it is asked.
    void setRunsInBackground(bool background) {
        background_ = background;
        reads_.setInline(!background);
    }
    // Whether a run or an add is under way or waiting; the results are then those of
    // an earlier change.
    bool working() const { return (running_ && !runStopped()) || pending_ || reads_.busy(); }
    // Whether added files are being read (their pages are not listed yet).
    bool reading() const { return reads_.busy(); }
    // Whether the run under way or waiting lays the pages out (the long part on a
    // long list), rather than only drawing the sheets.
    bool layingOut() const;
    // Stops the runs and adds under way and waiting and puts back the sources, options
    // and hand placements whose results are shown (a list that was empty is empty again).
    void stop();

    // -- Sources and options: each setter stores the value and lays out again.
    const std::vector<ComposeSource>& sources() const { return in_.sources; }
    void setSources(std::vector<ComposeSource> sources);
    LayoutMode layout() const { return in_.layout; }
    void setLayout(LayoutMode layout);
    int columns() const { return in_.columns; }
    void setColumns(int columns);  // kept within 1 ... 8
    int rows() const { return in_.rows; }
    void setRows(int rows);  // kept within 1 ... 8
    bool landscape() const { return in_.landscape; }
    void setLandscape(bool landscape);
    CropMode cropMode() const { return in_.cropMode; }
    void setCropMode(CropMode mode);
    OutputPageSize pageSizeOption() const { return in_.pageSizeOption; }
    void setPageSizeOption(OutputPageSize size);
    double margin() const { return in_.margin; }
    void setMargin(double margin);
    double gap() const { return in_.gap; }
    void setGap(double gap);
    bool allowEnlarge() const { return in_.allowEnlarge; }
    void setAllowEnlarge(bool allow);
    EdgeTrim edgeTrim() const { return in_.edgeTrim; }
    void setEdgeTrim(EdgeTrim trim);

    // The sheet in points, turned for landscape.
    QSizeF pageSize() const;

    // -- Results.
    const Sheets& pages() const { return pages_; }
    // Hand-placed targets by slot; emptied by every layout.
    const std::map<qint64, QRectF>& moved() const { return in_.moved; }
    void setMoved(qint64 slot, const QRectF& target);  // then renders
    void resetMoved();                                   // then renders
    int previewPageIndex() const { return previewPageIndex_; }
    void setPreviewPageIndex(int index);  // then refreshes the preview
    // The picture of the sheet at previewPageIndex(), or of the one before while that
    // sheet is being drawn.
    const QImage& preview() const { return preview_; }
    // Why the last run failed; nothing while a new layout runs: it is of the inputs before.
    std::optional<QString> errorMessage() const { return layingOut() ? std::nullopt : errorMessage_; }
    const std::shared_ptr<DisplayDocument>& composed() const { return composed_; }
    const std::optional<QByteArray>& composedData() const { return composedData_; }
    int composedPageCount() const;

    void recompute();
    void render();
    void updatePreview();
    // Reads the files off the main thread; each that opens adds one source per page,
    // after the sources of the adds before. Lays out once when they arrive.
    void add(const QStringList& paths);
    // Sources made off the main thread, appended after those of the adds before (then
    // laid out once); none appends nothing and lays out nothing.
    using SourceRead = std::function<std::optional<std::vector<ComposeSource>>(const std::atomic<bool>& dropped)>;
    void add(SourceRead read);
    void remove(const QUuid& id);
    // Empties the list, dropping the files still being read.
    void clear();

    // What the preview says when the engine finds no room for the pages under the
    // options: what doesn't fit, and what to change.
    static QString layoutFailure(const CoreBridge::ComposeOptions& options, qsizetype pages);

    // How many times the engine was asked for a layout (for the views' tests).
    int layoutCount() const { return layoutCount_; }

    // The preview picture's size in points.
    static constexpr QSize previewSize{460, 600};

signals:
    // Anything changed; views redraw from the model.
    void changed();

private:
    // What a run is made from: the sources, the options and the hand placements.
    struct Inputs {
        std::vector<ComposeSource> sources;
        LayoutMode layout = LayoutMode::stacked;
        int columns = 4;
        int rows = 2;
        bool landscape = false;
        CropMode cropMode = CropMode::Auto;
        OutputPageSize pageSizeOption = OutputPageSize::letter;
        double margin = 0;
        double gap = 6;
        bool allowEnlarge = false;
        EdgeTrim edgeTrim = EdgeTrim::off;
        std::map<qint64, QRectF> moved;
    };
    // The sheet in points, turned for landscape.
    static QSizeF pageSizeOf(const Inputs& inputs);
    // The sources as composed: each cut by the crop mode.
    static std::vector<ComposeSource> itemsOf(const Inputs& inputs);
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
    // No run waiting or under way is taken; the one under way is told to stop.
    void dropRuns();
    // The run under way was stopped and is still finishing.
    bool runStopped() const { return running_ && cancelRun_ && cancelRun_->load(); }
    // A background run ended.
    void ran(const Outcome& outcome);
    // An add's sources arrived.
    void append(std::optional<std::vector<ComposeSource>> sources);
    // Asks for the picture of the sheet at previewPageIndex_ (none without one),
    // dropping those asked for before.
    void askPreview();
    // The pictures asked for so far are not taken.
    void dropPreviewDraws();
    // Draws the picture asked for on a worker, unless one is being drawn: when that
    // one lands, the latest asked for is drawn in its turn.
    void drawPreview();

    // What the layout is made from: changed by the setters, put back by stop().
    Inputs in_;

    Sheets pages_;
    int previewPageIndex_ = 0;
    QImage preview_;
    // Pictures drawn for an earlier ask are not taken.
    int previewAsk_ = 0;
    bool previewWanted_ = false;
    bool drawingPreview_ = false;
    std::optional<QString> errorMessage_;

    std::shared_ptr<DisplayDocument> composed_;
    std::optional<QByteArray> composedData_;
    Sheets automatic_;
    int layoutCount_ = 0;

    bool background_ = true;
    bool running_ = false;
    bool runningLayout_ = false;
    std::shared_ptr<std::atomic<bool>> cancelRun_;
    // The inputs of the results shown.
    Inputs settled_;
    std::shared_ptr<Work> pending_;
    // Runs asked for before this one (a change that emptied the sources) are not taken.
    int generation_ = 0;
    int takeFrom_ = 0;
    ReadQueue<std::optional<std::vector<ComposeSource>>> reads_{
        [this](std::optional<std::vector<ComposeSource>> sources) { append(std::move(sources)); }};
};
