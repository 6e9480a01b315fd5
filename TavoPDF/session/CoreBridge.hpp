#pragma once
// The application's side of engine calls: Qt values in and out, page indices checked
// before the engine is called, and the two failures the application treats
// specially turned into CoreBridgeError. Every other engine failure passes through
// unchanged.
#include "annotate/AnnotationTools.hpp"
#include "forms/FormDraft.hpp"
#include "forms/FormFields.hpp"
#include "library/StampDesign.hpp"
#include "compose/ComposeValues.hpp"
#include "marking/HeaderFooterDesign.hpp"
#include "marking/WatermarkDesign.hpp"
#include "session/ApplicationRecords.hpp"
#include "tools/TextRecognizer.hpp"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

class CoreBridgeError : public std::exception {
public:
    enum class Kind { InvalidPageIndex, WrongPassword };

    static CoreBridgeError invalidPageIndex(qint64 index) { return CoreBridgeError(Kind::InvalidPageIndex, index); }
    static CoreBridgeError wrongPassword() { return CoreBridgeError(Kind::WrongPassword, 0); }

    Kind kind() const { return kind_; }
    qint64 index() const { return index_; }
    QString description() const;
    const char* what() const noexcept override { return "CoreBridgeError"; }

private:
    CoreBridgeError(Kind kind, qint64 index) : kind_(kind), index_(index) {}
    Kind kind_;
    qint64 index_;
};

namespace CoreBridge {

// Red, green and blue from 0 to 1 as they cross to the engine (unclamped).
struct RgbColor {
    float red = 0, green = 0, blue = 0;
    bool operator==(const RgbColor&) const = default;
};

// -- Watermarks, headers and footers: the engine's records.
struct Watermark {
    QString text;
    QByteArray picture;  // empty for words
    RgbColor color;
    float opacity = 0;
    float angle = 0;
    float size = 0;
    WatermarkDesign::Position position = WatermarkDesign::Position::center;
    bool behind = false;
    bool operator==(const Watermark&) const = default;
};
struct HeaderFooter {
    QString topLeft, topCenter, topRight, bottomLeft, bottomCenter, bottomRight;
    HeaderFooterDesign::Font font = HeaderFooterDesign::Font::helvetica;
    float fontSize = 0;
    RgbColor color;
    float marginY = 0;
    float marginX = 0;
    std::vector<uint32_t> pages;  // empty: every page
    uint32_t firstNumber = 0;
    QString batesPrefix, batesSuffix;
    uint32_t batesStart = 0;
    uint32_t batesDigits = 0;
    QString date;
    QString fileName;
    bool operator==(const HeaderFooter&) const = default;
};

// -- Compose: the engine's options; sources and pieces cross as the application's.
struct ComposeOptions {
    LayoutMode layout = LayoutMode::stacked;
    uint32_t columns = 0, rows = 0;  // the grid's
    float pageWidth = 0, pageHeight = 0;
    float margin = 0, gap = 0;
    bool allowEnlarge = false;
    float edgeTrim = 0;
    bool operator==(const ComposeOptions&) const = default;
};
// The pieces of every sheet, sheet by sheet.
using ComposedSheets = std::vector<std::vector<ComposedPiece>>;

// -- Annotations and ink
// The sRGB components of a colour; exact for the annotation colours.
RgbColor rgb(AnnotationColor color);
RgbColor rgb(const QColor& color);
QColor qColor(const RgbColor& color);

struct NewAnnotation {
    uint32_t page = 0;
    AnnotationSpec spec;
    RgbColor color;
    float opacity = 1;
    QString author;
};
struct AddedAnnotation {
    QByteArray pdf;
    QString id;
};
struct TextBoxStyle {
    float fontSize = 12;
    TextBoxFont font = TextBoxFont::helvetica;
    std::optional<QString> fontFile;
};
// One change of an existing annotation: the engine operation it takes.
struct AnnotationChange {
    struct Note { QString text; };
    struct Frame { QRectF rect; };
    struct Color { RgbColor color; };
    struct Opacity { float opacity; };
    struct Rotation { float degrees; };
    struct LineWidth { float width; };
    struct TextBox { QString text; TextBoxStyle style; QRectF rect; };
    std::variant<Note, Frame, Color, Opacity, Rotation, LineWidth, TextBox> value;
};
using Strokes = std::vector<std::vector<QPointF>>;
struct InkDrawingInfo {
    QString id;
    Strokes strokes;
    double lineWidth = 1;
    QColor color;  // opaque
    double opacity = 1;
};

// -- Forms: the engine's records.
struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};
// The engine's order of the field settings; the font size narrowed.
struct FieldDesign {
    FormFieldInfo::Kind kind = FormFieldInfo::Kind::text;
    QString name;
    bool required = false;
    bool readOnly = false;
    float fontSize = 0;
    bool multiline = false;
    QStringList options;
    bool dropdown = false;
    bool editable = false;
    bool multiSelect = false;
    QString exportValue;
    bool bordered = false;
    bool operator==(const FieldDesign&) const = default;
};
struct AddedField {
    QByteArray pdf;
    QString name;
    uint32_t widgetIndex = 0;
};
struct FieldWidgetRef {
    QString name;
    uint32_t widgetIndex = 0;
    bool operator==(const FieldWidgetRef&) const = default;
};
struct DetectedField {
    uint32_t pageIndex = 0;
    FormFieldInfo::Kind kind = FormFieldInfo::Kind::text;
    Rect rect;
    QString name;
    bool multiline = false;
    QString option;
};
// The engine's block kinds, in its own order (address after initials).
enum class FormBlockKind {
    title,
    heading,
    text,
    shortAnswer,
    paragraph,
    date,
    number,
    email,
    checkboxes,
    multipleChoice,
    dropdown,
    signature,
    initials,
    address,
    pageBreak,
};
struct FormBlock {
    FormBlockKind kind = FormBlockKind::title;
    QString label;
    QString help;
    bool required = false;
    QStringList options;
    bool half = false;
    uint32_t lines = 0;
    bool operator==(const FormBlock&) const = default;
};
struct FormSpec {
    float width = 0, height = 0;
    std::vector<FormBlock> blocks;
    bool operator==(const FormSpec&) const = default;
};
struct FormBlockPlace {
    uint32_t block = 0;
    uint32_t page = 0;
    Rect rect;
};
struct FormResponses {
    struct Row {
        QStringList values;
        QString error;
    };
    QStringList columns;
    std::vector<Row> rows;
};

