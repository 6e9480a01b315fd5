/*
 * Checks how the PDFium library is found, bound and shared between threads, and that a page
 * renders and junk is refused through it. The rendering and junk tests take the process-wide
 * access first and open their document with it, while the binding and search tests work on
 * temporary directories named after the process id. The gate tests each build a gate of their own,
 * hold it on the main thread while others queue, and read the order of entry from atomics. The
 * tests need libpdfium.so beside the test program, since they copy it from there and expect it
 * among the search results.
 */
#include "library.hpp"
#include "loading.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "support/pdf_fixtures.hpp"

using namespace tavocore;

namespace {

// Resolves the link to the running program, so the result doesn't depend on the working directory.
std::string self_dir() { return std::filesystem::canonical("/proc/self/exe").parent_path(); }

TEST(Library, RendersAPageWithTheRealPdfium) {
    auto bytes = tavotest::make_pdf({{200, 100, "0 0 0 rg 50 25 100 50 re f"}});
    // Declared before the document, page and bitmap, so it is destroyed after them and they are
    // released while access is still held.
    auto access = library::pdfium();
    auto doc = loading::open_own(access, bytes);
    auto page = library::load_page(*access, doc.get(), 0);
    ASSERT_TRUE(page);
    library::Bitmap bitmap(access->FPDFBitmap_Create(200, 100, 1), {&*access});
    ASSERT_TRUE(bitmap);
    // Rendering adds only what the page draws, so the white expected in the corner comes from this
    // fill.
    access->FPDFBitmap_FillRect(bitmap.get(), 0, 0, 200, 100, 0xFFFFFFFF);
    access->FPDF_RenderPageBitmap(bitmap.get(), page.get(), 0, 0, 200, 100, 0, 0);
    const auto* px = static_cast<const std::uint8_t*>(access->FPDFBitmap_GetBuffer(bitmap.get()));
    int stride = access->FPDFBitmap_GetStride(bitmap.get());
    // The square's centre is dark, a corner of the page stays white.
    const std::uint8_t* centre = px + 50 * stride + 100 * 4;
    // The rectangle spans x 50 to 150 and y 25 to 75, so row 50, column 100 lies well inside it.
    // The sum of three colour bytes leaves a little room above pure black.
    EXPECT_LT(centre[0] + centre[1] + centre[2], 30);
    EXPECT_EQ(px[0], 255);
}

TEST(Library, AnUnreadableDocumentIsAPdfError) {
    std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'd', 'f'};
    auto access = library::pdfium();
    try {
        loading::open_own(access, junk);
        FAIL() << "loaded junk";
    } catch (const CoreError& e) {
        // Catching the error by hand lets both its kind and its exact text be checked; another
        // exception type would escape and fail the test.
        EXPECT_EQ(e.kind(), ErrorKind::Pdf);
        EXPECT_EQ(e.display(), "PDF error: file not in PDF format or corrupted");
    }
}

TEST(Library, AFailedBindingIsRememberedWithTheLoaderText) {
    auto dir = std::filesystem::temp_directory_path() / ("tavo-bind-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto missing = (dir / "libpdfium.so").string();
    // The only candidate doesn't exist yet, so the first get has to fail, and its text must carry
    // both the path and the loader's reason.
    library::Binding binding({missing});
    std::string error;
    EXPECT_EQ(binding.get(&error), nullptr);
    EXPECT_NE(error.find(missing), std::string::npos) << error;
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;

    // Even once the file exists, the outcome stays the remembered one.
    std::filesystem::copy_file(self_dir() + "/libpdfium.so", missing);
    std::string again;
    // A real library now sits at that path, so a second try could succeed: null, the same text and
    // a count of one together show that none was made.
    EXPECT_EQ(binding.get(&again), nullptr);
    EXPECT_EQ(again, error);
    EXPECT_EQ(binding.attempts(), 1);
    std::filesystem::remove_all(dir);
}

TEST(Library, CandidatesFollowTheSearchOrder) {
    auto exe = self_dir();
    // The same directory given for both engine and program yields one entry, and a directory
    // without the library yields none. The bare name comes last, leaving the search to the system
    // loader.
    auto found = library::candidate_paths("/env/libpdfium.so", exe, exe, "/nonexistent-dev");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], "/env/libpdfium.so");
    EXPECT_EQ(found[1], exe + "/libpdfium.so");
    EXPECT_EQ(found[2], "libpdfium.so");
    auto bare = library::candidate_paths(nullptr, "/nonexistent-engine", "/nonexistent-exe", "");
    EXPECT_EQ(bare, std::vector<std::string>{"libpdfium.so"});

    // An installed application: the program in bin, its own libraries in lib/tavopdf.
    const auto root = std::filesystem::temp_directory_path() / ("tavo-installed-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "bin");
    std::filesystem::create_directories(root / "lib" / "tavopdf");
    // An empty file is enough, because candidates are listed here and not loaded.
    std::ofstream(root / "lib" / "tavopdf" / "libpdfium.so") << "";
    const std::string bin = (root / "bin").string();
    EXPECT_EQ(library::candidate_paths(nullptr, bin, bin, "/nonexistent-dev"),
              (std::vector<std::string>{bin + "/../lib/tavopdf/libpdfium.so", "libpdfium.so"}));
    // A program elsewhere that loaded the engine's shared library: PDFium beside that
    // library comes first.
    const std::string own = (root / "lib" / "tavopdf").string();
    EXPECT_EQ(library::candidate_paths(nullptr, own, "/usr/bin", "/nonexistent-dev"),
              (std::vector<std::string>{own + "/libpdfium.so", "libpdfium.so"}));
    // One file reached by two paths is tried once, at its first place in the order.
    std::filesystem::create_symlink("../lib/tavopdf/libpdfium.so", root / "bin" / "libpdfium.so");
    // The link's target is relative to bin, so bin/libpdfium.so and
    // bin/../lib/tavopdf/libpdfium.so are now one file, and the later path is dropped.
    EXPECT_EQ(library::candidate_paths(nullptr, bin, bin, "/nonexistent-dev"),
              (std::vector<std::string>{bin + "/libpdfium.so", "libpdfium.so"}));
    std::filesystem::remove_all(root);
}

