#pragma once
// Composing pages of several PDF files onto shared sheets, in two stages: the layout
// decides each source's crop (and the turn that straightens a crooked scan), drops
// blank pages and places the pieces; the rendering draws given sheets into a new PDF,
// each piece a form object made from its source page, so content stays vector.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "geometry.hpp"
#include "library.hpp"
#include "lib/types.hpp"

namespace tavocore::compose {

using geometry::Rect;

// Cases in wire order.
enum class CropMode { automatic, full_page, top_half, bottom_half };

struct ComposeSource {
    std::string path;
    std::uint32_t page_index = 0;
    CropMode crop = CropMode::automatic;
    bool operator==(const ComposeSource&) const = default;
};

struct Stacked {
    bool operator==(const Stacked&) const = default;
};
struct Grid {
    std::uint32_t columns = 0;
    std::uint32_t rows = 0;
    bool operator==(const Grid&) const = default;
};
struct Packed {
    bool operator==(const Packed&) const = default;
};
// Cases in wire order.
using Layout = std::variant<Stacked, Grid, Packed>;

struct ComposeOptions {
    Layout layout;
    float page_width = 0;
    float page_height = 0;
    float margin = 0;
    float gap = 0;
    bool allow_enlarge = false;
    float edge_trim = 0;
    bool operator==(const ComposeOptions&) const = default;
};

struct ComposedPiece {
    std::uint32_t slot = 0;  // index into the call's sources
    Rect crop;               // source page space
    Rect target;             // sheet space
    float angle = 0;         // degrees, counterclockwise
    bool operator==(const ComposedPiece&) const = default;
};

struct ComposedPage {
    std::vector<ComposedPiece> pieces;
    bool operator==(const ComposedPage&) const = default;
};

// What the crop of one non-blank source gives.
struct Taken {
    Rect crop;
    float angle = 0;
    bool operator==(const Taken&) const = default;
};

// One placed item on a sheet: its target and the index of the item it shows.
struct Placement {
    Rect target;
    std::size_t item = 0;
    bool operator==(const Placement&) const = default;
};
using Sheets = std::vector<std::vector<Placement>>;

// The source files opened once per distinct path, each read from its file for as
// long as it is open. Closed when dropped; use under the PDFium gate.
class OpenedSources {
public:
    struct Opened;
    OpenedSources();
    OpenedSources(OpenedSources&&) noexcept;
    ~OpenedSources();
    FPDF_DOCUMENT document(const std::string& path) const;
    std::size_t size() const { return opened_.size(); }

private:
    friend OpenedSources open_sources(const library::PdfiumAccess& access, const std::vector<ComposeSource>& sources);
    std::map<std::string, std::unique_ptr<Opened>> opened_;
};

// Pdf "couldn't open {path}: {reason}" for the first file that does not open; a file
// PDFium refuses is read from QPDF's repair of it, as the other operations read it.
OpenedSources open_sources(const library::PdfiumAccess& access, const std::vector<ComposeSource>& sources);

// The sheets for the sources under the options (the composeLayout operation).
std::vector<ComposedPage> compose_layout(const std::vector<ComposeSource>& sources, const ComposeOptions& options);

// The region of the page to use, or nothing for a blank page. `page` is shown the
// way the layout sees it (a turned page already upright).
std::optional<Taken> auto_crop(const library::Pdfium& api, FPDF_PAGE page, float edge_trim, float trim);

// The three layouts over the items' sizes (width, height), in item order.
Sheets layout_stacked(const std::vector<PageSize>& items, const ComposeOptions& options);
Sheets layout_grid(const std::vector<PageSize>& items, const ComposeOptions& options);
Sheets layout_packed(const std::vector<PageSize>& items, const ComposeOptions& options);

// Draws the sheets into a new PDF; every piece's slot names a source.
Bytes render(const library::Pdfium& api, const OpenedSources& opened, const std::vector<ComposeSource>& sources,
             const std::vector<ComposedPage>& pages, float page_width, float page_height);

// Layout and rendering in one call (the compose operation).
Bytes compose(const std::vector<ComposeSource>& sources, const ComposeOptions& options);

// Rendering of sheets the caller made (the composePages operation).
Bytes compose_pages(const std::vector<ComposeSource>& sources, const std::vector<ComposedPage>& pages,
                    float page_width, float page_height);

}  // namespace tavocore::compose
