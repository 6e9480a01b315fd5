#include "app_fixtures.hpp"

#include "annotate/AnnotationEngine.hpp"
#include "compose/ComposeEngine.hpp"
#include "forms/FormEngine.hpp"
#include "library/StampEngine.hpp"
#include "marking/MarkingEngine.hpp"
#include "tools/ToolsEngine.hpp"

#include "session/EditRunner.hpp"
#include "window/BookmarksModel.hpp"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>

#include <memory>
#include <string>

namespace fixtures {

namespace {

// The memory output must be chosen before write(), and the buffer can be fetched only afterwards.
// With static IDs off, QPDF generates the file identifier as usual instead of using its fixed test
// value.
QByteArray written(QPDFWriter& writer) {
    writer.setOutputMemory();
    writer.setStaticID(false);
    writer.write();
    std::unique_ptr<Buffer> buffer(writer.getBuffer());
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
}

// Throws QPDFExc when the password is wrong or the bytes cannot be read. QPDF fetches objects from
// the buffer when they are needed, so `pdf` must outlive the returned object.
std::unique_ptr<QPDF> load(const QByteArray& pdf, const QString& password) {
    auto q = std::make_unique<QPDF>();
    q->setSuppressWarnings(true);
    const std::string pw = password.toStdString();
    q->processMemoryFile("pdf", pdf.constData(), size_t(pdf.size()), pw.c_str());
    return q;
}

bool isPasswordError(const QPDFExc& e) { return e.getErrorCode() == qpdf_e_password; }

PDFPermissions permissionsOf(QPDF& q) {
    // Filled by position, so this order has to follow the order of the members of PDFPermissions.
    return {q.allowPrintLowRes(), q.allowPrintHighRes(), q.allowModifyOther(), q.allowExtractAll(),
            q.allowModifyAnnotation(), q.allowModifyForm(), q.allowModifyAssembly()};
}

QByteArray protectWith(QPDF& q, const QString& open, const QString& owner, const PDFPermissions& p) {
    QPDFWriter writer(q);
    const std::string user = open.toStdString();
    // An empty owner password falls back to the open password, so the one password then matches
    // both roles.
    const std::string own = (owner.isEmpty() ? open : owner).toStdString();
    // Revision 6 means AES-256. The first `true` allows access for accessibility and the last one
    // encrypts the metadata. High quality printing wins over `print`: with print set and
    // printHighQuality not set the file allows low resolution, and with neither set it allows
    // none.
    writer.setR6EncryptionParameters(user.c_str(), own.c_str(), true, p.copy, p.assemble, p.annotate,
                                     p.fillForms, p.modify,
                                     p.printHighQuality ? qpdf_r3p_full : p.print ? qpdf_r3p_low : qpdf_r3p_none,
                                     true);
    return written(writer);
}

QByteArray plainBytes(QPDF& q) {
    QPDFWriter writer(q);
    // QPDFWriter keeps the encryption of its input by default; turning that off makes the result
    // open without a password.
    writer.setPreserveEncryption(false);
    return written(writer);
}

// Unlike plainBytes(), this leaves the writer's default in place, so an input that was encrypted
// stays encrypted.
QByteArray pageDocument(std::unique_ptr<QPDF>& q) {
    QPDFWriter writer(*q);
    return written(writer);
}

}  // namespace

// Pages of the given sizes, rotations and content streams, sharing one Helvetica /F1.
QByteArray makePdfWithContent(const std::vector<std::pair<PageSpec, std::string>>& pages) {
    QPDF q;
    q.emptyPDF();
    // An indirect object, so the pages refer to one font instead of each holding a copy.
    auto font = q.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    QPDFPageDocumentHelper helper(q);
    for (const auto& [spec, content] : pages) {
        auto page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(
                                         0, 0, spec.size.width(), spec.size.height())));
        // An upright page gets no /Rotate at all, which readers take as 0.
        if (spec.rotation) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(spec.rotation));
        auto resources = QPDFObjectHandle::newDictionary();
        auto fonts = QPDFObjectHandle::newDictionary();
        fonts.replaceKey("/F1", font);
        resources.replaceKey("/Font", fonts);
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", q.newStream(content));
        helper.addPage(QPDFPageObjectHelper(q.makeIndirectObject(page)), false);
    }
    QPDFWriter writer(q);
    return written(writer);
}

