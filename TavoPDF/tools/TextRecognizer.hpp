#pragma once
// Text recognition of page pictures: pages rendered as displayed, an ink test on a
// thumbnail, and Tesseract's LSTM engine turning a picture into lines of words
// boxed in page points (lower-left origin of the displayed page). One Tesseract
// instance serves the process, made by the first use and guarded by a mutex.
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

class DisplayDocument;

struct RecognizedWord {
    QString text;  // never empty, never holding white space
    QRectF rect;   // points of the displayed page, y up; both sides above 0
    bool operator==(const RecognizedWord&) const = default;
};

struct RecognizedLine {
    std::vector<RecognizedWord> words;  // never empty
    bool operator==(const RecognizedLine&) const = default;
};

// Pages recognised so far in a run, and pages in the run.
struct RecognitionProgress {
    int done = 0;
    int total = 0;
    bool operator==(const RecognitionProgress&) const = default;
};

// Tesseract could not be started or could not read a picture.
class RecognitionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace TextRecognizer {

struct PageImage {
    QImage image;  // RGBX, white behind the page
    QSizeF size;   // the displayed page in points
};

// Pixels per point: 300 dpi, less when the longer side would pass 4000 pixels.
double renderScale(const QSizeF& displayedSize);
// The picture's size for a displayed size: each side rounded, halves away from zero.
QSize pixelSize(const QSizeF& displayedSize);

// The page rendered as displayed (rotation applied) without the pagination
// artifacts the engine adds (watermarks, headers, footers, Bates numbers); none for
// a page without area or when it cannot be drawn.
std::optional<PageImage> image(const DisplayDocument& pdf, int page);
// Whether a 48-point thumbnail of the page, drawn as for image(), has a dark opaque
// pixel; a page that cannot be sampled counts as ink.
bool hasInk(const DisplayDocument& pdf, int page);

// The words of a text: maximal runs of user-perceived characters none of which is
// Unicode White_Space, as [start, end) in UTF-16 units.
std::vector<std::pair<int, int>> wordRanges(const QString& text);

// The recognizer in use: Tesseract unless a test put a stand-in in its place.
// Throws RecognitionError.
using Recognizer = std::function<std::vector<RecognizedLine>(const QImage& picture, const QSizeF& pageSize)>;
Recognizer& recognizer();
// Lines of words of a picture that covers exactly a page of pageSize points.
std::vector<RecognizedLine> recognize(const QImage& picture, const QSizeF& pageSize);
// Tesseract's own reading, used by recognize() unless replaced.
std::vector<RecognizedLine> tesseractRecognize(const QImage& picture, const QSizeF& pageSize);

// Starts Tesseract and reads a blank picture in the background, once per process.
void warmUp();
bool warmedUp();

}  // namespace TextRecognizer