// -- Composition: a page of a PDF file as the engine reads it, by path.
struct ComposeFile {
    QString path;
    uint32_t pageIndex = 0;
    CropMode crop = CropMode::FullPage;
    bool operator==(const ComposeFile&) const = default;
};

struct SecurityInfo {
    bool encrypted = false;
    bool needsPassword = false;
    QString method;
};

struct Unlocked {
    QByteArray pdf;
    bool owner = false;
    PDFPermissions permissions;
};

// The engine operations the session calls, in Qt types; a password that opens
// nothing arrives as CoreBridgeError::wrongPassword, every other failure as the
// engine's own error. Tests replace entries to put a fake in front of the engine.
struct Engine {
    std::function<SecurityInfo(const QByteArray& pdf)> securityInfo;
    std::function<Unlocked(const QByteArray& pdf, const QString& password)> unlock;
    std::function<QByteArray(const QByteArray& pdf, const QString& open, const QString& owner,
                             const PDFPermissions& permissions)>
        protect;
    std::function<QByteArray(const QByteArray& pdf, const QByteArray& original, const QString& password)>
        protectLike;
    std::function<std::optional<QString>(const QByteArray& pdf)> documentId;
    std::function<QByteArray(float width, float height)> blankDocument;
    std::function<QByteArray(const QByteArray& pdf, const std::vector<uint32_t>& pages, bool clockwise)>
        rotatePages;
    std::function<QByteArray(const QByteArray& pdf, const std::vector<uint32_t>& pages)> deletePages;
    std::function<QByteArray(const QByteArray& pdf, uint32_t at, float width, float height)> insertBlankPage;
    std::function<QByteArray(const QByteArray& pdf, const QByteArray& other, uint32_t at)> insertPagesFrom;
    std::function<QByteArray(const QByteArray& pdf, const std::vector<uint32_t>& newOrder)> reorderPages;
    std::function<QByteArray(const QByteArray& pdf, const std::vector<uint32_t>& pages)> extractPages;
    std::function<QList<QByteArray>(const QByteArray& pdf, uint32_t pagesPerPart)> splitEvery;
    std::function<QStringList(const QByteArray& pdf, const std::vector<uint32_t>& pages)> pageTexts;
    // Outline items cross with their level and page already checked.
    std::function<std::vector<OutlineItem>(const QByteArray& pdf)> outline;
    std::function<QByteArray(const QByteArray& pdf, const std::vector<OutlineItem>& items)> setOutline;
    // One page as a PNG at that resolution.
    std::function<QByteArray(const QByteArray& pdf, uint32_t page, float dpi)> pagePng;
    // Sheets of the given size (points), each piece cut from the page of the source
    // its slot names, drawn as PDF content.
    std::function<QByteArray(const std::vector<ComposeFile>& sources,
                             const std::vector<std::vector<ComposedPiece>>& sheets, const QSizeF& sheetSize)>
        composePages;

