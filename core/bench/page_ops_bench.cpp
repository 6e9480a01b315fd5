// Each page operation on one document: rotate (one page, every page), delete (one
// page, the first half), insert a blank page, insert the pages of another document,
// reorder. Prints the median time, the output's size beside the input's, and how many
// objects sit in object streams, then times qpdf doing the same operation on the same
// file in the same run. Then the cost of deleting pages (CPU seconds, peak memory)
// beside qpdf, for the file, for the file twice over, and for both with one resource
// dictionary every page shares (as some writers make them), so that the cost's growth
// with the pages shows.
//   page_ops_bench [FILE.pdf] [OTHER.pdf] [RUNS]
// Defaults: /usr/share/R/doc/manual/refman.pdf (from `scripts/setup.sh --bench`),
// R-intro.pdf beside it as the other document, 3 runs. Hold it to two cores as the
// figures are compared: taskset -c 0,1 page_ops_bench.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "library.hpp"
#include "loading.hpp"
#include "pages.hpp"

using namespace tavocore;
using tavobench::Clock;
using tavobench::seconds_since;
using tavobench::shell_quoted;

namespace {

struct Shape {
    std::size_t pages = 0, packed = 0, plain = 0;
};

// Pages, and objects in object streams and outside them, as QPDF reads the bytes.
Shape shape(const Bytes& pdf) {
    QPDF q;
    q.setSuppressWarnings(true);
    q.processMemoryFile("bench", reinterpret_cast<const char*>(pdf.data()), pdf.size());
    Shape out;
    out.pages = q.getAllPages().size();
    for (const auto& [og, entry] : q.getXRefTable()) {
        if (entry.getType() == 2) ++out.packed;
        else if (entry.getType() == 1) ++out.plain;
    }
    return out;
}

// The document with every page's resources in one dictionary all of them share; a
// name two pages give different objects keeps the first page's.
Bytes sharing_resources(const Bytes& pdf) {
    QPDF q;
    q.setSuppressWarnings(true);
    q.processMemoryFile("bench", reinterpret_cast<const char*>(pdf.data()), pdf.size());
    auto shared = QPDFObjectHandle::newDictionary();
    auto pages = q.getAllPages();
    for (auto& page : pages) {
        auto resources = page.getKey("/Resources");
        if (!resources.isDictionary()) continue;
        for (auto& [kind, entries] : resources.getDictAsMap()) {
            if (!entries.isDictionary()) {
                if (!shared.hasKey(kind)) shared.replaceKey(kind, entries);
                continue;
            }
            if (!shared.getKey(kind).isDictionary()) shared.replaceKey(kind, QPDFObjectHandle::newDictionary());
            auto all = shared.getKey(kind);
            for (auto& [name, entry] : entries.getDictAsMap())
                if (!all.hasKey(name)) all.replaceKey(name, entry);
        }
    }
    shared = q.makeIndirectObject(shared);
    for (auto& page : pages) page.replaceKey("/Resources", shared);
    return tavobench::written(q, [](QPDFWriter& writer) { writer.setObjectStreamMode(qpdf_o_generate); });
}

// Deleting the first half of the pages and every other page of `pdf`, written at
// `file`, beside qpdf doing the same: CPU seconds and peak memory.
void delete_cost_rows(const std::string& name, const std::string& file, const Bytes& pdf, const std::string& out,
                      int runs) {
    using tavobench::command_cost;
    using tavobench::in_process_cost;
    using tavobench::least_of;
    const auto count = shape(pdf).pages;
    std::vector<std::uint32_t> first_half, every_other;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (i < count / 2) first_half.push_back(i);
        if (i % 2 == 1) every_other.push_back(i);
    }
    const std::string in = shell_quoted(file);
    const struct {
        const char* what;
        const std::vector<std::uint32_t>& deleted;
        std::string kept;  // qpdf's page range
    } rows[] = {
        {"delete the first half", first_half, std::to_string(first_half.size() + 1) + "-z"},
        {"delete every other page", every_other, "1-z:odd"},
    };
    for (const auto& row : rows) {
        const auto ours = least_of(runs, [&] { return in_process_cost([&] { delete_pages(pdf, row.deleted); }); });
        const auto peer =
            least_of(runs, [&] { return command_cost("exec qpdf " + in + " --pages . " + row.kept + " -- " + out); });
        std::printf("%-68s %8.2f %9.0f %9.2f %9.0f %8.2f\n", (name + ": " + row.what).c_str(), ours.cpu,
                    ours.peak / 1048576.0, peer.cpu, peer.peak / 1048576.0, peer.failed ? 0.0 : peer.cpu / ours.cpu);
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The peer's wall time over the same runs, or a negative number when it failed.
double peer_seconds(const std::string& command, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0) return -1;
        times.push_back(seconds_since(start));
    }
    return median(times);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string file = argc > 1 ? argv[1] : "/usr/share/R/doc/manual/refman.pdf";
    const std::string other_file = argc > 2 ? argv[2] : "/usr/share/R/doc/manual/R-intro.pdf";
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const Bytes source = tavobench::read_file(file), other = tavobench::read_file(other_file);
    if (source.empty() || other.empty()) {
        std::fprintf(stderr, "can't read %s or %s\n", file.c_str(), other_file.c_str());
        return 2;
    }
    const Shape input = shape(source);
    std::printf("document: %s, %zu pages, %zu bytes, %zu objects in object streams, %zu outside\n", file.c_str(),
                input.pages, source.size(), input.packed, input.plain);

