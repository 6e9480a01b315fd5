#pragma once
// The Word export's picture files: the pictures of a page found also inside form
// objects, each made into a JPEG or PNG file shown upright, at most 300 pixels per inch.
#include <optional>
#include <vector>

#include "docx/model.hpp"
#include "library.hpp"

namespace tavocore::docx {

// A picture object with its matrix in page space.
struct Candidate {
    FPDF_PAGEOBJECT object = nullptr;
    Affine matrix;
};

// The object's own matrix, if PDFium can read it.
std::optional<Affine> matrix_of(const library::Pdfium& api, FPDF_PAGEOBJECT object);

// Appends the pictures among `objects` and inside their form objects, depth first;
// `transforms` are the enclosing forms' matrices, outermost first. Forms nested
// deeper than 8 are not searched.
void collect_pictures(const library::Pdfium& api, const std::vector<FPDF_PAGEOBJECT>& objects,
                      const std::vector<Affine>& transforms, std::vector<Candidate>& out);

// How a picture is shown: `width` × `height` points, turned clockwise by `turn`
// quarters and mirrored left to right to stand upright; `skewed` when its own matrix
// shears or turns by other than quarters.
struct Showing {
    float width = 0;
    float height = 0;
    int turn = 0;
    bool mirror = false;
    bool skewed = false;
};

// The picture's file: its JPEG data unchanged where they serve, else decoded, turned
// upright, limited in size and encoded as JPEG or PNG; nothing when none can be made.
std::optional<MediaFile> picture_file(const library::Pdfium& api, FPDF_PAGEOBJECT object, FPDF_DOCUMENT document,
                                      FPDF_PAGE page, bool jpeg, int filters, const Showing& showing);

}  // namespace tavocore::docx
