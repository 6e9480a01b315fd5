#pragma once
// Reading back what the page operations made, and small edits to test documents.
#include <cstdint>
#include <string>
#include <vector>

namespace tavotest {

using Bytes = std::vector<std::uint8_t>;

// Through PDFium: the page count, each page's rotation in quarter turns and number
// of annotations, and each page's text (the markers of make_text_pdf) read back
// through tavocore::page_texts.
int page_count(const Bytes& pdf);
std::vector<int> quarter_turns(const Bytes& pdf);
std::vector<int> annotation_counts(const Bytes& pdf);
std::vector<std::string> page_markers(const Bytes& pdf);

// Through QPDF: the document with `entry` (PDF syntax, e.g. "90") set as `key` of page
// `index`'s dictionary.
Bytes with_page_entry(const Bytes& pdf, int index, const std::string& key, const std::string& entry);
// The same on the root node of the page tree, from which every page inherits it.
Bytes with_tree_entry(const Bytes& pdf, const std::string& key, const std::string& entry);
// The same on the document catalog.
Bytes with_catalog_entry(const Bytes& pdf, const std::string& key, const std::string& entry);

// Three pages showing "A", "B", "C" in a two-level page tree: the root holds the
// font resources and a 300 × 400 MediaBox, an inner node holding A and B a Rotate
// of 90, and C a 200 × 100 MediaBox of its own.
Bytes make_nested_pdf();

// A file that removes itself.
class TempFile {
public:
    explicit TempFile(const Bytes& contents);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A decoded picture: `channels` bytes per pixel, rows from the top.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;
    std::vector<std::uint8_t> pixels;
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return pixels.data() + (std::size_t{y} * width + x) * channels;
    }
};
// A PNG with its own channel count, 8 bits per sample; throws on a non-PNG.
Picture decode_png(const Bytes& png);
Picture decode_jpeg(const Bytes& jpeg);

}  // namespace tavotest
