#pragma once
// Saving object-model documents: an incremental update appended to the original bytes
// for large or signed documents, else a whole rewrite without unreferenced objects.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <memory>
#include <set>

#include "lib/types.hpp"

namespace tavocore::incremental {

// A document loaded through the object model, with the bytes it came from and the
// objects changed since. Objects created after loading count as changed by
// themselves; an existing object changed in place must be touched.
class Document {
public:
    Document(std::unique_ptr<QPDF> pdf, ByteSpan source);

    QPDF& pdf() { return *pdf_; }
    ByteSpan source() const { return source_; }
    // Marks an indirect object (the one holding the change) as changed.
    void touch(QPDFObjectHandle indirect);
    const std::set<QPDFObjGen>& touched() const { return touched_; }
    // Object numbers above this were created after loading.
    int loaded_max_object() const { return loaded_max_object_; }

private:
    std::unique_ptr<QPDF> pdf_;
    ByteSpan source_;
    std::set<QPDFObjGen> touched_;
    int loaded_max_object_ = 0;
};

// Saves the edited document against its source bytes.
Bytes save(Document& doc);
// Writes the document whole; objects nothing refers to are left out.
Bytes write(QPDF& pdf);

}  // namespace tavocore::incremental