// The text stands in 24 point with its baseline at (72, 700), so a page lower than that does not
// show it. It goes into a PDF string without escaping, so parentheses and backslashes count as
// syntax. A spec without text gives an empty content stream.
QByteArray makePdf(const std::vector<PageSpec>& pages) {
    std::vector<std::pair<PageSpec, std::string>> all;
    for (const PageSpec& spec : pages)
        all.push_back({spec, spec.text.isEmpty() ? std::string()
                                                 : "BT /F1 24 Tf 72 700 Td (" + spec.text.toStdString() + ") Tj ET"});
    return makePdfWithContent(all);
}

// Builds the page tree by hand, as the helper's addPage() would not make the inner node. The tree
// is root [inner [first, second], third], which exercises attributes that pages inherit from a
// parent and boxes in unusual forms.
QByteArray makeNestedPageTree() {
    QPDF q;
    q.emptyPDF();
    auto pages = q.getRoot().getKey("/Pages");
    auto inner = q.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Pages /MediaBox [0 0 400 500] /Rotate 90 /Kids [] /Count 0 >>"));
    auto page = [&](const char* dict, QPDFObjectHandle parent) {
        auto p = q.makeIndirectObject(QPDFObjectHandle::parse(dict));
        p.replaceKey("/Parent", parent);
        p.replaceKey("/Contents", q.newStream("0 0 0 rg 100 100 50 50 re f"));
        return p;
    };
    // Has no box or rotation of its own, so it takes 400 by 500 and 90 degrees from the inner
    // node.
    auto first = page("<< /Type /Page >>", inner);
    // The crop box names its corners in reverse and means [50 60 350 460]. Its own -90 overrides
    // the inherited 90.
    auto second = page("<< /Type /Page /CropBox [350 460 50 60] /Rotate -90 >>", inner);
    // Hangs directly on the root, so nothing comes from the inner node. The crop box reaches
    // outside the media box; their overlap is [10 20 110 220], that is 100 by 200.
    auto third = page("<< /Type /Page /MediaBox [10 20 210 320] /CropBox [0 0 110 220] >>", pages);
    inner.replaceKey("/Parent", pages);
    inner.replaceKey("/Kids", QPDFObjectHandle::newArray({first, second}));
    inner.replaceKey("/Count", QPDFObjectHandle::newInteger(2));
    pages.replaceKey("/Kids", QPDFObjectHandle::newArray({inner, third}));
    // /Count tells the pages below a node, not its direct kids: the root has two kids but three
    // pages.
    pages.replaceKey("/Count", QPDFObjectHandle::newInteger(3));
    QPDFWriter writer(q);
    return written(writer);
}

// Each field is merged with its widget in one indirect object, so the page's /Annots and the
// form's /Fields point to the same dictionary. The 40 by 40 appearance boxes equal the size of the
// rectangles, so the squares are drawn unscaled.
QByteArray makeFilledForm() {
    QPDF q;
    q.emptyPDF();
    // Each widget's appearance is a black square, so drawing it shows at once.
    auto square = [&] {
        auto stream = q.newStream("0 0 0 rg 0 0 40 40 re f");
        stream.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 40 40] >>"));
        return stream;
    };
    auto empty = q.newStream("");
    empty.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 40 40] >>"));
    auto text = q.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Filled) /Rect [100 600 140 640] /F 4 >>"));
    text.replaceKey("/AP", QPDFObjectHandle::parse("<< >>"));
    text.getKey("/AP").replaceKey("/N", square());
    auto box = q.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /V /Yes /AS /Yes /Rect [100 400 140 440] /F 4 >>"));
    // A check box has one appearance for each state, and /AS picks /Yes here. Switching to /Off
    // draws the empty stream, so the black square disappears.
    auto states = QPDFObjectHandle::parse("<< >>");
    states.replaceKey("/Yes", square());
    states.replaceKey("/Off", empty);
    box.replaceKey("/AP", QPDFObjectHandle::parse("<< >>"));
    box.getKey("/AP").replaceKey("/N", states);
    auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] /Resources << >> >>");
    page.replaceKey("/Contents", q.newStream(""));
    page.replaceKey("/Annots", QPDFObjectHandle::newArray({text, box}));
    QPDFPageDocumentHelper(q).addPage(QPDFPageObjectHelper(q.makeIndirectObject(page)), false);
    auto form = QPDFObjectHandle::parse("<< >>");
    form.replaceKey("/Fields", QPDFObjectHandle::newArray({text, box}));
    q.getRoot().replaceKey("/AcroForm", q.makeIndirectObject(form));
    QPDFWriter writer(q);
    return written(writer);
}

