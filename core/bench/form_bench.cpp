// Field detection on a generated 20-page paper form, building a questionnaire of
// about ten pages, and the field-tree check before PDFium's form-fill layer on the
// questionnaire and a large manual (beside qpdf reading the same file), each timed
// over a few runs.
//   form_bench [RUNS]
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "field_detect.hpp"
#include "form_builder.hpp"
#include "forms.hpp"

using namespace tavocore;
using Clock = std::chrono::steady_clock;

namespace {

// The steady clock never steps back, so a change to the system time during a run can't distort a
// figure.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The words go into the PDF string unescaped, so they must hold no backslash or unbalanced
// parenthesis. The name /F1 is resolved through the page's resources, which paper_form fills.
std::string text(float x, float y, const std::string& words) {
    return "BT /F1 10 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + words + ") Tj ET\n";
}

// Four Bézier quarter arcs, drawn counterclockwise from the rightmost point back to it, then
// stroked.
std::string circle(float cx, float cy, float r) {
    // 0.5523 of the radius is the usual control-point distance for a quarter circle: a radius of 5
    // gives about 2.76.
    const float k = 0.5523f * r;
    // The trailing space lets the next point or operator follow directly.
    auto p = [](float x, float y) { return std::to_string(x) + " " + std::to_string(y) + " "; };
    return p(cx + r, cy) + "m " + p(cx + r, cy + k) + p(cx + k, cy + r) + p(cx, cy + r) + "c " + p(cx - k, cy + r) +
           p(cx - r, cy + k) + p(cx - r, cy) + "c " + p(cx - r, cy - k) + p(cx - k, cy - r) + p(cx, cy - r) + "c " +
           p(cx + k, cy - r) + p(cx + r, cy - k) + p(cx + r, cy) + "c S\n";
}

// One page of a paper form: captioned boxes, check boxes, a radio row and rules.
std::string form_page(int page) {
    std::string c = "1 w 0 G\n" + text(54, 750, "Application form, page " + std::to_string(page + 1));
    // y counts up from the bottom of the 792-point page and is carried from block to block, so
    // changing one block's height moves all that follow. The six rows stand at 700 down to 500 and
    // leave y at 460.
    float y = 700;
    for (int row = 0; row < 6; ++row, y -= 40) {
        c += text(54, y + 6, "Field " + std::to_string(row) + ":");
        c += "130 " + std::to_string(y) + " 180 20 re S\n";
        c += text(330, y + 6, "Other:");
        c += "370 " + std::to_string(y) + " 180 20 re S\n";
    }
    // The boxes stand at 460, 436, 412 and 388, which leaves y at 364 for the radio row.
    for (int i = 0; i < 4; ++i, y -= 24) {
        c += "54 " + std::to_string(y) + " 10 10 re S\n" + text(70, y + 2, "Option number " + std::to_string(i));
    }
    c += text(54, y - 4, "Smoker");
    const char* answers[] = {"Yes", "No", "Maybe"};
    // The circles are centred on y at x 105, 155 and 205; each answer starts 9 points to the right
    // of its centre, with its baseline 4 points lower so that it looks level.
    for (int i = 0; i < 3; ++i) c += circle(105 + 50.0f * i, y, 5) + text(114 + 50.0f * i, y - 4, answers[i]);
    y -= 30;
    // A rectangle is given by its lower left corner, so the box hangs from y = 334 down to 254,
    // with its caption inside near the top.
    c += "54 " + std::to_string(y - 80) + " 496 80 re S\n" + text(58, y - 10, "Comments");
    y -= 120;
    // Signature and date have a bare rule instead of a box, both at y = 214, well above the page's
    // lower edge.
    c += text(54, y + 2, "Signature:") + "110 " + std::to_string(y) + " m 300 " + std::to_string(y) + " l S\n";
    c += text(320, y + 2, "Date:") + "350 " + std::to_string(y) + " m 500 " + std::to_string(y) + " l S\n";
    return c;
}

Bytes paper_form(int pages) {
    QPDF pdf;
    pdf.emptyPDF();
    // As an indirect object the font is written once and referenced by all the pages.
    auto font = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    QPDFPageDocumentHelper helper(pdf);
    for (int i = 0; i < pages; ++i) {
        auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
        auto resources = QPDFObjectHandle::parse("<< /Font << >> >>");
        // getKey returns a handle to the same dictionary, not a copy, so the font lands in this
        // page's resources.
        resources.getKey("/Font").replaceKey("/F1", font);
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, form_page(i)));
        // The page must be an indirect object to stand in the page tree; false appends it at the
        // end, keeping the pages in order.
        helper.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    }
    return tavobench::written(pdf);
}

