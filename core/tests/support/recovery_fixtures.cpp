/*
 * Generates damaged PDFs as text, each starting with the same intact catalog, page tree and page
 * (objects 1 to 3) and adding one kind of damage from object 4 on or in the cross-reference. Four
 * of them end in a trailer with a useless startxref; the garbage table instead gets a correct
 * offset, so that a reader does reach its entries.
 */
#include "support/recovery_fixtures.hpp"

namespace tavotest {

namespace {

const char* const kPage = "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                          "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
                          "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>\nendobj\n";

// A trailer whose startxref points nowhere, so recovery scans the file.
std::string lost_trailer(long long size) {
    return "trailer\n<< /Root 1 0 R /Size " + std::to_string(size) + " >>\nstartxref\n999\n%%EOF\n";
}

HeavyRecovery make(std::string name, const std::string& text) {
    return {std::move(name), std::vector<std::uint8_t>(text.begin(), text.end())};
}

}  // namespace

std::vector<HeavyRecovery> heavy_recovery_pdfs() {
    std::vector<HeavyRecovery> out;

    // Each header opens a string that runs to the end of the file, through 2 MiB of
    // comment lines.
    std::string headers = kPage;
    for (int i = 0; i < 20000; ++i) headers += std::to_string(i + 4) + " 0 obj\n<< /A [ (x\n";
    const std::string comment = "% " + std::string(60, '-') + "\n";
    // Each comment line is 63 bytes, so the loop stops after 33289 lines, at 2097207 bytes.
    for (std::size_t size = 0; size < (std::size_t{2} << 20); size += comment.size()) headers += comment;
    out.push_back(make("broken obj headers", headers + lost_trailer(20004)));

    std::string xref = kPage;
    const auto xref_at = xref.size();
    const int entries = 200000;
    xref += "xref\n0 " + std::to_string(entries) + "\n";
    for (int i = 0; i < entries; ++i) xref += "garbage garbage!!\r\n";
    xref += "trailer\n<< /Root 1 0 R /Size " + std::to_string(entries) + " >>\nstartxref\n" +
            std::to_string(xref_at) + "\n%%EOF\n";
    out.push_back(make("a huge cross-reference of garbage", xref));

    const int depth = 100000;
    out.push_back(make("deeply nested arrays", kPage + ("4 0 obj\n" + std::string(depth, '[') +
                                                       std::string(depth, ']') + "\nendobj\n") +
                                                    lost_trailer(5)));

    std::string huge = kPage;
    // The objects run from 2147483647 down to 2147478648. The first 1353 /Next references land on
    // objects in that range, and the remaining 3647 name numbers that no object here has.
    for (long long i = 0; i < 5000; ++i)
        huge += std::to_string(2147483647 - i) + " 0 obj\n<< /Next " + std::to_string(2147480000 - i) +
                " 0 R >>\nendobj\n";
    out.push_back(make("huge object numbers", huge + lost_trailer(2147483647)));

    std::string streams = kPage;
    // The false length exceeds the whole file, which is about 350 KB, so it leads past the end
    // from whichever stream a reader starts.
    for (int i = 0; i < 1000; ++i)
        streams += std::to_string(i + 4) + " 0 obj\n<< /Length 999999 >>\nstream\n" + std::string(300, 'x') +
                   "\nendobj\n";
    out.push_back(make("streams without endstream", streams + lost_trailer(1004)));
    return out;
}

}  // namespace tavotest