// Wraps the existing top fields in new parent fields, working from the innermost name outwards.
// With parents {a, b}, the first pass puts the fields under b and the second puts b under a, so a
// field `name` becomes a.b.name. An empty list changes nothing. The document must already have an
// /AcroForm with /Fields.
QByteArray nestedFields(const QByteArray& pdf, const QStringList& parents) {
    auto q = load(pdf, {});
    auto form = q->getRoot().getKey("/AcroForm");
    auto kids = form.getKey("/Fields");
    for (qsizetype i = parents.size() - 1; i >= 0; --i) {
        auto parent = q->makeIndirectObject(QPDFObjectHandle::newDictionary());
        parent.replaceKey("/T", QPDFObjectHandle::newUnicodeString(parents[i].toStdString()));
        parent.replaceKey("/Kids", kids);
        // Both directions of the link are needed: /Kids leads down the tree, and a field's full
        // name is put together by following /Parent up.
        for (auto kid : kids.aitems()) kid.replaceKey("/Parent", parent);
        kids = QPDFObjectHandle::newArray({parent});
    }
    form.replaceKey("/Fields", kids);
    return pageDocument(q);
}

// Pages are numbered from 1 in their text, so the page at index 0 reads "Page 1". A count of 0
// gives a document without pages.
QByteArray makePdf(int pageCount) {
    std::vector<PageSpec> pages;
    for (int i = 0; i < pageCount; ++i) pages.push_back({{612, 792}, 0, QStringLiteral("Page %1").arg(i + 1)});
    return makePdf(pages);
}

QByteArray makeTextPdf(const std::vector<QStringList>& linesPerPage) {
    std::vector<std::pair<PageSpec, std::string>> all;
    for (const QStringList& lines : linesPerPage) {
        std::string content;
        for (int i = 0; i < lines.size(); ++i)
            content += "BT /F1 10 Tf 36 " + std::to_string(760 - 12 * i) + " Td (" + lines[i].toStdString() + ") Tj ET\n";
        all.push_back({PageSpec{}, content});
    }
    return makePdfWithContent(all);
}

QByteArray makeInkedPdf(const QStringList& wordsPerPage) {
    std::vector<std::pair<PageSpec, std::string>> all;
    // The grey block covers x 72 to 372 and y 480 to 680, just under the text baseline at 700. The
    // fill goes back to black before the text, which would otherwise be grey too.
    for (const QString& words : wordsPerPage)
        all.push_back({PageSpec{}, "0.6 g 72 480 300 200 re f 0 g BT /F1 36 Tf 72 700 Td (" + words.toStdString() +
                                       ") Tj ET\n"});
    return makePdfWithContent(all);
}

// An existing file is overwritten. The path comes back even if the file could not be opened, so a
// caller that depends on the file has to check it. The file is closed on return, so its bytes are
// flushed by then.
QString writtenFile(const QString& folder, const QString& name, const QByteArray& bytes) {
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
    return path;
}

// Each label gets a range of its own, with a prefix and no numbering style, so the prefix is the
// whole label. Labels {i, ii} give /Nums [0 (i) 1 (ii)] in essence. Pages after the last label
// belong to the last range and repeat its text.
QByteArray withPageLabels(const QByteArray& pdf, const QStringList& labels) {
    auto q = load(pdf, QString());
    auto nums = QPDFObjectHandle::newArray();
    for (int i = 0; i < labels.size(); ++i) {
        nums.appendItem(QPDFObjectHandle::newInteger(i));
        auto label = QPDFObjectHandle::newDictionary();
        label.replaceKey("/P", QPDFObjectHandle::newUnicodeString(labels[i].toStdString()));
        nums.appendItem(label);
    }
    auto tree = QPDFObjectHandle::newDictionary();
    tree.replaceKey("/Nums", nums);
    q->getRoot().replaceKey("/PageLabels", tree);
    QPDFWriter writer(*q);
    return written(writer);
}

// Flattens title and level into one string for easy comparison: "Intro" at level 1 becomes
// "Intro1".
QStringList outlineShape(const std::vector<OutlineItem>& items) {
    QStringList out;
    for (const OutlineItem& item : items) out << item.title + QString::number(item.level);
    return out;
}

