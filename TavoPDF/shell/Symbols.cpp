/*
 * Turns a symbol name into an icon of the desktop theme through a fixed table, searched from the
 * top on each call.
 */
#include "shell/Symbols.hpp"

#include <cstring>

namespace {

struct Symbol {
    const char* name;
    const char* themeIcon;
};

// The symbolic icons of the freedesktop naming scheme closest in meaning.
const Symbol kSymbols[] = {
    {"sidebar.left", "sidebar-show-symbolic"},
    {"square.split.1x2", "view-dual-symbolic"},
    {"rectangle.and.pencil.and.ellipsis", "document-edit-symbolic"},
    {"lock.fill", "changes-prevent-symbolic"},
    {"lock.badge.clock", "security-medium-symbolic"},
    {"minus.magnifyingglass", "zoom-out-symbolic"},
    {"plus.magnifyingglass", "zoom-in-symbolic"},
    {"arrow.up.left.and.arrow.down.right", "zoom-fit-best-symbolic"},
    {"rotate.left", "object-rotate-left-symbolic"},
    {"rotate.right", "object-rotate-right-symbolic"},
    {"magnifyingglass", "edit-find-symbolic"},
    {"rectangle.grid.1x2", "view-paged-symbolic"},
    {"list.bullet.indent", "view-list-bullet-symbolic"},
    {"bookmark", "bookmark-new-symbolic"},
    {"chevron.down", "pan-down-symbolic"},
    {"chevron.right", "pan-end-symbolic"},
    {"xmark", "window-close-symbolic"},
};

}  // namespace

// Names must match exactly, case included: "xmark" gives window-close-symbolic, "Xmark" a null
// icon. The icon is also null when the theme lacks the listed one. symbolName must not be null,
// because strcmp reads it.
QIcon symbolIcon(const char* symbolName) {
    for (const Symbol& symbol : kSymbols)
        if (std::strcmp(symbol.name, symbolName) == 0) return QIcon::fromTheme(QString::fromLatin1(symbol.themeIcon));
    return {};
}