TEST(Library, GateLetsOneThreadReenterWhileOthersWait) {
    library::Gate gate;
    std::atomic<int> depth{0};
    std::atomic<bool> second_entered{false};
    std::atomic<int> depth_seen_by_second{-1};

    gate.enter();
    ++depth;
    std::thread second([&] {
        gate.enter();
        depth_seen_by_second = depth.load();
        second_entered = true;
        gate.leave();
    });
    // Re-entering twice on the owning thread must not block.
    gate.enter();
    ++depth;
    gate.enter();
    ++depth;
    // Gives the second thread time to reach the gate. If it is slow to start, the check below
    // still passes, so the sleep can't cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(second_entered);
    gate.leave();
    --depth;
    gate.leave();
    --depth;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(second_entered) << "entered while the first thread still held the gate";
    // Lowered before the last leave, while the gate is still held: the second thread reads depth
    // as soon as it enters and must find 0.
    --depth;
    gate.leave();
    second.join();
    EXPECT_TRUE(second_entered);
    EXPECT_EQ(depth_seen_by_second, 0);
}

TEST(Library, GateServesAWaitingThreadBeforeTheOneThatJustLeft) {
    // A reader that leaves and enters again in a loop must not keep a waiting
    // thread out: the window's thread would wait for the whole reading.
    library::Gate gate;
    std::atomic<bool> asked{false};
    std::atomic<int> entries{0};
    std::atomic<int> entries_before_second{-1};
    gate.enter();
    std::thread second([&] {
        asked = true;
        gate.enter();
        entries_before_second = entries.load();
        gate.leave();
    });
    while (!asked) std::this_thread::yield();
    // The flag is set just before the thread asks for the gate, so this pause lets it actually
    // start waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The first leave should hand the gate over, making the enter after it wait until the second
    // thread is done. That thread then reads 0 entries; a gate that let the loop straight back in
    // could give it up to 20.
    for (int i = 0; i < 20; ++i) {
        gate.leave();
        gate.enter();
        ++entries;
    }
    gate.leave();
    second.join();
    EXPECT_EQ(entries_before_second, 0);
}

TEST(Library, BackgroundWorkWaitsWhileAnyoneElseWaits) {
    library::Gate gate;
    std::atomic<int> turns{0};
    std::atomic<int> background_turn{-1}, foreground_turn{-1};
    std::atomic<bool> background_asked{false}, foreground_asked{false};
    gate.enter();
    std::thread background([&] {
        background_asked = true;
        gate.enter(true);
        // Taken while the gate is held, so the turn numbers record the order of entry.
        background_turn = turns++;
        gate.leave();
    });
    while (!background_asked) std::this_thread::yield();
    // Lets the background thread queue first, so that serving by arrival alone would give it turn
    // 0 and fail the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Asks after the background work, and goes first all the same.
    std::thread foreground([&] {
        foreground_asked = true;
        gate.enter();
        foreground_turn = turns++;
        gate.leave();
    });
    while (!foreground_asked) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Both threads are waiting by now, so this one leave makes the gate choose between them.
    gate.leave();
    background.join();
    foreground.join();
    EXPECT_EQ(foreground_turn, 0);
    EXPECT_EQ(background_turn, 1);
}

TEST(Library, ProcessAccessIsReentrantOnOneThread) {
    auto outer = library::pdfium();
    auto inner = library::pdfium();
    EXPECT_EQ(&*outer, &*inner);
    std::atomic<bool> done{false};
    std::thread other([&] {
        const char* error = nullptr;
        // The C entry point has to wait on the same gate as the access objects. A successful enter
        // is paired with the leave below.
        auto* api = tavocore_pdfium_enter(&error);
        ASSERT_NE(api, nullptr);
        done = true;
        tavocore_pdfium_leave();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done);
    { auto moved = std::move(inner); }
    // The block above moved inner into a local that ended with it, giving up one of two holds;
    // outer still keeps the other thread waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done);
    { auto moved = std::move(outer); }
    // Returns only once the other thread got in, which needs outer's hold to have ended with the
    // block above.
    other.join();
    EXPECT_TRUE(done);
}

}  // namespace
