#pragma once
// The application's side of engine calls: Qt values in and out, page indices checked
// before the engine is called, and the two failures the application treats
// specially turned into CoreBridgeError. Every other engine failure passes through
// unchanged.
//
// Each feature declares the operations it calls in a table of its own beside its
// code (marking/MarkingEngine.hpp, forms/FormEngine.hpp, ...); this table holds the
// operations the session and every feature share.
#include "session/ApplicationRecords.hpp"

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QList>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class CoreBridgeError : public std::exception {
public:
    enum class Kind { InvalidPageIndex, WrongPassword };

    static CoreBridgeError invalidPageIndex(qint64 index) { return CoreBridgeError(Kind::InvalidPageIndex, index); }
    static CoreBridgeError wrongPassword() { return CoreBridgeError(Kind::WrongPassword, 0); }

    Kind kind() const { return kind_; }
    qint64 index() const { return index_; }
    QString description() const;
    const char* what() const noexcept override { return "CoreBridgeError"; }

private:
    CoreBridgeError(Kind kind, qint64 index) : kind_(kind), index_(index) {}
    Kind kind_;
    qint64 index_;
};

namespace CoreBridge {

// Red, green and blue from 0 to 1 as they cross to the engine (unclamped).
struct RgbColor {
    float red = 0, green = 0, blue = 0;
    bool operator==(const RgbColor&) const = default;
};
RgbColor rgb(const QColor& color);
QColor qColor(const RgbColor& color);

// -- Composition: a page of a PDF file as the engine reads it, by path.
struct ComposeFile {
    QString path;
    uint32_t pageIndex = 0;
    CropMode crop = CropMode::FullPage;
    bool operator==(const ComposeFile&) const = default;
};

struct SecurityInfo {
    bool encrypted = false;
    bool needsPassword = false;
    QString method;
};

struct Unlocked {
    QByteArray pdf;
    bool owner = false;
    PDFPermissions permissions;
};

// The engine operations the session and every feature call, in Qt types; a password
// that opens nothing arrives as CoreBridgeError::wrongPassword, every other failure
// as the engine's own error. Tests replace entries to put a fake in front of the
// engine.
struct Engine {
    std::function<SecurityInfo(const QByteArray& pdf)> securityInfo;
    std::function<Unlocked(const QByteArray& pdf, const QString& password)> unlock;
    std::function<QByteArray(const QByteArray& pdf, const QString& open, const QString& owner,
                             const PDFPermissions& permissions)>
        protect;
    std::function<QByteArray(const QByteArray& pdf, const QByteArray& original, const QString& password)>
        protectLike;
    std::function<std::optional<QString>(const QByteArray& pdf)> documentId;
    std::function<QByteArray(float width, float height)> blankDocument;
    std::function<QByteArray(const QByteArray& pdf, const std::vector<uint32_t>& pages, bool clockwise)>
        rotatePages;
    std::function<QByteArray(const QByteArray& pdf, const std::vector<uint32_t>& pages)> deletePages;
    std::function<QByteArray(const QByteArray& pdf, uint32_t at, float width, float height)> insertBlankPage;
    std::function<QByteArray(const QByteArray& pdf, const QByteArray& other, uint32_t at)> insertPagesFrom;
    std::function<QByteArray(const QByteArray& pdf, const std::vector<uint32_t>& newOrder)> reorderPages;
    std::function<QByteArray(const QByteArray& pdf, const std::vector<uint32_t>& pages)> extractPages;
    std::function<QList<QByteArray>(const QByteArray& pdf, uint32_t pagesPerPart)> splitEvery;
    std::function<QStringList(const QByteArray& pdf, const std::vector<uint32_t>& pages)> pageTexts;
    // Outline items cross with their level and page already checked.
    std::function<std::vector<OutlineItem>(const QByteArray& pdf)> outline;
    std::function<QByteArray(const QByteArray& pdf, const std::vector<OutlineItem>& items)> setOutline;
    // One page as a PNG at that resolution.
    std::function<QByteArray(const QByteArray& pdf, uint32_t page, float dpi)> pagePng;
    // Sheets of the given size (points), each piece cut from the page of the source
    // its slot names, drawn as PDF content.
    std::function<QByteArray(const std::vector<ComposeFile>& sources,
                             const std::vector<std::vector<ComposedPiece>>& sheets, const QSizeF& sheetSize)>
        composePages;

};

// The table in use (the real one unless a test replaced it). Read it on the main
// thread; work on another thread takes a copy made there first.
Engine& engine();
// The real engine's operations.
Engine realEngine();

// Copies of the engine tables for work on another thread, taken on the main thread
// (where tests replace entries at any time). While a thread uses them, engine() and
// every feature's table give that thread its copies.
class TableCopies {
public:
    using Make = std::shared_ptr<void> (*)();
    // Copies every table in use so far; on the main thread.
    static std::shared_ptr<TableCopies> take();
    class Use {
    public:
        explicit Use(std::shared_ptr<TableCopies> copies);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        std::shared_ptr<TableCopies> previous_;
    };
    // Lists a table in use (keyed by its address) with the way to copy it.
    static bool enrol(const void* table, Make copy);
    // The calling thread's copy of the table; made afresh when the copies were
    // taken before its first use; null when the thread uses no copies.
    static void* copyOf(const void* table, Make fresh);

private:
    std::map<const void*, std::shared_ptr<void>> tables_;
};

// A feature's table in use: the real one, filled on first use, until a test
// replaces entries. Each feature's bridge defines its accessor with it.
template <class Table, void (*fill)(Table&)>
Table& tableInUse() {
    static Table current = [] {
        Table table;
        fill(table);
        return table;
    }();
    static const bool enrolled = TableCopies::enrol(&current, [] { return std::shared_ptr<void>(std::make_shared<Table>(current)); });
    (void)enrolled;
    if (void* copy = TableCopies::copyOf(&current, [] {
            auto table = std::make_shared<Table>();
            fill(*table);
            return std::shared_ptr<void>(std::move(table));
        }))
        return *static_cast<Table*>(copy);
    return current;
}

// The text an alert shows for a failure, after the caller's own sentence: a plain
// sentence (the engine's message made one where nothing better is known), never a
// type name or an error's kind.
QString describe(std::exception_ptr error);
// Whether the failure is the engine's "the layout leaves no room", which callers
// that know the layout word themselves.
bool isLayoutFailure(std::exception_ptr error);

// Page-index rule: 0 ... 4294967295, else invalidPageIndex with the first bad index.
uint32_t coreIndex(qint64 index);
std::vector<uint32_t> coreIndices(const std::vector<qint64>& indices);

// The engine's unlock; a password that opens nothing becomes wrongPassword.
Unlocked unlock(const QByteArray& pdf, const QString& password);
QStringList pageTexts(const QByteArray& pdf, const std::vector<qint64>& pages);
// The bookmarks as a flat list, each read with a new id.
std::vector<OutlineItem> outline(const QByteArray& pdf);
// Replaces the bookmarks; a negative level or page (or one beyond the unsigned
// range) is refused with invalidPageIndex rather than sent changed.
QByteArray setOutline(const std::vector<OutlineItem>& items, const QByteArray& pdf);
// The author written into new annotations: the user's full name, else the login name.
QString userName();
// The account's full name (its first comment field); empty when it has none.
QString fullUserName();

}  // namespace CoreBridge