// Gives 125 blocks: a title and an introduction, 11 sections of 11 blocks, then signature and
// initials.
form_builder::FormSpec questionnaire() {
    using K = form_builder::FormBlockKind;
    form_builder::FormSpec spec{{612, 792}, {}};
    // Blocks are laid down in call order. The half-width ones are added in pairs: first and last
    // name, date of birth and age.
    auto add = [&](K kind, std::string label, std::vector<std::string> options = {}, bool half = false) {
        form_builder::FormBlock b;
        b.kind = kind;
        b.label = std::move(label);
        b.options = std::move(options);
        b.half = half;
        spec.blocks.push_back(std::move(b));
    };
    add(K::title, "Membership questionnaire");
    add(K::text, "Fill this in and send it back.");
    for (int section = 0; section < 11; ++section) {
        add(K::heading, "Section " + std::to_string(section + 1));
        add(K::shortAnswer, "First name", {}, true);
        add(K::shortAnswer, "Last name", {}, true);
        add(K::email, "Email");
        add(K::date, "Date of birth", {}, true);
        add(K::number, "Age", {}, true);
        add(K::checkboxes, "Interests", {"Reading", "Music", "Sport", "Travel", "Cooking", "Films"});
        add(K::multipleChoice, "Membership", {"Student", "Regular", "Family"});
        add(K::dropdown, "Country", {"France", "Germany", "Spain", "Italy"});
        add(K::address, "Home");
        add(K::paragraph, "Comments");
    }
    add(K::signature, "Signature");
    add(K::initials, "Initials");
    return spec;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that isn't a number, and max raises that to 1, so each timing loop
    // runs at least once.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    try {
        const Bytes paper = paper_form(20);
        // Set FORM_BENCH_SAVE to a path to keep the generated form for a look; this happens before
        // any timing.
        if (const char* out = std::getenv("FORM_BENCH_SAVE")) std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(paper.data()), static_cast<std::streamsize>(paper.size()));
        // Starts above any real run, so the first one replaces it. The minimum is reported because
        // other load on the machine can only lengthen a run.
        double best = 1e9;
        std::size_t found = 0;
        for (int i = 0; i < runs; ++i) {
            const auto start = Clock::now();
            found = field_detect::detect_form_fields(paper, std::vector<std::uint32_t>{}).size();
            best = std::min(best, seconds_since(start));
        }
        // The 20 here must match paper_form(20): a best of 0.5 s prints as 25 ms a page.
        std::cout << "detect_form_fields, 20 pages: " << found << " proposals, best of " << runs << ": " << best
                  << " s (" << best / 20 * 1000 << " ms a page)\n";

        const auto spec = questionnaire();
        // Made outside the timed loop, only for the page and field counts printed below;
        // build_form is given the spec itself.
        const auto layout = form_builder::lay_out(spec);
        best = 1e9;
        std::size_t bytes = 0;
        for (int i = 0; i < runs; ++i) {
            const auto start = Clock::now();
            bytes = form_builder::build_form(spec).size();
            best = std::min(best, seconds_since(start));
        }
        std::cout << "build_form, " << layout.pages.size() << " pages, " << layout.fields.size()
                  << " fields: " << bytes << " bytes, best of " << runs << ": " << best << " s\n";
        best = 1e9;
        for (int i = 0; i < runs; ++i) {
            const auto start = Clock::now();
            form_builder::form_layout(spec);
            best = std::min(best, seconds_since(start));
        }
        std::cout << "form_layout of the same: best of " << runs << ": " << best * 1000 << " ms\n";

        // The check as a document's first page picture makes it (later ones find its
        // answer kept with the document): a byte added after the end makes each run
        // a document of its own.
        const char* manual_path = "/usr/share/R/doc/manual/refman.pdf";
        std::ifstream manual_file(manual_path, std::ios::binary);
        // If the manual can't be opened this stays empty, and both parts that use it are skipped.
        Bytes manual((std::istreambuf_iterator<char>(manual_file)), std::istreambuf_iterator<char>());
        Bytes filled = form_builder::build_form(spec);
        // Pointers let the loop grow each document in place without copying it.
        for (auto [name, doc] : {std::pair<const char*, Bytes*>{"questionnaire", &filled}, {"refman.pdf", &manual}}) {
            // Has to come before the first push_back, which would turn an empty document into one
            // of a single byte.
            if (doc->empty()) continue;
            best = 1e9;
            for (int i = 0; i < runs; ++i) {
                // Done before the clock starts, so a reallocation isn't timed. The bytes add up:
                // after 3 runs the size printed is 3 more than at the start.
                doc->push_back('\n');
                const auto start = Clock::now();
                forms::form_fill_copy(*doc);
                best = std::min(best, seconds_since(start));
            }
            std::cout << "form_fill_copy, " << name << " (" << doc->size() << " bytes): best of " << runs << ": "
                      << best * 1000 << " ms\n";
        }
        if (!manual.empty()) {
            best = 1e9;
            for (int i = 0; i < runs; ++i) {
                const auto start = Clock::now();
                // This time includes starting a shell and the qpdf process, which the in-process
                // check above doesn't pay.
                if (std::system((std::string("qpdf --show-npages ") + manual_path + " > /dev/null").c_str()) != 0)
                    break;
                best = std::min(best, seconds_since(start));
            }
            std::cout << "qpdf --show-npages refman.pdf: best of " << runs << ": " << best * 1000 << " ms\n";
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
