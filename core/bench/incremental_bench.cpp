// Saves one small change to a document twice: as an incremental update
// (incremental::save) and as a whole rewrite (incremental::write), and prints the
// times and output sizes of both; then adds one note through the engine's C entry
// point, end to end (argument decoding, loading, the update, the result buffer), with
// the time (wall and CPU) and the memory it takes beyond the argument buffer, checks
// its result with `qpdf --check`, and times `mutool clean` and `qpdf` rewriting the
// same file whole.
// With --note-only it makes the one addAnnotation call and stops, so that the
// process's peak memory (e.g. GNU time's) is that call's; given OUT.pdf it writes
// the call's document there too (to compare the bytes of two builds).
//   incremental_bench [FILE.pdf | PAGES] [RUNS] [--note-only [OUT.pdf]]
// Without a file it generates PAGES pages (2,000) of about 10 kB of text each.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fstream>
#include <iterator>
#include <ctime>
#include <filesystem>

#include "bench_support.hpp"
#include "incremental.hpp"
#include "security.hpp"
#include "tavocore/interface_entries.h"

using namespace tavocore;
using Clock = std::chrono::steady_clock;
using tavobench::command_cpu_seconds;
using tavobench::cpu_seconds;
using tavobench::engine_buffer;

namespace {

// Pages of about 10 kB of uncompressed text drawing each.
Bytes generate(int pages) {
    QPDF pdf;
    pdf.emptyPDF();
    auto font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    QPDFPageDocumentHelper helper(pdf);
    std::mt19937 random(1);
    for (int p = 0; p < pages; ++p) {
        std::string content = "BT /F1 9 Tf 40 780 Td 11 TL\n";
        while (content.size() < 10000) {
            content += "(";
            for (int i = 0; i < 60; ++i) content += static_cast<char>('a' + random() % 26);
            content += ") '\n";
        }
        content += "ET\n";
        auto page = QPDFObjectHandle::parse(&pdf,
            "<< /Type /Page /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + font.unparse() + " >> >> >>");
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
        helper.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    }
    return tavobench::written(pdf, [](QPDFWriter& writer) { writer.setCompressStreams(false); });
}

// The small change: one page turned.
void edit(incremental::Document& doc) {
    auto pages = doc.pdf().getAllPages();
    auto page = pages.at(pages.size() / 2);
    page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
    doc.touch(page);
}

// A memory figure of /proc/self/status in bytes: VmHWM (the peak since the last
// reset) or VmRSS (now).
std::size_t status_bytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stoul(line.substr(field.size() + 1)) * 1024;
    return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void put_u32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}


struct NoteTiming {
    double seconds = 0;
    double cpu = 0;  // seconds, median
    Bytes output;
    std::size_t extra_memory = 0;  // peak beyond the argument buffer, bytes
    long long growth = 0;          // bytes the output has beyond the input (negative when rewritten smaller)
};

// addAnnotation with a note on the middle page, through the C entry point.
NoteTiming add_note(const Bytes& source, std::uint32_t page, int runs) {
    Bytes pdf;
    put_u32(pdf, static_cast<std::uint32_t>(source.size()));
    pdf.insert(pdf.end(), source.begin(), source.end());
    Bytes note;
    put_u32(note, page);
    put_u32(note, 2);  // note
    put_u32(note, 0x42c80000);  // x 100
    put_u32(note, 0x42c80000);  // y 100
    note.insert(note.end(), {0, 0, 0, 4, 'b', 'e', 'n', 'c'});
    for (int i = 0; i < 3; ++i) put_u32(note, 0x3f800000);
    put_u32(note, 0x3f800000);
    note.insert(note.end(), {0, 0, 0, 1, 'b'});
    std::vector<double> times, cpu;
    NoteTiming out;
    for (int i = 0; i < runs; ++i) {
        TavoByteBuffer pdf_buffer = engine_buffer(pdf);
        TavoByteBuffer note_buffer = engine_buffer(note);
        reset_peak();
        const std::size_t before = status_bytes("VmRSS");
        TavoCallStatus status{};
        auto start = Clock::now();
        const double cpu_start = cpu_seconds();
        TavoByteBuffer result = tavocore_fn_func_add_annotation(pdf_buffer, note_buffer, &status);
        cpu.push_back(cpu_seconds() - cpu_start);
        auto end = Clock::now();
        const std::size_t peak = status_bytes("VmHWM");
        if (status.code != 0) {
            std::fprintf(stderr, "addAnnotation failed: %.*s\n", static_cast<int>(status.errorBuf.len),
                         reinterpret_cast<const char*>(status.errorBuf.data) + (status.code == 1 ? 8 : 0));
            std::exit(1);
        }
        times.push_back(std::chrono::duration<double>(end - start).count());
        out.extra_memory = std::max(out.extra_memory, peak > before ? peak - before : 0);
        // The result: the AddedAnnotation record, whose first field is the document.
        const std::uint8_t* d = result.data;
        const std::size_t length = std::size_t{d[0]} << 24 | std::size_t{d[1]} << 16 | std::size_t{d[2]} << 8 | d[3];
        out.growth = static_cast<long long>(length) - static_cast<long long>(source.size());
        out.output.assign(d + 4, d + 4 + length);
        ffi_tavocore_buffer_free(result, &status);
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    out.seconds = times[times.size() / 2];
    out.cpu = cpu[cpu.size() / 2];
    return out;
}

struct Timing {
    double load_edit_save = 0;  // seconds, median
    double save = 0;
    std::size_t size = 0;
};

Timing measure(const Bytes& source, int runs, const std::function<Bytes(incremental::Document&)>& save) {
    std::vector<double> whole, saving;
    Bytes out;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        auto doc = security::load_plain(source);
        edit(doc);
        auto before_save = Clock::now();
        out = save(doc);
        auto end = Clock::now();
        whole.push_back(std::chrono::duration<double>(end - start).count());
        saving.push_back(std::chrono::duration<double>(end - before_save).count());
    }
    std::sort(whole.begin(), whole.end());
    std::sort(saving.begin(), saving.end());
    return {whole[whole.size() / 2], saving[saving.size() / 2], out.size()};
}

}  // namespace

