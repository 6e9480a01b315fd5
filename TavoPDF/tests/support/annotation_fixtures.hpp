#pragma once
// Documents with annotations, made through the real engine, and a foreign one
// (not made by the application) made through QPDF.
#include "annotate/AnnotationTools.hpp"
#include "session/CoreBridge.hpp"

#include <QByteArray>
#include <QString>

#include <functional>
#include <string>

namespace fixtures {

// The document with one more annotation of the application; its id in `id`.
QByteArray add(const QByteArray& pdf, int page, const AnnotationSpec& spec, QString* id = nullptr,
               AnnotationColor color = AnnotationColor::red, double opacity = 1);
AnnotationSpec rectangle(const QRectF& rect, double lineWidth = 2);
AnnotationSpec note(const QPointF& at, const QString& text = QStringLiteral("note"));
AnnotationSpec highlight(const QRectF& line);
AnnotationSpec stamp(const QRectF& rect, const QString& text = QStringLiteral("Approved"));
AnnotationSpec ink(const std::vector<std::vector<QPointF>>& strokes, double lineWidth = 2.5);
AnnotationSpec picture(const QRectF& rect);
// A one-colour PNG picture.
QByteArray png(const QSize& size, const QColor& colour);
AnnotationSpec textBox(const QRectF& rect, const QString& text, TextStyle style = {});

// A square annotation of another program on the page, named `name` (none when empty).
QByteArray addForeignSquare(const QByteArray& pdf, int page, const QRectF& rect, const QString& name);
// An annotation dictionary written as it stands (e.g. without a subtype), given its rectangle.
QByteArray addRawAnnotation(const QByteArray& pdf, int page, const QRectF& rect, const std::string& dictionary);
// A link on the page to another page.
QByteArray addLink(const QByteArray& pdf, int page, const QRectF& rect, int target);

}  // namespace fixtures

#include "annotate/AnnotationInteraction.hpp"
#include "annotate/AnnotationModel.hpp"
#include "display/TavoPDFView.hpp"
#include "support/app_fixtures.hpp"

#include <QWidget>

namespace fixtures {

// A session with its PDF view in a shown window, driven by synthetic pointer and
// key events in page coordinates. Note prompts answer from `noteAnswers`.
struct EditingWindow {
    Session session;
    QWidget window;
    TavoPDFView* view;
    // The annotation tools installed on the view.
    AnnotationInteraction& tools() const { return *AnnotationInteraction::of(view); }
    QStringList noteAnswers;
    QStringList noteTitles;

    // prepare: runs on the session before the view first shows the document.
    explicit EditingWindow(const QByteArray& pdf, const QSize& size = QSize(700, 900),
                           const std::function<void(Session&)>& prepare = {});
    DocumentViewModel& model() { return session.model; }
    AnnotationModel& annotationModel() { return session.model.feature<AnnotationModel>(); }
    PDFFileDocument& document() { return *session.document; }

    // The viewport point showing a page point.
    QPointF at(int page, const QPointF& pagePoint) const;
    void press(const QPointF& viewPoint, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void move(const QPointF& viewPoint, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void release(const QPointF& viewPoint, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Press at one page point, move to the others, release at the last; then wait
    // (as a user would) until the changes that asked for have landed.
    void drag(int page, const std::vector<QPointF>& pagePoints, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // A key press sent to a widget of the window (the view when none); then waits
    // until the changes it asked for have landed.
    bool key(Qt::Key key, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
             QWidget* to = nullptr);
    // The annotations of a page as the view shows them now.
    std::vector<PageAnnotation> annotations(int page) const;
};

}  // namespace fixtures