    namespace fs = std::filesystem;
    const fs::path work = fs::temp_directory_path() / ("tavo-page-ops-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const std::string in = shell_quoted(file), more = shell_quoted(other_file);
    const std::string out = shell_quoted((work / "peer.pdf").string());
    const std::string blank = (work / "blank.pdf").string();
    tavobench::write_file(blank, blank_document(612, 792));

    std::vector<std::uint32_t> order(input.pages);
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    const std::vector<std::uint32_t> every = order;
    const std::vector<std::uint32_t> first_half(order.begin(), order.begin() + static_cast<long>(order.size() / 2));
    const std::string rest = std::to_string(first_half.size() + 1) + "-z";
    if (order.size() > 1) std::swap(order[0], order[1]);

    struct Operation {
        const char* name;
        std::function<Bytes()> run;
        std::string peer;  // qpdf doing the same
    };
    const std::vector<Operation> operations = {
        {"rotate page 1", [&] { return rotate_pages(source, {0}, true); }, "qpdf --rotate=+90:1 " + in + " " + out},
        {"rotate every page", [&] { return rotate_pages(source, every, true); }, "qpdf --rotate=+90 " + in + " " + out},
        {"delete page 1", [&] { return delete_pages(source, {0}); }, "qpdf " + in + " --pages . 2-z -- " + out},
        {"delete the first half", [&] { return delete_pages(source, first_half); },
         "qpdf " + in + " --pages . " + rest + " -- " + out},
        {"insert a blank page at 1", [&] { return insert_blank_page(source, 0, 612, 792); },
         "qpdf " + in + " --pages " + shell_quoted(blank) + " . -- " + out},
        {"insert the other's pages at 1", [&] { return insert_pages_from(source, other, 0); },
         "qpdf " + in + " --pages " + more + " . -- " + out},
        {"reorder (pages 1 and 2 swapped)", [&] { return reorder_pages(source, order); },
         "qpdf " + in + " --pages . 2,1,3-z -- " + out},
    };
    int failures = 0;
    for (const auto& operation : operations) {
        std::vector<double> times;
        Bytes result;
        for (int i = 0; i < runs; ++i) {
            const auto start = Clock::now();
            result = operation.run();
            times.push_back(seconds_since(start));
        }
        const Shape written = shape(result);
        const double peer = peer_seconds(operation.peer, runs);
        const auto peer_size = peer < 0 ? 0 : fs::file_size(work / "peer.pdf");
        std::printf(
            "%-31s %7.3f s, %10zu bytes (%+6.1f%%), %6zu packed, %6zu plain, %zu pages | qpdf %7.3f s, %10ju bytes\n",
            operation.name, median(times), result.size(),
            100.0 * (static_cast<double>(result.size()) / static_cast<double>(source.size()) - 1.0), written.packed,
            written.plain, written.pages, peer, static_cast<std::uintmax_t>(peer_size));
        if (peer < 0) ++failures;
    }

    std::printf("\n%-68s %8s %9s %9s %9s %8s\n", "cost as the pages grow", "CPU s", "peak MiB", "qpdf CPU", "qpdf MiB",
                "qpdf/us");
    const std::string twice = (work / "twice.pdf").string();
    if (std::system(("qpdf --empty --pages " + in + " " + in + " -- " + shell_quoted(twice)).c_str()) != 0) {
        std::fprintf(stderr, "qpdf couldn't make %s\n", twice.c_str());
        ++failures;
    } else {
        // What the rows above left open stays out of the memory figures.
        loading::forget_all(library::pdfium());
        const Bytes doubled = tavobench::read_file(twice);
        const std::string name = fs::path(file).filename().string();
        const std::string shared = (work / "shared.pdf").string(), shared_twice = (work / "shared-twice.pdf").string();
        tavobench::write_file(shared, sharing_resources(source));
        tavobench::write_file(shared_twice, sharing_resources(doubled));
        delete_cost_rows(name, file, source, out, runs);
        delete_cost_rows(name + " twice", twice, doubled, out, runs);
        delete_cost_rows(name + ", one resource dictionary", shared, tavobench::read_file(shared), out, runs);
        delete_cost_rows(name + " twice, one resource dictionary", shared_twice, tavobench::read_file(shared_twice),
                         out, runs);
    }
    fs::remove_all(work);
    return failures == 0 ? 0 : 1;
}
