#pragma once
// The compose window's list of source pages. A long document gives thousands of
// sources: the list is a view over the model's sources whose row widgets are made
// only for the rows in sight, and whose page pictures are rendered off the main
// thread as those rows ask for them.
#include "session/ApplicationRecords.hpp"

#include <QAbstractListModel>
#include <QCache>
#include <QImage>
#include <QListView>
#include <QUuid>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class DisplayDocument;
class QLabel;
class QMimeData;
class QToolButton;
namespace Marking {
class Stepper;
}

// Pictures of source pages for the rows. Asked for on the main thread; rendered one
// at a time on a worker as background work, the most recently asked first, and
// dropped unrendered once no row wants them.
class SourceThumbnails : public QObject {
    Q_OBJECT
public:
    explicit SourceThumbnails(QObject* parent = nullptr);
    // Renders no other picture; the one being rendered is not waited for.
    ~SourceThumbnails() override;

    // The framed picture when it was rendered (a null image when none could be made);
    // none while it is still to come, and it is then asked for.
    std::optional<QImage> image(const std::shared_ptr<DisplayDocument>& document, qint64 page);
    // No row waits for that picture any more.
    void forget(const DisplayDocument* document, qint64 page);

signals:
    void rendered(const DisplayDocument* document, qint64 page);

private:
    struct Queue;
    using Key = std::pair<const DisplayDocument*, qint64>;
    void take(const Key& key, const std::weak_ptr<DisplayDocument>& document, const QImage& image);
    struct Done {
        std::weak_ptr<DisplayDocument> document;  // a key's address may be reused later
        QImage image;
    };
    // The pictures made, the least recently used let go past a bound: a long source
    // scrolled through would keep thousands.
    QCache<Key, Done> done_;
    std::shared_ptr<Queue> queue_;
};

// One source of the list: a thumbnail, the file's name, the page chooser for a
// document of several pages, and a remove button.
class SourceRow : public QWidget {
    Q_OBJECT
public:
    // Without thumbnails, the row has no picture.
    explicit SourceRow(const ComposeSource& source, SourceThumbnails* thumbnails = nullptr, QWidget* parent = nullptr);
    // "Page 1 of 10"; empty for a document of one page.
    static QString pageText(qint64 pageIndex, int pageCount);
    // The file's name, or "Open Document" for a source without a file of its own.
    static QString name(const ComposeSource& source);
    QToolButton* removeButton() const { return remove_; }
    Marking::Stepper* pageStepper() const { return page_; }
    // The picture's frame; hidden when no picture could be made.
    QLabel* thumbnail() const { return thumbnail_; }

signals:
    void pageChosen(QUuid id, qint64 pageIndex);
    void removeRequested(QUuid id);

private:
    void showPicture(const QImage& picture);
    QLabel* thumbnail_ = nullptr;
    QToolButton* remove_;
    Marking::Stepper* page_ = nullptr;
};

// The sources as list rows: the name for display, the name and page for speech.
class SourceListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit SourceListModel(QObject* parent = nullptr);
    // Takes the sources: rows added at the end are inserted, the same rows with other
    // pages change in place, anything else resets the list.
    void setSources(const std::vector<ComposeSource>& sources);
    const std::vector<ComposeSource>& sources() const { return sources_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    // The rows a drag of this list carries; none for anything else.
    std::optional<std::vector<int>> draggedRows(const QMimeData* data) const;

private:
    std::vector<ComposeSource> sources_;
};

class SourceList : public QListView {
    Q_OBJECT
public:
    explicit SourceList(QWidget* parent = nullptr);
    SourceListModel& sources() const { return *model_; }
    // The row's widget when it is made (rows out of sight have none).
    SourceRow* row(int index) const;
    // Rows of this list dragged to a point of its viewport: moved there (after the
    // drag's event); false for anything else.
    bool dropRows(const QMimeData* data, const QPoint& at);

signals:
    void pageChosen(QUuid id, qint64 pageIndex);
    void removeRequested(QUuid id);
    // Rows dragged within the list, to go before the row at `to`.
    void moveRequested(std::vector<int> rows, int to);

protected:
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Makes the widgets of the rows in sight (and a few beyond) and lets go of the rest.
    void makeRowsInSight();
    void makeRowsFor(int top);
    SourceListModel* model_;
    SourceThumbnails* thumbnails_;
    // For each row with a widget: the source it was made for.
    std::map<int, std::pair<QUuid, qint64>> made_;
    int rowHeight_ = 0;
    bool making_ = false;
    bool again_ = false;
};
