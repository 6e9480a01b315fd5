/*
 * Passes the application's PDF operations through a table of replaceable functions and turns
 * failures into text for the user. The process shares one table, which engine() creates on first
 * use and hands out by reference. The wrappers at the end call through that table, and page lists
 * are first narrowed from 64-bit to 32-bit indices, so a bad index throws before the engine is
 * reached. Callers can hand a caught exception to describe() to get a message.
 */
#include "CoreBridge.hpp"

#include <stdexcept>

QString CoreBridgeError::description() const {
    // Without a default case, compilers can warn when a new kind has no text. A value outside the
    // enumeration falls through to the empty string.
    switch (kind_) {
    case Kind::InvalidPageIndex: return QStringLiteral("Page index %1 isn't valid.").arg(index_);
    case Kind::WrongPassword: return QStringLiteral("That password doesn't open this document.");
    }
    return {};
}

namespace CoreBridge {

namespace {

[[noreturn]] void unavailable() { throw std::runtime_error("The engine interface isn't available yet."); }

}  // namespace

Engine realEngine() {
    Engine e;
    e.securityInfo = [](const QByteArray&) -> SecurityInfo { unavailable(); };
    e.unlock = [](const QByteArray&, const QString&) -> Unlocked { unavailable(); };
    e.protect = [](const QByteArray&, const QString&, const QString&, const PDFPermissions&) -> QByteArray {
        unavailable();
    };
    e.protectLike = [](const QByteArray&, const QByteArray&, const QString&) -> QByteArray { unavailable(); };
    e.documentId = [](const QByteArray&) -> std::optional<QString> { return std::nullopt; };
    e.blankDocument = [](float, float) -> QByteArray { unavailable(); };
    e.rotatePages = [](const QByteArray&, const std::vector<uint32_t>&, bool) -> QByteArray { unavailable(); };
    e.deletePages = [](const QByteArray&, const std::vector<uint32_t>&) -> QByteArray { unavailable(); };
    e.insertBlankPage = [](const QByteArray&, uint32_t, float, float) -> QByteArray { unavailable(); };
    e.insertPagesFrom = [](const QByteArray&, const QByteArray&, uint32_t) -> QByteArray { unavailable(); };
    e.reorderPages = [](const QByteArray&, const std::vector<uint32_t>&) -> QByteArray { unavailable(); };
    e.extractPages = [](const QByteArray&, const std::vector<uint32_t>&) -> QByteArray { unavailable(); };
    e.splitEvery = [](const QByteArray&, uint32_t) -> QList<QByteArray> { unavailable(); };
    e.pageTexts = [](const QByteArray&, const std::vector<uint32_t>&) -> QStringList { unavailable(); };
    return e;
}

// The table is built on the first call, and C++ makes that step thread-safe. The reference is
// mutable, so replacing a function affects later calls throughout the process; such changes are
// not synchronised.
Engine& engine() {
    static Engine current = realEngine();
    return current;
}

QString describe(std::exception_ptr error) {
    try {
        // Rethrowing a null pointer is undefined, so a null error skips this and ends at the
        // general message below.
        if (error) std::rethrow_exception(error);
    } catch (const CoreBridgeError& e) {
        return e.description();
    } catch (const std::exception& e) {
        // The bytes of what() are taken as UTF-8, so messages thrown here should be encoded that
        // way.
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    // Reached for a null error and for thrown values that match neither typed handler.
    return QStringLiteral("An unknown error occurred.");
}

uint32_t coreIndex(qint64 index) {
    // Without this check the cast would wrap: -1 would become 4294967295 and name a different
    // page. UINT32_MAX itself is still accepted.
    if (index < 0 || index > qint64(UINT32_MAX)) throw CoreBridgeError::invalidPageIndex(index);
    return uint32_t(index);
}

std::vector<uint32_t> coreIndices(const std::vector<qint64>& indices) {
    std::vector<uint32_t> out;
    out.reserve(indices.size());
    // Keeps order and duplicates. One bad index throws out of the loop, so no partial list is
    // returned.
    for (qint64 index : indices) out.push_back(coreIndex(index));
    return out;
}

Unlocked unlock(const QByteArray& pdf, const QString& password) { return engine().unlock(pdf, password); }

QStringList pageTexts(const QByteArray& pdf, const std::vector<qint64>& pages) {
    return engine().pageTexts(pdf, coreIndices(pages));
}

}  // namespace CoreBridge
