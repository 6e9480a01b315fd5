/*
 * Carries Qt values to the TavoCore engine and back through a table of replaceable functions.
 * realEngine fills that table with lambdas that convert the arguments, make the call and convert
 * the answer; the functions at the end check page indices and then go through engine(). engine()
 * returns one shared table, unless the calling thread has a TableCopies::Use alive, in which case
 * it gets that thread's copy. For background work, take() runs on the main thread first and the
 * Use is then created on the worker. Failures travel as exceptions until describe turns them into
 * a sentence.
 */
#include "session/CoreBridge.hpp"

#include "session/CoreBridgeWire.hpp"

#include <algorithm>
#include <mutex>
#include <new>
#include <stdexcept>

#include <pwd.h>
#include <unistd.h>

QString CoreBridgeError::description() const {
    switch (kind_) {
    case Kind::InvalidPageIndex: return QStringLiteral("Page index %1 isn't valid.").arg(index_);
    case Kind::WrongPassword: return QStringLiteral("That password doesn't open this document.");
    }
    return {};
}

namespace CoreBridge {

namespace {

using wire::toBytes;
using wire::toData;
using wire::toText;

PDFPermissions fromCore(const TavoCore::DocumentPermissions& p) {
    // The values are matched by position, so their order must follow the fields of PDFPermissions.
    // All are bools, and the compiler would not notice two that were swapped.
    return {p.print, p.printHighQuality, p.modify, p.copy, p.annotate, p.fillForms, p.assemble};
}

TavoCore::DocumentPermissions toCore(const PDFPermissions& p) {
    TavoCore::DocumentPermissions c;
    c.print = p.print;
    c.printHighQuality = p.printHighQuality;
    c.modify = p.modify;
    c.copy = p.copy;
    c.annotate = p.annotate;
    c.fillForms = p.fillForms;
    c.assemble = p.assemble;
    return c;
}

}  // namespace

Engine realEngine() {
    Engine e;
    e.securityInfo = [](const QByteArray& pdf) {
        const TavoCore::SecurityInfo info = TavoCore::securityInfo(toData(pdf));
        return SecurityInfo{info.encrypted, info.needsPassword, QString::fromStdString(info.method)};
    };
    e.unlock = [](const QByteArray& pdf, const QString& password) {
        try {
            const TavoCore::Unlocked unlocked = TavoCore::unlock(toData(pdf), toText(password));
            return Unlocked{toBytes(unlocked.pdf), unlocked.owner, fromCore(unlocked.permissions)};
        } catch (const TavoCore::CoreError& e) {
            // Only the wrong password changes its type here; the bare throw below passes any other
            // engine error on as it was.
            if (e.kind == TavoCore::CoreError::Kind::WrongPassword) throw CoreBridgeError::wrongPassword();
            throw;
        }
    };
    e.protect = [](const QByteArray& pdf, const QString& open, const QString& owner, const PDFPermissions& p) {
        return toBytes(TavoCore::protect(toData(pdf), toText(open), toText(owner), toCore(p)));
    };
    e.protectLike = [](const QByteArray& pdf, const QByteArray& original, const QString& password) {
        return toBytes(TavoCore::protectLike(toData(pdf), toData(original), toText(password)));
    };
    e.documentId = [](const QByteArray& pdf) -> std::optional<QString> {
        const auto id = TavoCore::documentId(toData(pdf));
        // A document without an id gives an empty optional, which callers can tell apart from an
        // id that is an empty string.
        if (!id) return std::nullopt;
        return QString::fromStdString(*id);
    };
    e.blankDocument = [](float width, float height) { return toBytes(TavoCore::blankDocument(width, height)); };
    e.rotatePages = [](const QByteArray& pdf, const std::vector<uint32_t>& pages, bool clockwise) {
        return toBytes(TavoCore::rotatePages(toData(pdf), pages, clockwise));
    };
    e.deletePages = [](const QByteArray& pdf, const std::vector<uint32_t>& pages) {
        return toBytes(TavoCore::deletePages(toData(pdf), pages));
    };
    e.insertBlankPage = [](const QByteArray& pdf, uint32_t at, float width, float height) {
        return toBytes(TavoCore::insertBlankPage(toData(pdf), at, width, height));
    };
    e.insertPagesFrom = [](const QByteArray& pdf, const QByteArray& other, uint32_t at) {
        return toBytes(TavoCore::insertPagesFrom(toData(pdf), toData(other), at));
    };
    e.reorderPages = [](const QByteArray& pdf, const std::vector<uint32_t>& order) {
        return toBytes(TavoCore::reorderPages(toData(pdf), order));
    };
    e.extractPages = [](const QByteArray& pdf, const std::vector<uint32_t>& pages) {
        return toBytes(TavoCore::extractPages(toData(pdf), pages));
    };
    e.splitEvery = [](const QByteArray& pdf, uint32_t pagesPerPart) {
        auto lifted = TavoCore::splitEvery(toData(pdf), pagesPerPart);
        QList<QByteArray> parts;
        parts.reserve(qsizetype(lifted.size()));
        // Each part let go of once copied: the next copy takes its room.
        for (TavoCore::Data& part : lifted) {
            parts.append(toBytes(part));
            // The empty temporary takes over the part's bytes and drops them at the end of this
            // statement, before the next part is copied.
            TavoCore::Data().swap(part);
        }
        return parts;
    };
    e.pageTexts = [](const QByteArray& pdf, const std::vector<uint32_t>& pages) {
        QStringList texts;
        for (const std::string& text : TavoCore::pageTexts(toData(pdf), pages)) texts.append(QString::fromStdString(text));
        return texts;
    };
    e.outline = [](const QByteArray& pdf) {
        std::vector<OutlineItem> items;
        for (const TavoCore::OutlineEntry& entry : TavoCore::outline(toData(pdf))) {
            OutlineItem item;
            item.source = QString::fromStdString(entry.id);
            item.title = QString::fromStdString(entry.title);
            item.level = entry.level;
            // Page and top are set only when the engine has them, so a bookmark without a target
            // is not mistaken for one that points to page 0.
            if (entry.pageIndex) item.page = *entry.pageIndex;
            if (entry.top) item.top = *entry.top;
            item.open = entry.open;
            items.push_back(item);
        }
        return items;
    };
    e.setOutline = [](const QByteArray& pdf, const std::vector<OutlineItem>& items) {
        std::vector<TavoCore::OutlineEntry> entries;
        for (const OutlineItem& item : items) {
            TavoCore::OutlineEntry entry;
            entry.id = toText(item.source);
            entry.title = toText(item.title);
            // The range is checked here too, so a caller that uses the table directly cannot send
            // a level or page that would wrap when narrowed.
            entry.level = coreIndex(item.level);
            if (item.page) entry.pageIndex = coreIndex(*item.page);
            // Narrowing to float can change the value slightly: 700.1 has no exact float, so an
            // outline read back may not equal the one that was sent.
            if (item.top) entry.top = float(*item.top);
            entry.open = item.open;
            entries.push_back(entry);
        }
        return toBytes(TavoCore::setOutline(toData(pdf), entries));
    };
    e.pagePng = [](const QByteArray& pdf, uint32_t page, float dpi) {
        return toBytes(TavoCore::exportPageImage(toData(pdf), page, dpi, TavoCore::ExportFormat::Png{}));
    };
    e.composePages = [](const std::vector<ComposeFile>& sources, const std::vector<std::vector<ComposedPiece>>& sheets,
                        const QSizeF& size) {
        // Rectangles cross as origin and size, not as two corners, and are narrowed to float
        // without being normalized.
        auto rect = [](const QRectF& r) {
            return TavoCore::Rect{float(r.x()), float(r.y()), float(r.width()), float(r.height())};
        };
        std::vector<TavoCore::ComposeSource> files;
        for (const ComposeFile& source : sources)
            files.push_back({source.path.toStdString(), source.pageIndex, wire::toCore(source.crop)});
        std::vector<TavoCore::ComposedPage> pages;
        for (const auto& sheet : sheets) {
            TavoCore::ComposedPage page;
            // The slot is an index into the sources, so the files above must be passed in the
            // order the pieces count them.
            for (const ComposedPiece& piece : sheet)
                page.pieces.push_back({coreIndex(piece.slot), rect(piece.crop), rect(piece.target), float(piece.angle)});
            pages.push_back(std::move(page));
        }
        return toBytes(TavoCore::composePages(files, pages, float(size.width()), float(size.height())));
    };
    return e;
}

// Returns a reference, so assigning to an entry changes the table for later callers that use the
// same one.
Engine& engine() {
    static Engine current = realEngine();
    // The static initialiser enrols the table once, on the first call. The lambda can name current
    // without capturing it because current is static, and it has to capture nothing to convert to
    // the plain function pointer Make.
    static const bool enrolled = TableCopies::enrol(&current, [] { return std::shared_ptr<void>(std::make_shared<Engine>(current)); });
    (void)enrolled;
    // A table missing from the thread's copies is built from realEngine and not from current,
    // which the main thread may be changing at that moment.
    if (void* copy = TableCopies::copyOf(&current, [] { return std::shared_ptr<void>(std::make_shared<Engine>(realEngine())); }))
        return *static_cast<Engine*>(copy);
    return current;
}

namespace {

// Being a local static, the mutex is created on first use and so exists even if a table is
// enrolled while other globals are still being initialised.
std::mutex& enrolledMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<const void*, TableCopies::Make>& enrolledTables() {
    static std::map<const void*, TableCopies::Make> tables;
    return tables;
}

// Null means that this thread works on the shared tables; TableCopies::Use is what sets and
// restores it.
thread_local std::shared_ptr<TableCopies> copiesInUse;

}  // namespace

// Enrolling the same address again keeps the first copy function. The result is constant and
// exists so that the call can initialise a static.
bool TableCopies::enrol(const void* table, Make copy) {
    std::lock_guard lock(enrolledMutex());
    enrolledTables().emplace(table, copy);
    return true;
}

std::shared_ptr<TableCopies> TableCopies::take() {
    auto copies = std::make_shared<TableCopies>();
    // The lock covers the list of tables but not their entries, which is why the copying belongs
    // on the thread that changes them. The copy functions run under this lock, so they must not
    // enrol a table themselves.
    std::lock_guard lock(enrolledMutex());
    for (const auto& [table, copy] : enrolledTables()) copies->tables_.emplace(table, copy());
    return copies;
}

void* TableCopies::copyOf(const void* table, Make fresh) {
    // Without copies the caller falls back to its shared table.
    if (!copiesInUse) return nullptr;
    // Looking up an unknown table inserts an empty pointer, which the next line fills; later calls
    // then return that same copy. No lock guards this map, so one set of copies must not serve two
    // threads at once.
    std::shared_ptr<void>& copy = copiesInUse->tables_[table];
    if (!copy) copy = fresh();
    return copy.get();
}

// The copies in use so far are moved into previous_ before the new ones are installed, so uses can
// be nested.
TableCopies::Use::Use(std::shared_ptr<TableCopies> copies) : previous_(std::move(copiesInUse)) {
    copiesInUse = std::move(copies);
}

// The destructor restores the variable of the thread it runs on, so a Use must end on the thread
// that created it, and nested ones in reverse order.
TableCopies::Use::~Use() { copiesInUse = std::move(previous_); }

namespace {

// A phrase ended by a full stop, unless it ends a sentence already.
QString stopped(QString text) {
    // Trimming comes first so that trailing space cannot hide an existing stop: "Done! " stays
    // "Done!", while "No pages " becomes "No pages.".
    text = text.trimmed();
    if (text.isEmpty()) return text;
    const QChar last = text.back();
    if (last != u'.' && last != u'!' && last != u'?' && last != u'\u2026') text += u'.';
    return text;
}

// An engine or system phrase as a sentence: without the engine's name of the part
// that failed ("qpdf: "), which tells the user nothing, its first letter raised and
// a full stop at the end.
QString sentence(QString text) {
    // For example, "qpdf: damaged table" becomes "Damaged table.". The prefixes are tried in the
    // listed order, each at most once, and one is removed only if text follows it.
    text = stopped(std::move(text));
    for (const char* part : {"qpdf: ", "object model: ", "zlib: "})
        if (text.startsWith(QLatin1String(part)) && text.size() > qsizetype(qstrlen(part)))
            text.remove(0, qsizetype(qstrlen(part)));
    if (!text.isEmpty() && !text.startsWith(QLatin1String("PDFium"))) text[0] = text[0].toUpper();
    return text;
}

const QString kUnexpected = QStringLiteral("TavoPDF ran into an unexpected problem.");
const QString kNoMemory = QStringLiteral("There isn't enough memory to finish this.");

// The engine's message without the prefix of its kind ("invalid input: ").
QString engineMessage(const TavoCore::CoreError& error, std::string_view prefix) {
    // The view only moves its start within the error's message, and fromUtf8 copies the text out.
    // A message without the expected prefix is kept whole.
    std::string_view message = error.message;
    if (message.starts_with(prefix)) message.remove_prefix(prefix.size());
    return QString::fromUtf8(message.data(), qsizetype(message.size()));
}

QString coreErrorText(const TavoCore::CoreError& error) {
    using Kind = TavoCore::CoreError::Kind;
    switch (error.kind) {
    case Kind::Library:
        // This phrase continues a sentence after a colon, so it gets a full stop from stopped but
        // no raised first letter.
        return QStringLiteral("The PDF library couldn't be loaded: ") +
               stopped(engineMessage(error, "PDFium library error: "));
    case Kind::Pdf: return sentence(engineMessage(error, "PDF error: "));
    case Kind::InvalidInput: return sentence(engineMessage(error, "invalid input: "));
    case Kind::LayoutFailed: return sentence(engineMessage(error, "layout failed: "));
    case Kind::WrongPassword: return CoreBridgeError::wrongPassword().description();
    }
    // Reached only by a kind that the switch does not list.
    return kUnexpected;
}

QString bindingErrorText(const TavoCore::BindingError& error) {
    using Kind = TavoCore::BindingError::Kind;
    switch (error.kind) {
    case Kind::enginePanic: {
        const QString text = QString::fromStdString(error.panicText).trimmed();
        // A panic arrives as text and not as a typed exception, so running out of memory has to be
        // recognised by the exception's name.
        if (text == QLatin1String("std::bad_alloc")) return kNoMemory;
        // A bare type name or the frame's placeholder says nothing to the user.
        if (text.isEmpty() || text.contains(QLatin1String("::")) || text == QLatin1String("Unknown panic!"))
            return kUnexpected;
        // The full stop of kUnexpected is cut off to make room for the reason: "index out of
        // range" gives "TavoPDF ran into an unexpected problem: index out of range.".
        return kUnexpected.chopped(1) + QStringLiteral(": ") + stopped(text);
    }
    case Kind::valueTooLarge: return QStringLiteral("TavoPDF can't work on a file of 2 GB or more.");
    default: return QStringLiteral("TavoPDF couldn't read the engine's answer.");
    }
}

}  // namespace

// Rethrows the stored exception so that the catch clauses can sort it by type. The first matching
// clause wins, so the specific types must stay above std::exception, from which bad_alloc and
// logic_error derive.
QString describe(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const CoreBridgeError& e) {
        // The call is to description because what() returns the same fixed text for both kinds.
        return e.description();
    } catch (const TavoCore::CoreError& e) {
        return coreErrorText(e);
    } catch (const TavoCore::BindingError& e) {
        return bindingErrorText(e);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    } catch (const std::logic_error&) {
        // The library's own texts ("vector::_M_range_check") are no reason to give.
        return kUnexpected;
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        // Texts that look like C++ names, such as "bad_function_call", are replaced by the general
        // sentence; the rest are taken as readable reasons.
        if (text.isEmpty() || text.contains(QLatin1String("::")) || text.startsWith(QLatin1String("bad ")) ||
            text.startsWith(QLatin1String("bad_")))
            return kUnexpected;
        return sentence(text);
    } catch (...) {
    }
    // Reached with a null pointer, where nothing is thrown, and with a thrown object that is not a
    // std::exception.
    return QStringLiteral("An unknown error occurred.");
}

