#pragma once
// The Word export's page model: what the page reader finds on a page (styled text
// lines and pictures, in the page's reading frame: points from the top-left corner
// of the visible box, y downward) and the document-wide font and picture tables.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/types.hpp"

namespace tavocore::docx {

struct RunStyle {
    std::uint32_t font = 0;         // index into Fonts::names
    std::uint32_t half_points = 24;  // 2 to 3276
    std::optional<std::array<std::uint8_t, 3>> color;  // none: automatic
    bool bold = false;
    bool italic = false;
    bool operator==(const RunStyle&) const = default;
};

struct Run {
    std::string text;  // UTF-8
    RunStyle style;
    bool operator==(const Run&) const = default;
};

struct Line {
    std::vector<Run> runs;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the box of the non-white characters
    std::uint32_t chars = 0;                // non-white characters
    float baseline = 0;                     // median baseline
    float size = 12;                        // points, the most frequent
    float first_word_end = 0;
    bool bullet = false;                    // starts with a list marker
    bool bold = false;                      // every character bold
};

struct Picture {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // shown box, clipped to the page
    std::uint32_t media = 0;                // index into Media::files
};

struct PageContent {
    std::vector<Line> lines;
    std::vector<Picture> pictures;
    float width = 0;
    float height = 0;
};

// How one PDF font is written: a Word family and its weight and slant.
struct Face {
    std::uint32_t font = 0;
    bool bold = false;
    bool italic = false;
};

// One per document, shared by its pages.
struct Fonts {
    std::vector<std::string> names;          // Word family names in order of first use
    std::map<std::string, Face> faces;       // raw PDF font name → face
    std::uint32_t index_of(const std::string& family);
};

struct MediaFile {
    Bytes bytes;
    bool jpeg = false;  // else PNG
};

// The document's picture files, each distinct content stored once.
struct Media {
    std::vector<MediaFile> files;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> index;  // hash → files
    std::uint32_t add(MediaFile file);
};

// A point (x, y) maps to (a·x + c·y + e, b·x + d·y + f).
struct Affine {
    float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    // This transform followed by `then`.
    Affine then(const Affine& then) const;
    std::array<float, 2> apply(float x, float y) const { return {a * x + c * y + e, b * x + d * y + f}; }
};

}  // namespace tavocore::docx
