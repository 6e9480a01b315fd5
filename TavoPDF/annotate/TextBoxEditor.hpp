#pragma once
// The in-place editor of a text box: plain text laid over the page, drawn like the
// finished box at the zoom of the moment, growing with its text. It commits when
// editing ends (Esc included) unless it was cancelled.
#include "annotate/AnnotationTools.hpp"

#include <QPointer>
#include <QTextEdit>

#include <optional>

class TavoPDFView;

class TextBoxEditor : public QTextEdit {
    Q_OBJECT
public:
    TextBoxEditor(TavoPDFView* owner, int page, const QPointF& topLeft, double maxWidth,
                  std::optional<AnnotationRef> existing, TextStyle style);

    int page() const { return page_; }
    const QPointF& topLeft() const { return topLeft_; }  // page space; the box hangs down from it
    double maxWidth() const { return maxWidth_; }         // page points; also the wrap width
    const std::optional<AnnotationRef>& existing() const { return existing_; }
    const TextStyle& style() const { return style_; }
    void setStyle(const TextStyle& style) { style_ = style; }
    bool cancelled() const { return cancelled_; }
    void setCancelled(bool cancelled) { cancelled_ = cancelled; }

    // The screen font standing in for a base font: metric-compatible, so the editor
    // wraps like the engine measures.
    static QFont screenFont(TextBoxFont font, double pixelSize);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QPointer<TavoPDFView> owner_;
    int page_;
    QPointF topLeft_;
    double maxWidth_;
    std::optional<AnnotationRef> existing_;
    TextStyle style_;
    bool cancelled_ = false;
};
