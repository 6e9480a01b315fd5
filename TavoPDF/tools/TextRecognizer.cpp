#include "tools/TextRecognizer.hpp"

#include "display/DisplayDocument.hpp"
#include "ui/Workers.hpp"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cmath>
#include <dlfcn.h>
#include <memory>
#include <mutex>

namespace TextRecognizer {

namespace {

constexpr double kMaxPixels = 4000;
constexpr double kMaxScale = 300.0 / 72.0;
constexpr int kThumbnailSide = 48;

// The one Tesseract of the process. It is made on first use; a failure to start
// is remembered and reported again on every later use.
struct Engine {
    std::mutex mutex;
    std::unique_ptr<tesseract::TessBaseAPI> api;
    bool tried = false;
};

Engine& engine() {
    // Never destroyed: Tesseract's own statics may already be gone at exit.
    static Engine* shared = new Engine;
    return *shared;
}

// With the engine's mutex held.
tesseract::TessBaseAPI& started(Engine& engine) {
    if (!engine.tried) {
        engine.tried = true;
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        // The English data Debian ships holds only the LSTM model.
        if (api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) == 0) {
            api->SetPageSegMode(tesseract::PSM_AUTO);
            api->SetVariable("debug_file", "/dev/null");
            engine.api = std::move(api);
        }
    }
    if (!engine.api) throw RecognitionError("Tesseract couldn't load its English language data.");
    return *engine.api;
}

// Debian's Tesseract spreads a page over OpenMP threads that spin while they wait:
// on a busy machine a page then takes a hundred times longer. Parallel regions met
// by this thread run single-threaded (a no-op when Tesseract has no OpenMP).
void singleThreaded() {
    using SetLevels = void (*)(int);
    static const auto setLevels = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (setLevels) setLevels(0);
}

bool& warmed() {
    static bool flag = false;  // main thread only
    return flag;
}

// A run of UTF-16 units of a line and the box of what it shows, in pixels.
struct Piece {
    int start = 0;
    int end = 0;
    QRect box;
};

// A line as Tesseract read it: its words joined by single spaces, where each word
// and each symbol of it lies in that text, and their boxes.
struct ReadLine {
    QString text;
    std::vector<Piece> words;
    std::vector<Piece> symbols;
};

QRect boxAt(const tesseract::ResultIterator& it, tesseract::PageIteratorLevel level) {
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!it.BoundingBox(level, &left, &top, &right, &bottom)) return {};
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

QString textAt(const tesseract::ResultIterator& it, tesseract::PageIteratorLevel level) {
    std::unique_ptr<char[]> text(it.GetUTF8Text(level));
    return text ? QString::fromUtf8(text.get()) : QString();
}

std::vector<ReadLine> readLines(tesseract::ResultIterator& it) {
    std::vector<ReadLine> lines;
    int symbolAt = 0;  // where the next symbol of the current word starts
    int wordEnd = 0;
    it.Begin();
    do {
        if (it.Empty(tesseract::RIL_SYMBOL)) continue;
        if (lines.empty() || it.IsAtBeginningOf(tesseract::RIL_TEXTLINE)) lines.emplace_back();
        ReadLine& line = lines.back();
        if (line.words.empty() || it.IsAtBeginningOf(tesseract::RIL_WORD)) {
            const QString word = textAt(it, tesseract::RIL_WORD);
            if (!line.text.isEmpty()) line.text += QLatin1Char(' ');
            const int start = int(line.text.size());
            line.text += word;
            wordEnd = int(line.text.size());
            line.words.push_back({start, wordEnd, boxAt(it, tesseract::RIL_WORD)});
            symbolAt = start;
        }
        // A symbol whose text is not the next part of its word's text (a ligature
        // read apart, say) has no place in the line; its word's box still counts.
        const QString symbol = textAt(it, tesseract::RIL_SYMBOL);
        if (!symbol.isEmpty() && symbolAt + symbol.size() <= wordEnd &&
            QStringView(line.text).mid(symbolAt, symbol.size()) == symbol) {
            line.symbols.push_back({symbolAt, int(symbolAt + symbol.size()), boxAt(it, tesseract::RIL_SYMBOL)});
            symbolAt += int(symbol.size());
        }
    } while (it.Next(tesseract::RIL_SYMBOL));
    return lines;
}

// The pixel box of [start, end) of a line: its word's box when it is one whole
// word, else the union of the symbols it covers (of the words, when no symbol
// could be placed).
QRect boxOf(const ReadLine& line, int start, int end) {
    for (const Piece& word : line.words)
        if (word.start == start && word.end == end) return word.box;
    auto unite = [&](const std::vector<Piece>& pieces) {
        QRect box;
        for (const Piece& piece : pieces)
            if (piece.start < end && piece.end > start) box |= piece.box;
        return box;
    };
    const QRect symbols = unite(line.symbols);
    return symbols.isValid() ? symbols : unite(line.words);
}

}  // namespace

double renderScale(const QSizeF& size) {
    const double longer = std::max(size.width(), size.height());
    return std::min(kMaxPixels / longer, kMaxScale);
}

QSize pixelSize(const QSizeF& size) {
    const double scale = renderScale(size);
    return QSize(int(std::round(size.width() * scale)), int(std::round(size.height() * scale)));
}

