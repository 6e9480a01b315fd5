#pragma once
// The display layer's document: a read-only view of PDF bytes through the engine's
// PDFium and its process-wide gate. It parses, reports pages, boxes, rotations and
// labels, renders pages and thumbnails and reads page text; it never changes the
// document. Safe to use from any thread; every PDFium call holds the gate.
#include "display/PageText.hpp"

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class DisplayDocument {
public:
    enum class Box { Media, Crop };

    struct PageInfo {
        QRectF mediaBox;  // page space, y up; QRectF::top() is the lower edge
        QRectF cropBox;
        int rotation = 0;  // clockwise degrees: 0, 90, 180 or 270
    };

    struct TextChar {
        char32_t code = 0;
        QRectF box;  // page space, y up; empty for characters without a box
    };

    // Builds the document of the bytes; null when they do not parse as PDF. A file
    // that needs a password parses as locked (no pages until it is opened from
    // its decrypted bytes).
    static std::shared_ptr<DisplayDocument> display(const QByteArray& bytes);

    ~DisplayDocument();
    DisplayDocument(const DisplayDocument&) = delete;
    DisplayDocument& operator=(const DisplayDocument&) = delete;

    const QByteArray& bytes() const { return bytes_; }
    bool isLocked() const { return locked_; }
    bool isEncrypted() const { return encrypted_; }
    int pageCount() const { return static_cast<int>(pages_.size()); }

    // Out-of-range indices give an empty PageInfo / rectangle / text.
    PageInfo pageInfo(int index) const;
    QRectF pageBounds(int index, Box box) const;
    int pageRotation(int index) const;
    // The page's label, or its number counted from 1 when it has none.
    QString pageLabel(int index) const;

    // Renders the crop box as displayed (rotation applied) into an image of the
    // given pixel size, white behind the page. A null image when it fails.
    QImage renderPage(int index, const QSize& pixelSize) const;
    // A rendering that fits within maxSize keeping the page's proportions.
    QImage thumbnail(int index, const QSize& maxSize) const;

    std::vector<TextChar> pageText(int index) const;
    static QString plainText(const std::vector<TextChar>& chars);

    // The page's text, read once per document; its character boxes, read on demand
    // and kept for a few pages. Both defined with PageText.
    std::shared_ptr<const PageText> text(int index) const;
    std::shared_ptr<const PageGeometry> geometry(int index) const;

    // Same page count and, page by page, the same rotation and bounds of the box.
    static bool sameLayout(const DisplayDocument* a, const DisplayDocument* b, Box box);

private:
    explicit DisplayDocument(const QByteArray& bytes);

    QByteArray bytes_;  // PDFium reads from this buffer for the document's life
    void* handle_ = nullptr;
    bool locked_ = false;
    bool encrypted_ = false;
    std::vector<PageInfo> pages_;

    mutable std::mutex textMutex_;
    mutable std::vector<std::shared_ptr<const PageText>> texts_;
    mutable std::vector<std::pair<int, std::shared_ptr<const PageGeometry>>> geometries_;  // most recent first
};