QByteArray encrypt(const QByteArray& pdf, const QString& open, const QString& owner,
                   const PDFPermissions& permissions) {
    auto q = load(pdf, QString());
    return protectWith(*q, open, owner, permissions);
}

// A wrong password or unreadable bytes do not throw here; the result then keeps its default
// values. After a successful load the fields tell what this password grants, so opening one file
// with the user and then the owner password shows the difference.
Opened openWith(const QByteArray& pdf, const QString& password) {
    Opened opened;
    try {
        auto q = load(pdf, password);
        opened.ok = true;
        opened.owner = q->ownerPasswordMatched();
        opened.encrypted = q->isEncrypted();
        opened.permissions = permissionsOf(*q);
        opened.pages = int(QPDFPageDocumentHelper(*q).getAllPages().size());
    } catch (const std::exception&) {
    }
    return opened;
}

// The member initialisers copy the global tables at the moment this is created, so it must be
// created before anything is replaced.
struct FakeEngine::Saved {
    CoreBridge::Engine shared = CoreBridge::engine();
    CoreBridge::AnnotationEngine annotations = CoreBridge::annotationEngine();
    CoreBridge::ComposeEngine compose = CoreBridge::composeEngine();
    CoreBridge::FormEngine forms = CoreBridge::formEngine();
    CoreBridge::MarkingEngine marking = CoreBridge::markingEngine();
    CoreBridge::StampEngine stamps = CoreBridge::stampEngine();
    CoreBridge::ToolsEngine tools = CoreBridge::toolsEngine();
};

namespace {
// The fakes alive, oldest first. A test that replaces one session by the next makes
// the new fake before the old one ends.
std::vector<FakeEngine*>& liveFakes() {
    static std::vector<FakeEngine*> fakes;
    return fakes;
}
}  // namespace