    // -- Watermarks, headers and footers (marking/MarkingBridge.cpp)
    std::function<QByteArray(const QByteArray& pdf, const Watermark& watermark, const std::vector<uint32_t>& pages)>
        addWatermark;
    std::function<QByteArray(const QByteArray& pdf)> removeWatermark;
    std::function<uint32_t(const QByteArray& pdf)> watermarkedPages;
    std::function<QByteArray(const QByteArray& pdf, uint32_t page, const Watermark& watermark, float dpi)>
        watermarkPreview;
    std::function<QByteArray(const QByteArray& pdf, const HeaderFooter& settings)> addHeaderFooter;
    std::function<QByteArray(const QByteArray& pdf)> removeHeaderFooter;
    std::function<std::optional<HeaderFooter>(const QByteArray& pdf)> headerFooterSettings;
    std::function<QByteArray(const QByteArray& pdf, uint32_t page, const HeaderFooter& settings, float dpi)>
        headerFooterPreview;

    // -- Compose (compose/ComposeBridge.cpp): a source crosses as its file's absolute
    // path, its page (checked) and its crop. Rendering is composePages above.
    std::function<QByteArray(const std::vector<ComposeSource>& sources, const ComposeOptions& options)> compose;
    std::function<ComposedSheets(const std::vector<ComposeSource>& sources, const ComposeOptions& options)>
        composeLayout;

    // -- Annotations and ink (annotate/AnnotationBridge.cpp).
    std::function<AddedAnnotation(const QByteArray& pdf, const NewAnnotation& annotation)> addAnnotation;
    std::function<QByteArray(const QByteArray& pdf, uint32_t page, const QString& id, const AnnotationChange& change)>
        changeAnnotation;
    std::function<QByteArray(const QByteArray& pdf, uint32_t page, const QString& id)> deleteAnnotation;
    std::function<QByteArray(const QByteArray& pdf, uint32_t page, const QString& id)> copyAnnotation;
    std::function<AddedAnnotation(const QByteArray& pdf, uint32_t page, const QByteArray& clip)> pasteAnnotation;
    std::function<QSizeF(const QString& text, float wrapWidth, const TextBoxStyle& style)> measureTextBox;
    std::function<std::vector<InkDrawingInfo>(const QByteArray& pdf, uint32_t page)> inkDrawings;
    std::function<QByteArray(const QByteArray& pdf, uint32_t page, const QString& id, const Strokes& strokes)>
        addInkStrokes;
    std::function<QByteArray(const QByteArray& pdf, uint32_t page, const QString& id, const Strokes& strokes)>
        setInkStrokes;
    std::function<std::optional<Strokes>(const Strokes& strokes, const std::vector<QPointF>& path, float radius,
                                         bool whole)>
        eraseStrokes;

    // -- Forms (forms/FormBridge.cpp)
    std::function<std::vector<FormFieldInfo>(const QByteArray& pdf)> formFields;
    std::function<QByteArray(const QByteArray& pdf, const QString& name, const FieldEdit& value)> setFieldValue;
    std::function<AddedField(const QByteArray& pdf, uint32_t page, const Rect& rect, const FieldDesign& design)>
        addFormField;
    std::function<QByteArray(const QByteArray& pdf, const QString& name, uint32_t widget, const FieldDesign& design)>
        updateFormField;
    std::function<QByteArray(const QByteArray& pdf, const QString& name, std::optional<uint32_t> widget)>
        deleteFormField;
    std::function<QByteArray(const QByteArray& pdf, const QString& name, uint32_t widget, const Rect& rect)>
        setFormFieldRect;
    std::function<QByteArray(const QByteArray& pdf, uint32_t page, const std::vector<FieldWidgetRef>& order)>
        setTabOrder;
    std::function<std::vector<DetectedField>(const QByteArray& pdf, const std::vector<uint32_t>& pages)>
        detectFormFields;
    std::function<QByteArray(const FormSpec& spec)> buildForm;
    std::function<std::vector<FormBlockPlace>(const FormSpec& spec)> formLayout;
    std::function<std::optional<FormSpec>(const QByteArray& pdf)> formSpec;
    std::function<FormResponses(const QByteArray& form, const QList<QByteArray>& returned, const QStringList& names)>
        collectFormResponses;
    std::function<QString(const FormResponses& responses)> formResponsesCsv;
    // -- Document tools (tools/ToolsBridge.cpp)
    std::function<QByteArray(const QByteArray& pdf, uint32_t page, const std::vector<RecognizedLine>& lines)>
        addTextLayer;
    // PNG, or JPEG of the given quality.
    std::function<QByteArray(const QByteArray& pdf, uint32_t page, float dpi, std::optional<int> jpegQuality)>
        exportPageImage;
    std::function<QByteArray(const QByteArray& pdf, const std::vector<uint32_t>& pages)> wordDocument;
    // Form fields and, when `everything`, every annotation but links and pop-ups.
    std::function<QByteArray(const QByteArray& pdf, bool everything)> flatten;
    std::function<qsizetype(const QByteArray& pdf)> formFieldCount;
    // Pictures at most imageDpi (0: pictures untouched), re-encoded at jpegQuality.
    std::function<QByteArray(const QByteArray& pdf, float imageDpi, int jpegQuality)> compress;
    // -- Signatures and stamps (library/StampBridge.cpp)
    std::function<QSizeF(const QString& text, AnnotationSpec::StampShape shape, const QString& detail)> stampSize;
    std::function<QByteArray(const QString& text, AnnotationSpec::StampShape shape, const QString& detail,
                             const RgbColor& color, float opacity, uint32_t height)>
        stampPreview;
    // One page per JPEG or PNG picture of the given size, the picture fitted inside the margin.
    std::function<QByteArray(const QList<QByteArray>& images, float pageWidth, float pageHeight, float margin)>
        pdfFromImages;
};

