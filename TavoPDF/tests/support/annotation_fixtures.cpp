/*
 * Builds PDFs with annotations for tests and drives a live view over them. The small builders turn
 * plain arguments into an AnnotationSpec, which add() sends through CoreBridge to get new bytes.
 * The foreign, raw and link variants bypass CoreBridge and write the dictionary through QPDF with
 * one shared helper. EditingWindow then shows such bytes in a real window and feeds it synthetic
 * events: page points become viewport points through at(), go out as Qt events, and drag() and
 * key() wait for the resulting edits before they return.
 */
#include "annotate/AnnotationModel.hpp"
#include "annotation_fixtures.hpp"

#include <QBuffer>
#include <QImage>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <functional>
#include <memory>

namespace fixtures {

// Each call returns a new document, so a test stacks annotations by passing the result of one call
// into the next. `id` may be null when the caller has no use for it.
QByteArray add(const QByteArray& pdf, int page, const AnnotationSpec& spec, QString* id, AnnotationColor color,
               double opacity) {
    const CoreBridge::AddedAnnotation added =
        CoreBridge::addAnnotation(pdf, page, spec, CoreBridge::rgb(color), opacity, QStringLiteral("Tester"));
    if (id) *id = added.id;
    return added.pdf;
}

AnnotationSpec rectangle(const QRectF& rect, double lineWidth) {
    return {AnnotationSpec::ShapeBox{AnnotationSpec::Shape::rectangle, rect, lineWidth, std::nullopt}};
}

AnnotationSpec note(const QPointF& at, const QString& text) { return {AnnotationSpec::Note{at, text}}; }

AnnotationSpec highlight(const QRectF& line) {
    return {AnnotationSpec::MarkupLines{AnnotationSpec::Markup::highlight, {line}}};
}

AnnotationSpec stamp(const QRectF& rect, const QString& text) {
    return {AnnotationSpec::Stamp{rect, text, AnnotationSpec::StampShape::badge, QString()}};
}

AnnotationSpec ink(const std::vector<std::vector<QPointF>>& strokes, double lineWidth) {
    return {AnnotationSpec::Ink{strokes, lineWidth}};
}

QByteArray png(const QSize& size, const QColor& colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The picture is 40 by 20 pixels whatever `rect` is, so a rect that is not 2:1 differs from the
// picture in its proportions.
AnnotationSpec picture(const QRectF& rect) { return {AnnotationSpec::Image{rect, png({40, 20}, Qt::darkBlue)}}; }

AnnotationSpec textBox(const QRectF& rect, const QString& text, TextStyle style) {
    return {AnnotationSpec::TextBox{rect, text, style}};
}

namespace {

// The document with one more annotation dictionary on the page.
QByteArray addAnnotationDictionary(const QByteArray& pdf, int page, const QRectF& rect,
                                   const std::function<QPDFObjectHandle(QPDF&, std::vector<QPDFPageObjectHelper>&)>& make) {
    // QPDF reads from the caller's bytes without copying them, so `pdf` has to stay valid until
    // the writer is done.
    QPDF q;
    q.setSuppressWarnings(true);
    q.processMemoryFile("pdf", pdf.constData(), size_t(pdf.size()));
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    auto annot = make(q, pages);
    // Set after `make`, so it replaces a /Rect the dictionary already had. In page space top() is
    // the lower edge: QRectF(100, 200, 50, 30) becomes [100 200 150 230].
    annot.replaceKey("/Rect", QPDFObjectHandle::newArray(
                                  QPDFObjectHandle::Rectangle(rect.left(), rect.top(), rect.right(), rect.bottom())));
    auto page0 = pages.at(size_t(page)).getObjectHandle();
    // A page without annotations may lack the array. getKey() gives a handle to the same array, so
    // the append below changes the page itself.
    if (!page0.hasKey("/Annots")) page0.replaceKey("/Annots", QPDFObjectHandle::newArray());
    page0.getKey("/Annots").appendItem(q.makeIndirectObject(annot));
    QPDFWriter writer(q);
    writer.setOutputMemory();
    writer.write();
    // getBuffer() hands over ownership, and the bytes are copied out before the buffer is freed.
    std::unique_ptr<Buffer> buffer(writer.getBuffer());
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
}

}  // namespace

QByteArray addForeignSquare(const QByteArray& pdf, int page, const QRectF& rect, const QString& name) {
    return addAnnotationDictionary(pdf, page, rect, [&](QPDF&, std::vector<QPDFPageObjectHelper>&) {
        auto annot = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Square /C [0 0 1] /Border [0 0 1] >>");
        // Without a name the key is left out entirely, which differs from an empty /NM.
        if (!name.isEmpty()) annot.replaceKey("/NM", QPDFObjectHandle::newString(name.toStdString()));
        return annot;
    });
}

QByteArray addRawAnnotation(const QByteArray& pdf, int page, const QRectF& rect, const std::string& dictionary) {
    return addAnnotationDictionary(pdf, page, rect, [&](QPDF&, std::vector<QPDFPageObjectHelper>&) {
        return QPDFObjectHandle::parse(dictionary);
    });
}

QByteArray addLink(const QByteArray& pdf, int page, const QRectF& rect, int target) {
    return addAnnotationDictionary(pdf, page, rect, [&](QPDF&, std::vector<QPDFPageObjectHelper>& pages) {
        auto annot = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Border [0 0 0] >>");
        auto dest = QPDFObjectHandle::newArray();
        // The destination refers to the page object rather than its number, so it still names the
        // same page after pages move. A target out of range throws from at().
        dest.appendItem(pages.at(size_t(target)).getObjectHandle());
        dest.appendItem(QPDFObjectHandle::newName("/Fit"));
        annot.replaceKey("/Dest", dest);
        return annot;
    });
}

}  // namespace fixtures

#include "annotate/AnnotationEngine.hpp"
#include "annotate/AnnotationInteraction.hpp"
#include "forms/FormViewEditing.hpp"
#include "session/DocumentViewModel.hpp"
#include "shell/DocumentView.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace fixtures {

// The order matters: `prepare` changes the session before the view reads the document, and the
// tools are installed once the view is wired to the model. The layout makes `window` the owner of
// `view`. As `window` is declared after `session`, it is destroyed first, while the model is still
// alive.
EditingWindow::EditingWindow(const QByteArray& pdf, const QSize& size, const std::function<void(Session&)>& prepare)
    : session(pdf), view(new TavoPDFView) {
    if (prepare) prepare(session);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    window.resize(size);
    view->setDocument(session.document->pdf());
    DocumentView::wirePageView(*view, session.model);
    new FormViewEditing(view, &session.model);
    new AnnotationInteraction(view, &session.model);
    session.model.feature<AnnotationModel>().askForNoteText = [this](const QString& title, const QString&) -> std::optional<QString> {
        noteTitles << title;
        // The title is recorded even when no answer is left, and the prompt then gets no text.
        // Answers are used up in order.
        if (noteAnswers.isEmpty()) return std::nullopt;
        return noteAnswers.takeFirst();
    };
    window.show();
    QApplication::setActiveWindow(&window);
    view->setFocus();
    QApplication::processEvents();
}

// The mapping gives a point relative to the page's own corner, so the page's place in the viewport
// is added.
QPointF EditingWindow::at(int page, const QPointF& pagePoint) const {
    return view->mapping(page).toView(pagePoint) + view->pageRect(page).topLeft();
}

namespace {

void sendMouse(QWidget* to, QEvent::Type type, const QPointF& point, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers) {
    // Qt names the button that changed, which is none for a move, while `buttons` holds what is
    // down after the event.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, point, to->mapToGlobal(point), button, buttons, modifiers);
    QApplication::sendEvent(to, &event);
}

}  // namespace

void EditingWindow::press(const QPointF& p, Qt::KeyboardModifiers modifiers) {
    sendMouse(view->viewport(), QEvent::MouseButtonPress, p, Qt::LeftButton, modifiers);
}

void EditingWindow::move(const QPointF& p, Qt::KeyboardModifiers modifiers) {
    sendMouse(view->viewport(), QEvent::MouseMove, p, Qt::LeftButton, modifiers);
}

void EditingWindow::release(const QPointF& p, Qt::KeyboardModifiers modifiers) {
    sendMouse(view->viewport(), QEvent::MouseButtonRelease, p, Qt::NoButton, modifiers);
}

// `points` needs at least one entry. Three points a, b, c give press a, move b, move c, release c;
// a single point gives a click. Each point is mapped just before it is sent, so scrolling during
// the drag is taken into account.
void EditingWindow::drag(int page, const std::vector<QPointF>& points, Qt::KeyboardModifiers modifiers) {
    press(at(page, points.front()), modifiers);
    for (size_t i = 1; i < points.size(); ++i) move(at(page, points[i]), modifiers);
    release(at(page, points.back()), modifiers);
    landEdits();
}

bool EditingWindow::key(Qt::Key k, const QString& text, Qt::KeyboardModifiers modifiers, QWidget* to) {
    QKeyEvent event(QEvent::KeyPress, k, modifiers, text);
    QApplication::sendEvent(to ? to : view, &event);
    landEdits();
    // Read after the wait, but the flag was settled during sendEvent(), which delivers at once.
    return event.isAccepted();
}

std::vector<PageAnnotation> EditingWindow::annotations(int page) const {
    return view->document() ? view->document()->annotations(page) : std::vector<PageAnnotation>{};
}

}  // namespace fixtures