// Finds the kind by rethrowing, as describe does. A null pointer or any other exception gives
// false, and nothing escapes.
bool isLayoutFailure(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const TavoCore::CoreError& e) {
        return e.kind == TavoCore::CoreError::Kind::LayoutFailed;
    } catch (...) {
    }
    return false;
}

uint32_t coreIndex(qint64 index) {
    // The check is made in 64 bits, before narrowing; otherwise 4294967296 would become page 0 and
    // -1 the highest index.
    if (index < 0 || index > qint64(UINT32_MAX)) throw CoreBridgeError::invalidPageIndex(index);
    return uint32_t(index);
}

// Order and duplicates are kept. The first bad index throws, so no partial list is returned.
std::vector<uint32_t> coreIndices(const std::vector<qint64>& indices) {
    std::vector<uint32_t> out;
    out.reserve(indices.size());
    for (qint64 index : indices) out.push_back(coreIndex(index));
    return out;
}

// The change to wrongPassword happens inside the table's entry, so a replacement for that entry
// has to throw it itself.
Unlocked unlock(const QByteArray& pdf, const QString& password) { return engine().unlock(pdf, password); }

QStringList pageTexts(const QByteArray& pdf, const std::vector<qint64>& pages) {
    // The indices are converted before the call, so a bad one throws without reaching the engine.
    return engine().pageTexts(pdf, coreIndices(pages));
}