// The engine in use (the real one unless a test replaced it).
Engine& engine();
// The real engine's operations.
Engine realEngine();

// The text an alert shows for a failure: the error's description.
QString describe(std::exception_ptr error);

// Page-index rule: 0 ... 4294967295, else invalidPageIndex with the first bad index.
uint32_t coreIndex(qint64 index);
std::vector<uint32_t> coreIndices(const std::vector<qint64>& indices);

// The engine's unlock; a password that opens nothing becomes wrongPassword.
Unlocked unlock(const QByteArray& pdf, const QString& password);
QStringList pageTexts(const QByteArray& pdf, const std::vector<qint64>& pages);
// The bookmarks as a flat list, each read with a new id.
std::vector<OutlineItem> outline(const QByteArray& pdf);
// Replaces the bookmarks; a negative level or page (or one beyond the unsigned
// range) is refused with invalidPageIndex rather than sent changed.
QByteArray setOutline(const std::vector<OutlineItem>& items, const QByteArray& pdf);

// -- Watermarks, headers and footers (marking/MarkingBridge.cpp)
// The exact sRGB components of an ink, narrowed.
RgbColor rgb(WatermarkDesign::Ink ink);
// A design as the engine draws it; picture bytes make a picture watermark.
Watermark watermark(const WatermarkDesign& design, const std::optional<QByteArray>& picture);
// The settings for these pages (empty: every page), with the file name and the
// date written in the design's style. Page indices outside 0 ... 4294967295 throw
// invalidPageIndex; the numbers are clamped into the engine's range (Bates digits
// from 1).
HeaderFooter headerFooter(const HeaderFooterDesign& design, const std::vector<qint64>& pages, const QString& fileName,
                          const QDateTime& date);
// The design and pages stored in a document, none when it has none or can't be
// read. The ink is the nearest of the five, the date style the remembered one.
struct StoredHeaderFooter {
    HeaderFooterDesign design;
    std::vector<qint64> pages;
};
std::optional<StoredHeaderFooter> headerFooter(const QByteArray& pdf);

// -- Compose (compose/ComposeBridge.cpp)
QByteArray compose(const std::vector<ComposeSource>& sources, const ComposeOptions& options);
ComposedSheets composeLayout(const std::vector<ComposeSource>& sources, const ComposeOptions& options);
// The sheets drawn at the size, which crosses as 32-bit floats.
QByteArray composePages(const std::vector<ComposeSource>& sources, const ComposedSheets& pages, const QSizeF& pageSize);

// -- Annotations and ink (annotate/AnnotationBridge.cpp): page indices are checked
// before the engine is called.
AddedAnnotation addAnnotation(const QByteArray& pdf, qint64 page, const AnnotationSpec& spec, const RgbColor& color,
                              double opacity, const QString& author);