// saved_ is filled before the body runs and therefore holds the tables as they were. The body
// replaces entries of the shared engine only; the other tables are saved so that changes a test
// makes to them are undone as well. The functions that count calls hold `this`, so they may run
// only while this fake is alive.
FakeEngine::FakeEngine() : saved_(std::make_unique<Saved>()) {
    liveFakes().push_back(this);
    CoreBridge::Engine& e = CoreBridge::engine();
    e.securityInfo = [this](const QByteArray& pdf) {
        ++calls;
        CoreBridge::SecurityInfo info;
        try {
            auto q = load(pdf, QString());
            info.encrypted = q->isEncrypted();
            info.method = info.encrypted ? QStringLiteral("AES-256") : QString();
        } catch (const QPDFExc& ex) {
            if (!isPasswordError(ex)) throw EngineFailure();
            info.encrypted = true;
            info.needsPassword = true;
            info.method = QStringLiteral("AES-256");
        }
        return info;
    };
    e.unlock = [this](const QByteArray& pdf, const QString& password) {
        ++calls;
        // Declared outside the try block because the result is built from it after the errors have
        // been translated.
        std::unique_ptr<QPDF> q;
        try {
            q = load(pdf, password);
        } catch (const QPDFExc& ex) {
            if (isPasswordError(ex)) throw CoreBridgeError::wrongPassword();
            throw EngineFailure();
        }
        return CoreBridge::Unlocked{plainBytes(*q), q->ownerPasswordMatched(), permissionsOf(*q)};
    };
    e.protect = [this](const QByteArray& pdf, const QString& open, const QString& owner, const PDFPermissions& p) {
        ++calls;
        auto q = load(pdf, QString());
        return protectWith(*q, open, owner, p);
    };
    // The original must be opened with its password to get at its encryption settings. The edited
    // bytes then receive the same settings, so the passwords of the original open them too.
    e.protectLike = [this](const QByteArray& pdf, const QByteArray& original, const QString& password) {
        ++calls;
        auto source = load(original, password);
        auto q = load(pdf, QString());
        QPDFWriter writer(*q);
        writer.copyEncryptionParameters(*source);
        return written(writer);
    };
    e.documentId = [](const QByteArray& pdf) -> std::optional<QString> {
        try {
            auto q = load(pdf, QString());
            auto id = q->getTrailer().getKey("/ID");
            if (!id.isArray() || id.getArrayNItems() < 1) return std::nullopt;
            // The identifier is raw bytes and may contain zeros, so it is copied with its length.
            // Bytes 01 AB come out as "01ab".
            const std::string first = id.getArrayItem(0).getStringValue();
            return QString::fromLatin1(QByteArray(first.data(), qsizetype(first.size())).toHex());
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    e.blankDocument = [](float w, float h) { return makePdf({{QSizeF(w, h), 0, QString()}}); };
    e.rotatePages = [this](const QByteArray& pdf, const std::vector<uint32_t>& pages, bool clockwise) {
        ++calls;
        auto q = load(pdf, QString());
        auto all = QPDFPageDocumentHelper(*q).getAllPages();
        for (uint32_t i : pages) {
            if (i >= all.size()) throw EngineFailure();
            // The turn is added to the page's current rotation: a page at 90 goes to 180 clockwise
            // and to 0 the other way. A page listed twice is turned twice.
            all[i].rotatePage(clockwise ? 90 : -90, true);
        }
        return pageDocument(q);
    };
    e.deletePages = [this](const QByteArray& pdf, const std::vector<uint32_t>& pages) {
        ++calls;
        auto q = load(pdf, QString());
        QPDFPageDocumentHelper helper(*q);
        auto all = helper.getAllPages();
        // All indices are checked before the first removal. They refer to the list taken
        // beforehand, so they keep their meaning while pages disappear: removing {0, 2} from four
        // pages leaves the old 1 and 3.
        for (uint32_t i : pages) {
            if (i >= all.size()) throw EngineFailure();
        }
        for (uint32_t i : pages) helper.removePage(all[i]);
        return pageDocument(q);
    };
    e.insertBlankPage = [this](const QByteArray& pdf, uint32_t at, float w, float h) {
        ++calls;
        auto q = load(pdf, QString());
        QPDFPageDocumentHelper helper(*q);
        auto all = helper.getAllPages();
        if (at > all.size()) throw EngineFailure();
        auto page = QPDFObjectHandle::parse("<< /Type /Page /Resources << >> >>");
        page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, w, h)));
        page.replaceKey("/Contents", q->newStream(std::string()));
        QPDFPageObjectHelper added(q->makeIndirectObject(page));
        // An index equal to the page count means after the last page; there is no page to insert
        // before, so it is appended.
        if (at == all.size()) helper.addPage(added, false);
        else helper.addPageAt(added, true, all[at]);
        return pageDocument(q);
    };
    e.reorderPages = [this](const QByteArray& pdf, const std::vector<uint32_t>& order) {
        ++calls;
        auto q = load(pdf, QString());
        QPDFPageDocumentHelper helper(*q);
        auto all = helper.getAllPages();
        // The handles in `all` stay valid after removal, so the pages can be added again in the
        // new order. With {2, 0, 1} the old third page comes first. A page missing from `order` is
        // dropped, and an index out of range throws from at().
        for (auto& page : all) helper.removePage(page);
        for (uint32_t i : order) helper.addPage(all.at(i), false);
        return pageDocument(q);
    };
    e.insertPagesFrom = [this](const QByteArray& pdf, const QByteArray& other, uint32_t at) {
        ++calls;
        auto q = load(pdf, QString());
        std::unique_ptr<QPDF> source;
        try {
            source = load(other, QString());
        } catch (const std::exception&) {
            throw EngineFailure();
        }
        QPDFPageDocumentHelper helper(*q);
        auto all = helper.getAllPages();
        if (at > all.size()) throw EngineFailure();
        auto incoming = QPDFPageDocumentHelper(*source).getAllPages();
        // Going backwards while inserting at the same index keeps the source order. Adding A, B at
        // 1 in [x, y] gives [x, B, y] and then [x, A, B, y]. At the end, B is appended first and A
        // then goes before it, which is why the page list is fetched anew each time.
        for (auto it = incoming.rbegin(); it != incoming.rend(); ++it) {
            auto copy = q->copyForeignObject(it->getObjectHandle());
            auto now = helper.getAllPages();
            if (at == now.size()) helper.addPage(QPDFPageObjectHelper(copy), false);
            else helper.addPageAt(QPDFPageObjectHelper(copy), true, now[at]);
        }
        return pageDocument(q);
    };
    e.extractPages = [this](const QByteArray& pdf, const std::vector<uint32_t>& pages) {
        ++calls;
        auto q = load(pdf, QString());
        auto all = QPDFPageDocumentHelper(*q).getAllPages();
        QPDF out;
        out.emptyPDF();
        QPDFPageDocumentHelper helper(out);
        // The pages belong to another QPDF, and addPage() copies such pages into `out`. They come
        // in the order of `pages`, not of the document.
        for (uint32_t i : pages) helper.addPage(all.at(i), false);
        QPDFWriter writer(out);
        return written(writer);
    };
}

