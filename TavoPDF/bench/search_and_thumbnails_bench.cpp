// Search and Find Next across a generated document of many pages, and scrolling its
// thumbnail list with every row's picture rendered. Run on demand:
// tavopdf_search_and_thumbnails_bench [pages] (default 1000).
// Given a file and a word instead, times a submitted search of the word in the file:
// until its first match is shown, until every page is read, the longest the event
// loop waited meanwhile, and the whole reading on the calling thread (as search did
// before it streamed); beside it, pdftotext reading the file's text in the same run.
// tavopdf_search_and_thumbnails_bench file.pdf word
#include "display/TavoPDFView.hpp"
#include "session/DocumentViewModel.hpp"
#include "session/PDFFileDocument.hpp"
#include "shell/DocumentView.hpp"
#include "window/PageSidebar.hpp"
#include "window/SearchModel.hpp"
#include "window/SearchSidebar.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QScrollBar>
#include <QTest>
#include "session/EditHistory.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace {

// Forty lines of text a page; "needle" once on every seventh line.
QByteArray generate(int pages) {
    QPDF q;
    q.emptyPDF();
    // One indirect object that every page refers to, so the font is stored once however many pages
    // there are.
    auto font = q.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    QPDFPageDocumentHelper helper(q);
    for (int i = 0; i < pages; ++i) {
        std::string content;
        for (int line = 0; line < 40; ++line)
            content += "BT /F1 10 Tf 72 " + std::to_string(740 - line * 16) + " Td (Line " + std::to_string(line + 1) +
                       (line % 7 == 3 ? " holds the needle among the hay" : " of plain words without it") +
                       ", page " + std::to_string(i + 1) + ".) Tj ET\n";
        auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
        auto resources = QPDFObjectHandle::parse("<< /Font << >> >>");
        resources.getKey("/Font").replaceKey("/F1", font);
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", q.newStream(content));
        helper.addPage(QPDFPageObjectHelper(q.makeIndirectObject(page)), false);
    }
    QPDFWriter writer(q);
    writer.setOutputMemory();
    writer.setCompressStreams(true);
    writer.write();
    // The caller owns the buffer getBuffer returns. The byte array copies from it before it is
    // freed.
    std::unique_ptr<Buffer> buffer(writer.getBuffer());
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
}

// Reads the timer without restarting it, so successive readings add up: in searchFile, both the
// first match and the end of the search count from the submission.
double ms(QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e6; }