QByteArray changeAnnotation(const QByteArray& pdf, qint64 page, const QString& id, const AnnotationChange& change);
QByteArray deleteAnnotation(const QByteArray& pdf, qint64 page, const QString& id);
QByteArray copyAnnotation(const QByteArray& pdf, qint64 page, const QString& id);
AddedAnnotation pasteAnnotation(const QByteArray& pdf, qint64 page, const QByteArray& clip);
// The style a text box is written in: the font file is asked for the text.
TextBoxStyle textBoxStyle(const TextStyle& style, const QString& text);
// The size a text box needs for the text laid out at the wrap width (0: no wrapping).
QSizeF measureTextBox(const QString& text, double wrapWidth, const TextStyle& style);
std::vector<InkDrawingInfo> inkDrawings(qint64 page, const QByteArray& pdf);
QByteArray addInkStrokes(const Strokes& strokes, const QString& id, qint64 page, const QByteArray& pdf);
QByteArray setInkStrokes(const Strokes& strokes, const QString& id, qint64 page, const QByteArray& pdf);
// The strokes left after erasing along the path; none when the eraser reached nothing.
std::optional<Strokes> eraseStrokes(const Strokes& strokes, const std::vector<QPointF>& path, double radius,
                                    bool whole);
// The author written into new annotations: the user's full name, else the login name.
QString userName();
// The account's full name (its first comment field); empty when it has none.
QString fullUserName();

// -- Signatures and stamps (library/StampBridge.cpp)
RgbColor rgb(StampDesign::Ink ink);
AnnotationSpec::StampShape stampShape(StampDesign::Shape shape);
// A word stamp's picture `height` pixels high (clamped into the unsigned range) with
// the date line `detail`; throws the engine's error.
QByteArray stampPreview(const StampDesign& design, const QString& detail, qint64 height);
// The size in points the engine draws a word stamp at.
QSizeF stampSize(const StampDesign& design, const QString& detail);

// -- Forms (forms/FormBridge.cpp). Page and widget indices outside 0 ... 4294967295
// throw invalidPageIndex before the engine is called; rectangles cross with their
// edges in order, narrowed.
Rect rect(const QRectF& rect);
FieldDesign core(const FormFieldDesign& design);
// A questionnaire as the engine's record (kinds by name, choices trimmed of blanks
// and empty ones left out, lines clamped to the engine's range) and back (new
// block ids; A4 when the page is within 2 points of 842 high).
FormSpec core(const FormDraft& draft);
FormDraft draft(const FormSpec& spec);
std::vector<FormFieldInfo> formFields(const QByteArray& pdf);
QByteArray setFieldValue(const QByteArray& pdf, const QString& name, const FieldEdit& value);
struct NewField {
    QByteArray pdf;
    QString name;
    qint64 widget = 0;
};
NewField addFormField(const QByteArray& pdf, qint64 page, const QRectF& rect, const FormFieldDesign& design);
QByteArray updateFormField(const QByteArray& pdf, const QString& name, qint64 widget, const FormFieldDesign& design);
// Without a widget index the whole field goes.
QByteArray deleteFormField(const QByteArray& pdf, const QString& name, std::optional<qint64> widget);
QByteArray setFormFieldRect(const QByteArray& pdf, const QString& name, qint64 widget, const QRectF& rect);
QByteArray setTabOrder(const std::vector<FieldRef>& order, qint64 page, const QByteArray& pdf);
// No pages: every page. A detected push button is proposed as a text field.
std::vector<DetectedFormField> detectFormFields(const QByteArray& pdf, const std::vector<qint64>& pages);
QByteArray buildForm(const FormDraft& draft);
std::vector<FormBlockPlacement> formLayout(const FormDraft& draft);
// The same on another thread, with a copy of the engine table taken on the main
// thread (the one place the table may change).
std::vector<DetectedFormField> detectFormFields(const Engine& with, const QByteArray& pdf,
                                                const std::vector<qint64>& pages);
QByteArray buildForm(const Engine& with, const FormDraft& draft);
std::vector<FormBlockPlacement> formLayout(const Engine& with, const FormDraft& draft);
// The questionnaire a built form carries; none for any other PDF.
std::optional<FormDraft> formSpec(const QByteArray& pdf);
struct CollectedResponses {
    FormResponseTable table;
    QString csv;
};
struct ReturnedCopy {
    QString name;
    QByteArray data;
};
// The answers of the copies in their order, each row with a new id; the CSV
// step does not fail.
CollectedResponses collectResponses(const QByteArray& form, const std::vector<ReturnedCopy>& copies);
// -- Document tools (tools/ToolsBridge.cpp)
// The page with an invisible layer of the recognised words, replacing its earlier one.
QByteArray addTextLayer(const std::vector<RecognizedLine>& lines, qint64 page, const QByteArray& pdf);
// A Word document of the pages, in the order given.
QByteArray wordDocument(const QByteArray& pdf, const std::vector<qint64>& pages);

}  // namespace CoreBridge