// Fakes normally end newest first, and the newest simply restores what it saved. If A ends before
// a newer B, A's saved tables pass to B. B had replaced the same entries as A, so nothing of A is
// still called, and the real tables return when B ends.
FakeEngine::~FakeEngine() {
    auto& fakes = liveFakes();
    const auto at = std::find(fakes.begin(), fakes.end(), this);
    const bool newest = at + 1 == fakes.end();
    if (!newest) {
        // A newer fake still runs: it inherits the tables this one saved, so the
        // real ones come back when it ends instead of this one's fakes.
        (*(at + 1))->saved_ = std::move(saved_);
        fakes.erase(at);
        return;
    }
    fakes.erase(at);
    CoreBridge::engine() = saved_->shared;
    CoreBridge::annotationEngine() = saved_->annotations;
    CoreBridge::composeEngine() = saved_->compose;
    CoreBridge::formEngine() = saved_->forms;
    CoreBridge::markingEngine() = saved_->marking;
    CoreBridge::stampEngine() = saved_->stamps;
    CoreBridge::toolsEngine() = saved_->tools;
}

// The callbacks are set before attach(), so what attaching reports is recorded too. They hold
// `this`, so the session must stay where it was made. `answer` is read when the prompt comes, so a
// test can set it after construction. Without `attach`, the model has no document until the test
// attaches one.
Session::Session(const QByteArray& bytes, const QString& filePath, bool attach) {
    document = PDFFileDocument::read(bytes);
    model.presentError = [this](const QString& message) { errors << message; };
    model.askForOwnerPassword = [this](const QString& reason) {
        prompts << reason;
        return answer;
    };
    model.openNewDocument = [this](const QByteArray& bytes) { opened << bytes; };
    model.passwords = store;
    if (attach) model.attach(document.get(), &undo, filePath);
}

QStringList pageTexts(const PDFFileDocument& document) {
    QStringList texts;
    for (int i = 0; i < document.pdf()->pageCount(); ++i) texts << DisplayDocument::plainText(document.pdf()->pageText(i));
    return texts;
}

// A step that does nothing when undone or redone, for tests that look at the names and order on an
// undo stack.
std::shared_ptr<EditStep> namedStep(const QString& name) {
    struct Named : EditStep {
        using EditStep::EditStep;
        void undo() override {}
        void redo() override {}
    };
    return std::make_shared<Named>(name);
}

// A modal dialog's exec() blocks its caller but keeps the event loop running, so this timer still
// fires and can reach the dialog. `answer` is called about every 10 ms while a modal is open,
// possibly several times for the same one. Polling stops when the returned timer is destroyed, so
// the caller must hold on to it.
std::unique_ptr<QTimer> answerModals(std::function<void(QWidget* modal)> answer) {
    auto poll = std::make_unique<QTimer>();
    poll->setInterval(10);
    QObject::connect(poll.get(), &QTimer::timeout, [answer = std::move(answer)] {
        if (QWidget* modal = QApplication::activeModalWidget()) answer(modal);
    });
    poll->start();
    return poll;
}

// Runs the event loop until no EditRunner is busy, whichever session it serves. Returns false if
// that takes longer than the timeout; the pending events are processed either way.
bool landEdits(int timeoutMs) {
    const bool landed = QTest::qWaitFor([] { return !EditRunner::anyBusy(); }, timeoutMs);
    // What landing posted (a deferred move, a repaint) runs too.
    QCoreApplication::processEvents();
    return landed;
}

// The edits must land first, since the outline is to be read from the changed document. Each wait
// has the full timeout, so the call can take about twice timeoutMs.
bool landEditsAndBookmarks(BookmarksModel& bookmarks, int timeoutMs) {
    if (!landEdits(timeoutMs)) return false;
    return QTest::qWaitFor(
        [&bookmarks] {
            // Asked for before the check, so that a read started by the asking is waited for as
            // well.
            bookmarks.outline();
            return !bookmarks.outlineReading();
        },
        timeoutMs);
}

}  // namespace fixtures
