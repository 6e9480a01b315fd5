#pragma once
// The form builder: a questionnaire draft edited in a block list, an inspector of
// the selected block and a live preview of the pages the engine builds from it,
// with a footer that picks the paper and builds the form. Its host (the "New Form"
// window or a document's sheet) takes the built bytes.
#include "forms/FormDraft.hpp"

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;
class FormPreviewColumn;

class FormBuilderView : public QWidget {
    Q_OBJECT
public:
    // done: takes the built form's bytes and calls `taken` once they are in place;
    // until then (or when never) the builder stays open with its draft (the host
    // reports why).
    using Done = std::function<void(const QByteArray& bytes, std::function<void()> taken)>;
    FormBuilderView(FormDraft draft, FormBuilderPurpose purpose, Done done, QWidget* parent = nullptr);
    ~FormBuilderView() override;

    struct Moving {
        qint64 block = 0;
        QPointF start, location;  // preview column coordinates
    };
    struct DropTarget {
        qint64 index = 0;  // insertion index before the move
        QRectF line;       // the bar, preview column coordinates
    };

    const FormDraft& draft() const { return draft_; }
    void setDraft(const FormDraft& draft);
    const std::optional<QUuid>& selection() const { return selection_; }
    void select(const std::optional<QUuid>& id);
    std::optional<qsizetype> selectedIndex() const;
    const std::optional<QString>& failure() const { return failure_; }
    // Shows a host's failure in the footer, as a failed build does.
    void setFailure(const QString& text);

    // Block list and inspector.
    void add(FormDraftBlock::Kind kind);
    void move(qsizetype index, int by);
    void deleteSelected();
    // Builds the form and hands it to the host; on success the builder closes.
    void finish();

    // Preview.
    const std::vector<QImage>& pages() const { return pages_; }
    const std::vector<FormBlockPlacement>& places() const { return places_; }
    const std::map<int, QRectF>& pageFrames() const { return pageFrames_; }
    void setPageFrames(std::map<int, QRectF> frames);
    // Shows a render's pictures and placements (always together).
    void showPreview(std::vector<QImage> pages, std::vector<FormBlockPlacement> places);
    // A block's rectangle (page points, y up) in its page picture (y down) at a scale.
    static QRectF viewFrame(const QRectF& rect, double scale, FormDraft::PageSize size);
    void pick(qint64 block);
    void dragged(qint64 block, const QPointF& start, const QPointF& location);
    void dropped(qint64 block, const QPointF& at);
    std::optional<DropTarget> dropTarget(const QPointF& at) const;
    const std::optional<Moving>& moving() const { return moving_; }
    // Builds begun by the preview, for the burst-of-edits rule.
    int previewBuilds() const { return previewBuilds_; }

    QWidget* blockListPane() const { return listPane_; }
    QWidget* inspectorPane() const { return inspector_; }
    QWidget* previewPane() const { return previewPane_; }
    QPushButton* primaryButton() const { return primary_; }
    QLabel* messageLabel() const { return message_; }

    // The "New Form" window, one at a time; made or brought to the front.
    static QWidget* showNewFormWindow();
    // The builder of a document's built form as a sheet; none for other documents.
    static class QDialog* updateSheet(class DocumentViewModel& model, QWidget* parent);

signals:
    void dismissed();

private:
    void draftChanged(bool rebuildInspector);
    void refreshList();
    void rebuildInspector();
    void refreshFooter();
    void scheduleRender();
    void startRender();
    void applyRender(quint64 run, std::vector<QImage> pages, std::vector<FormBlockPlacement> places);
    FormDraftBlock* selectedBlock();

    FormDraft draft_;
    FormBuilderPurpose purpose_;
    Done done_;
    std::optional<QUuid> selection_;
    std::vector<QImage> pages_;
    std::vector<FormBlockPlacement> places_;
    std::map<int, QRectF> pageFrames_;
    std::optional<Moving> moving_;
    std::optional<QString> failure_;
    quint64 run_ = 0;
    int previewBuilds_ = 0;
    class QTimer* wait_ = nullptr;

    QWidget* listPane_ = nullptr;
    QListWidget* list_ = nullptr;
    QWidget* inspector_ = nullptr;
    QVBoxLayout* inspectorLayout_ = nullptr;
    QWidget* previewPane_ = nullptr;
    QStackedLayout* previewStack_ = nullptr;
    QScrollArea* previewScroll_ = nullptr;
    FormPreviewColumn* column_ = nullptr;
    QComboBox* paper_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* primary_ = nullptr;
    bool updatingList_ = false;

    friend class FormPreviewColumn;
};