std::optional<PageImage> image(const DisplayDocument& pdf, int page) {
    const QSizeF size = pdf.pageSize(page);
    if (!(size.width() > 0) || !(size.height() > 0)) return std::nullopt;
    // The page as it was scanned: the engine's own marks are not to be read as text.
    const QImage rendered = pdf.renderPage(page, pixelSize(size), DisplayDocument::Artifacts::leftOut);
    if (rendered.isNull()) return std::nullopt;
    // Drawn over white, so nothing of the alpha channel remains to keep.
    return PageImage{rendered.convertToFormat(QImage::Format_RGBX8888), size};
}

bool hasInk(const DisplayDocument& pdf, int page) {
    // A blank page with a watermark or a page number is no scan.
    QImage thumbnail = pdf.thumbnail(page, QSize(kThumbnailSide, kThumbnailSide), DisplayDocument::Artifacts::leftOut);
    if (thumbnail.isNull()) return true;
    thumbnail = thumbnail.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < thumbnail.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(thumbnail.constScanLine(y));
        for (int x = 0; x < thumbnail.width(); ++x) {
            const QRgb pixel = row[x];
            // Opaque, and darker than a light grey of 0.9 in every channel.
            if (qAlpha(pixel) > 127 && qRed(pixel) + qGreen(pixel) + qBlue(pixel) < 2.7 * 255) return true;
        }
    }
    return false;
}

std::vector<std::pair<int, int>> wordRanges(const QString& text) {
    std::vector<std::pair<int, int>> ranges;
    if (text.isEmpty()) return ranges;
    const auto* units = reinterpret_cast<const UChar*>(text.utf16());
    const int32_t length = int32_t(text.size());
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* clusters = ubrk_open(UBRK_CHARACTER, "", units, length, &status);
    if (U_FAILURE(status)) return ranges;
    // A user-perceived character is white space when its first code point is.
    auto isSpace = [&](int32_t at) {
        UChar32 c;
        U16_GET(units, 0, at, length, c);
        return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0;
    };
    std::optional<int> start;
    for (int32_t at = ubrk_first(clusters), next = ubrk_next(clusters); next != UBRK_DONE;
         at = next, next = ubrk_next(clusters)) {
        const bool space = isSpace(at);
        if (!space && !start) start = at;
        if (space && start) {
            ranges.emplace_back(*start, at);
            start.reset();
        }
    }
    if (start) ranges.emplace_back(*start, length);
    ubrk_close(clusters);
    return ranges;
}

Recognizer& recognizer() {
    static Recognizer current = tesseractRecognize;
    return current;
}

std::vector<RecognizedLine> recognize(const QImage& picture, const QSizeF& pageSize) {
    return recognizer()(picture, pageSize);
}

std::vector<RecognizedLine> tesseractRecognize(const QImage& picture, const QSizeF& pageSize) {
    std::vector<RecognizedLine> lines;
    if (picture.isNull() || !(pageSize.width() > 0) || !(pageSize.height() > 0)) return lines;
    const QImage pixels = picture.format() == QImage::Format_Grayscale8 || picture.format() == QImage::Format_RGBX8888
                              ? picture
                              : picture.convertToFormat(QImage::Format_RGBX8888);
    const int depth = pixels.format() == QImage::Format_Grayscale8 ? 1 : 4;
    std::vector<ReadLine> read;
    {
        Engine& shared = engine();
        std::lock_guard lock(shared.mutex);
        tesseract::TessBaseAPI& api = started(shared);
        singleThreaded();
        api.SetImage(pixels.constBits(), pixels.width(), pixels.height(), depth, int(pixels.bytesPerLine()));
        api.SetSourceResolution(int(std::round(72.0 * pixels.width() / pageSize.width())));
        if (api.Recognize(nullptr) != 0) {
            api.Clear();
            throw RecognitionError("Tesseract couldn't read the page.");
        }
        if (std::unique_ptr<tesseract::ResultIterator> it{api.GetIterator()}) read = readLines(*it);
        api.Clear();
    }
    // Pixels (top-left origin) to points of the page (lower-left origin).
    const double sx = pageSize.width() / pixels.width();
    const double sy = pageSize.height() / pixels.height();
    const int height = pixels.height();
    for (const ReadLine& line : read) {
        RecognizedLine out;
        for (const auto& [start, end] : wordRanges(line.text)) {
            const QRect box = boxOf(line, start, end);
            const QRectF rect((box.left()) * sx, (height - box.top() - box.height()) * sy, box.width() * sx,
                              box.height() * sy);
            if (!box.isValid() || !(rect.width() > 0) || !(rect.height() > 0)) continue;
            out.words.push_back({line.text.mid(start, end - start), rect});
        }
        if (!out.words.empty()) lines.push_back(std::move(out));
    }
    return lines;
}

void warmUp() {
    if (warmed()) return;
    warmed() = true;
    Workers::start(Workers::reading, [] {
        QImage blank(64, 32, QImage::Format_RGBX8888);
        if (blank.isNull()) return;
        blank.fill(Qt::white);
        try {
            tesseractRecognize(blank, QSizeF(64, 32));
        } catch (...) {
            // A recognizer that fails to start says so on the first real page.
        }
    });
}

bool warmedUp() { return warmed(); }

}  // namespace TextRecognizer