std::vector<OutlineItem> outline(const QByteArray& pdf) { return engine().outline(pdf); }

QByteArray setOutline(const std::vector<OutlineItem>& items, const QByteArray& pdf) {
    // These calls are made only for their exception; the results are dropped. Checking every item
    // first means that even a replaced table entry never receives an index out of range.
    for (const OutlineItem& item : items) {
        coreIndex(item.level);
        if (item.page) coreIndex(*item.page);
    }
    return engine().setOutline(pdf, items);
}

RgbColor rgb(const QColor& color) {
    // Extended colours keep their own components; the others convert to sRGB.
    const QColor c = color.spec() == QColor::ExtendedRgb ? color : color.toRgb();
    // Components of an extended colour may lie outside 0 to 1 and are passed on that way; qColor
    // clamps them, so such a colour does not survive the round trip.
    return RgbColor{float(c.redF()), float(c.greenF()), float(c.blueF())};
}

QColor qColor(const RgbColor& c) {
    // Each component is clamped on its own, so a red of 1.2 becomes 1 while green and blue stay as
    // they are.
    return QColor::fromRgbF(std::clamp(c.red, 0.0f, 1.0f), std::clamp(c.green, 0.0f, 1.0f),
                            std::clamp(c.blue, 0.0f, 1.0f));
}

QString fullUserName() {
    // The record lives in storage that a later lookup may overwrite, so its text is copied into a
    // QString before returning and the pointer is not kept.
    const passwd* user = ::getpwuid(::getuid());
    // The full name is the first field of the comment ("Ann Example,,,").
    if (!user || !user->pw_gecos) return {};
    return QString::fromLocal8Bit(user->pw_gecos).section(u',', 0, 0).trimmed();
}

QString userName() {
    if (const QString full = fullUserName(); !full.isEmpty()) return full;
    // The account is looked up again rather than sharing a pointer with fullUserName. An account
    // without a login name falls through to the environment, and if USER is unset too the result
    // is empty.
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_name && *user->pw_name)
        return QString::fromLocal8Bit(user->pw_name);
    return QString::fromLocal8Bit(qgetenv("USER"));
}

}  // namespace CoreBridge