int main(int argc, char** argv) {
    std::string what = argc > 1 ? argv[1] : "2000";
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    Bytes source;
    if (what.find_first_not_of("0123456789") == std::string::npos) {
        source = generate(std::atoi(what.c_str()));
        what = "generated, " + what + " pages";
    } else {
        std::ifstream in(what, std::ios::binary);
        source.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (source.empty()) {
            std::fprintf(stderr, "can't read %s\n", what.c_str());
            return 2;
        }
    }
    std::uint32_t pages = 0;
    if (argc > 3 && std::string(argv[3]) == "--note-only") {
        // Counted by qpdf, not in this process.
        FILE* count = popen(("qpdf --show-npages " + tavobench::shell_quoted(what)).c_str(), "r");
        if (!count || std::fscanf(count, "%u", &pages) != 1) return 2;
        pclose(count);
        auto note = add_note(source, pages / 2, 1);
        std::printf("addAnnotation (note, page %u): %.4f s, CPU %.4f s, memory beyond the argument %.1f MB (%.2fx the file)\n",
                    pages / 2 + 1, note.seconds, note.cpu, note.extra_memory / 1e6,
                    static_cast<double>(note.extra_memory) / static_cast<double>(source.size()));
        if (argc > 4)
            std::ofstream(argv[4], std::ios::binary)
                .write(reinterpret_cast<const char*>(note.output.data()), static_cast<std::streamsize>(note.output.size()));
        return 0;
    }
    {
        auto doc = security::load_plain(source);
        pages = static_cast<std::uint32_t>(doc.pdf().getAllPages().size());
    }
    std::printf("document: %s, %u pages, %zu bytes\n", what.c_str(), pages, source.size());

    auto note = add_note(source, pages / 2, runs);
    std::printf("addAnnotation (note, page %u): %.4f s, CPU %.4f s, memory beyond the argument %.1f MB (%.2fx the file), "
                "output %+lld bytes\n",
                pages / 2 + 1, note.seconds, note.cpu, note.extra_memory / 1e6,
                static_cast<double>(note.extra_memory) / static_cast<double>(source.size()), note.growth);
    {
        namespace fs = std::filesystem;
        const fs::path work = fs::temp_directory_path() / ("tavo-incremental-bench-" + std::to_string(::getpid()));
        fs::create_directories(work);
        const std::string in = (work / "in.pdf").string(), out = (work / "out.pdf").string();
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(source.data()),
                                                   static_cast<std::streamsize>(source.size()));
        std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(note.output.data()),
                                                    static_cast<std::streamsize>(note.output.size()));
        const bool valid = std::system(("qpdf --check " + out + " > /dev/null 2>&1").c_str()) == 0;
        std::printf("addAnnotation's result: qpdf --check %s\n", valid ? "passes" : "FAILS");
        const std::string rewritten = (work / "peer.pdf").string();
        std::printf("peers, whole rewrite of the same file: mutool clean CPU %.4f s, qpdf CPU %.4f s\n",
                    command_cpu_seconds("mutool clean " + in + " " + rewritten),
                    command_cpu_seconds("qpdf " + in + " " + rewritten));
        fs::remove_all(work);
    }

    Bytes update;
    auto incremental_timing = measure(source, runs, [&](incremental::Document& doc) {
        if (!doc.wants_update()) std::fprintf(stderr, "warning: the document is below the update threshold\n");
        return update = incremental::save(doc);
    });
    auto rewrite_timing = measure(source, runs, [](incremental::Document& doc) { return incremental::write(doc.pdf()); });

    bool prefix = update.size() >= source.size() && std::equal(source.begin(), source.end(), update.begin());
    std::printf("incremental update: save %.4f s, load+edit+save %.4f s, output %zu bytes (input %+lld), input unchanged: %s\n",
                incremental_timing.save, incremental_timing.load_edit_save, incremental_timing.size,
                static_cast<long long>(update.size()) - static_cast<long long>(source.size()), prefix ? "yes" : "NO");
    std::printf("whole rewrite:      save %.4f s, load+edit+save %.4f s, output %zu bytes\n", rewrite_timing.save,
                rewrite_timing.load_edit_save, rewrite_timing.size);
    std::printf("save speed-up %.0fx, end-to-end speed-up %.0fx\n", rewrite_timing.save / incremental_timing.save,
                rewrite_timing.load_edit_save / incremental_timing.load_edit_save);
    return prefix ? 0 : 1;
}
