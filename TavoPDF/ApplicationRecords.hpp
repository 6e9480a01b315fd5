#pragma once
// Application-side values exchanged with the engine through the core bridge.

struct PDFPermissions {
    bool print = false;
    bool printHighQuality = false;
    bool modify = false;
    bool copy = false;
    bool annotate = false;
    bool fillForms = false;
    bool assemble = false;

    static PDFPermissions all() { return {true, true, true, true, true, true, true}; }
    bool operator==(const PDFPermissions&) const = default;
};