int searchFile(const QString& path, const QString& word) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "couldn't read %s\n", qPrintable(path));
        return 1;
    }
    auto document = PDFFileDocument::read(file.readAll());
    // The model is handed plain pointers to the document and this history. Both are declared
    // before it, so they are destroyed after it.
    EditHistory undo;
    DocumentViewModel model;
    model.attach(document.get(), &undo, path);
    TavoPDFView view;
    view.resize(800, 900);
    view.show();
    view.setDocument(document->pdf());
    DocumentView::wirePageView(view, model);
    SearchModel& search = model.feature<SearchModel>();
    SearchSidebar results(&model);
    results.setFixedSize(190, 900);
    // Shown, as the page view is, so that the work of displaying results falls into the same event
    // loop whose waits are measured.
    results.show();

    // The event loop's longest wait: a timer due every 5 ms that notes its gaps.
    QElapsedTimer loop;
    double longestGap = 0;
    QTimer ticks;
    ticks.setInterval(5);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        // Only the delay beyond the 5 ms interval counts: ticks 12 ms apart give 7. A tick that
        // comes early gives a negative number, which the maximum drops.
        longestGap = std::max(longestGap, ms(loop) - 5);
        loop.restart();
    });

    QElapsedTimer timer;
    // Set before the clock starts, so only the submission and what follows it are timed.
    search.setSearchText(word);
    timer.start();
    // Started before submitSearch, so a call that blocks shows up as a gap too: 40 ms inside it
    // make the first tick late and count as about 35.
    loop.start();
    ticks.start();
    search.submitSearch();
    // How long the call itself held this thread, before the event loop gets to run.
    const double submitted = ms(timer);
    // Waits in the event loop itself (a wait between polls would count as a stall).
    auto runUntil = [](const std::function<bool()>& done) {
        // The condition is looked at about once a millisecond, so the times read after a wait can
        // be late by about that much. A condition that already holds skips the loop altogether.
        QEventLoop wait;
        QTimer poll;
        poll.setInterval(1);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (done()) wait.quit();
        });
        poll.start();
        if (!done()) wait.exec();
    };
    // A selection in the page view is the sign that a match is shown. The second condition ends
    // the wait for a word with no match, and the first figure then comes close to the time for
    // every page.
    runUntil([&] { return !view.currentSelection().isEmpty() || !search.isSearching(); });
    const double firstShown = ms(timer);
    runUntil([&] { return !search.isSearching(); });
    const double done = ms(timer);
    // Stopped here so that the longest wait covers the submitted search alone.
    ticks.stop();
    const size_t hits = search.searchResults().front().hits.size();

    // The same reading on the calling thread, from a fresh document (no page text kept).
    auto fresh = PDFFileDocument::read(document->data());
    DocumentViewModel other;
    other.attach(fresh.get(), &undo, path);
    timer.restart();
    // Runs to its end before returning, so the time needs no event loop. Its hit count is printed
    // beside the time, to compare with the streamed search.
    const SearchMatches synchronous = other.feature<SearchModel>().matches(word);
    const double whole = ms(timer);

    timer.restart();
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), {path, QStringLiteral("/tmp/bench-search.txt")});
    // The time includes starting the process. If it can't start, takes over two minutes or exits
    // with an error, the table shows "n/a" instead of a time.
    const bool peerRan = pdftotext.waitForFinished(120000) && pdftotext.exitCode() == 0;
    const double peer = ms(timer);

    std::printf("| document | pages | word | hits | first match shown (ms) | every page read (ms) | longest event-loop "
                "wait (ms) | search() returned (ms) | read on the calling thread (ms) | pdftotext, whole text (ms) |\n");
    std::printf("|---|---:|---|---:|---:|---:|---:|---:|---:|---:|\n");
    std::printf("| %s | %d | %s | %zu%s | %.0f | %.0f | %.0f | %.1f | %.0f (%zu hits) | %s |\n",
                qPrintable(path.section(QLatin1Char('/'), -1)), document->pdf()->pageCount(), qPrintable(word), hits,
                search.searchResults().front().more ? "+" : "", firstShown, done, longestGap, submitted, whole,
                synchronous.hits.size(), peerRan ? qPrintable(QString::number(peer, 'f', 0)) : "n/a");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Two arguments choose the file and word mode; a single one is taken as a page count.
    if (argc > 2) return searchFile(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    const int pages = argc > 1 ? std::atoi(argv[1]) : 1000;
    auto document = PDFFileDocument::read(generate(pages));
    EditHistory undo;
    DocumentViewModel model;
    // The document comes from memory, and the path is only what attach is given for it.
    model.attach(document.get(), &undo, QStringLiteral("/tmp/Bench.pdf"));
    TavoPDFView view;
    view.resize(800, 900);
    view.setDocument(document->pdf());
    DocumentView::wirePageView(view, model);

    QElapsedTimer timer;
    model.feature<SearchModel>().setSearchText(QStringLiteral("needle"));
    timer.start();
    model.feature<SearchModel>().search();
    (void)QTest::qWaitFor([&] { return !model.feature<SearchModel>().isSearching(); }, 120000);
    const double first = ms(timer);
    const size_t listed = model.feature<SearchModel>().searchResults().front().hits.size();
    const bool more = model.feature<SearchModel>().searchResults().front().more;
    // A different string from the first query, with a capital and a trailing space. In the
    // generated text a space follows each needle. The model is the same one, so whatever it kept
    // from the first search is there for this one.
    model.feature<SearchModel>().setSearchText(QStringLiteral("Needle "));
    timer.restart();
    model.feature<SearchModel>().search();
    (void)QTest::qWaitFor([&] { return !model.feature<SearchModel>().isSearching(); }, 120000);
    const double again = ms(timer);
    timer.restart();
    const int steps = 1000;
    // The steps run back to back without returning to the event loop, and the printed figure is
    // their average.
    for (int i = 0; i < steps; ++i) model.feature<SearchModel>().findNext();
    const double stepping = ms(timer);
    timer.restart();
    // No generated line holds this text, so no page can end the search early. Here setting the
    // text is timed along with the search.
    model.feature<SearchModel>().setSearchText(QStringLiteral("absent word"));
    model.feature<SearchModel>().findNext();
    const double miss = ms(timer);
    timer.restart();
    // The same absent query in the other direction, now that the search before it has been through
    // the pages.
    model.feature<SearchModel>().findPrevious();
    const double missAgain = ms(timer);
    std::printf("%d pages: search %.1f ms (page texts read as far as needed), again %.1f ms; %zu hits listed, more: %s\n",
                pages, first, again, listed, more ? "yes" : "no");
    std::printf("Find Next: %.3f ms a step over %d steps; a query found nowhere: %.1f ms the first time (every page "
                "text read), %.1f ms again\n",
                stepping / steps, steps, miss, missAgain);

    PageSidebar list(&model);
    list.resize(190, 900);
    list.show();
    // Lets the events of showing the list run before its scroll bar is read.
    QTest::qWait(50);
    timer.restart();
    QScrollBar* bar = list.verticalScrollBar();
    int frames = 0;
    // Moves on by one visible height at a time: with a height of 900 and a maximum of 2000 it
    // stops at 0, 900 and 1800. A list that fits on one screen has a maximum of 0 and still gets
    // one round.
    for (int at = 0; at <= bar->maximum(); at += list.viewport()->height()) {
        bar->setValue(at);
        list.viewport()->repaint();
        QTest::qWaitFor([&] { return list.thumbnails().idle(); }, 10000);
        // The repaint before the wait paints the rows now in view at once. This one paints them
        // again when the thumbnails are idle, so drawing the finished pictures is part of the
        // time.
        list.viewport()->repaint();
        ++frames;
    }
    const double scrolled = ms(timer);
    std::printf("Thumbnails: %d screens scrolled with every picture rendered in %.0f ms (%.1f ms a screen), %d renders\n",
                frames, scrolled, scrolled / std::max(1, frames), list.thumbnails().renders());
    return 0;
}
