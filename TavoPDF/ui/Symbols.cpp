/*
 * Turns a symbol name into an icon from the desktop's theme, coloured to suit the application. A
 * table maps the name to a theme icon, and an icon engine wraps what the theme gives. Whenever Qt
 * asks for a pixmap or paints, the engine fetches the theme's shape and fills it with a palette
 * colour chosen by the icon's mode. Nothing tinted is kept between calls, so there is no cache to
 * clear when the palette changes.
 */
#include "ui/Symbols.hpp"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

#include <cstring>

namespace {

// One row of the lookup table. Several names may share a theme icon, as "arrow.down" and
// "chevron.down.square" share "go-down-symbolic", but a name should appear once, since the search
// stops at its first match.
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
    {"trash", "user-trash-symbolic"},
    // -- Forms: the design tools, the field panel and inspector, the form builder
    {"cursorarrow", "edit-select-symbolic"},
    {"character.textbox", "insert-text-symbolic"},
    {"checkmark.square", "checkbox-checked-symbolic"},
    {"smallcircle.filled.circle", "radio-checked-symbolic"},
    {"chevron.down.square", "go-down-symbolic"},
    {"list.bullet.rectangle", "view-list-symbolic"},
    {"signature", "x-office-drawing-symbolic"},
    {"wand.and.stars", "starred-symbolic"},
    {"button.horizontal", "insert-object-symbolic"},
    {"list.bullet", "view-list-bullet-symbolic"},
    {"chevron.up", "pan-up-symbolic"},
    {"tray.and.arrow.down", "folder-download-symbolic"},
    {"plus", "list-add-symbolic"},
    {"tablecells", "x-office-spreadsheet-symbolic"},
    {"arrow.up", "go-up-symbolic"},
    {"arrow.down", "go-down-symbolic"},
    {"textformat.size.larger", "font-x-generic-symbolic"},
    {"textformat", "format-text-rich-symbolic"},
    {"text.alignleft", "format-justify-left-symbolic"},
    {"character.cursor.ibeam", "insert-text-symbolic"},
    {"text.justify.left", "format-justify-fill-symbolic"},
    {"calendar", "x-office-calendar-symbolic"},
    {"number", "accessories-calculator-symbolic"},
    {"envelope", "mail-unread-symbolic"},
    {"house", "go-home-symbolic"},
    {"checklist", "view-list-ordered-symbolic"},
    {"list.bullet.circle", "radio-checked-symbolic"},
    {"filemenu.and.selection", "open-menu-symbolic"},
    {"pencil.and.scribble", "document-edit-symbolic"},
    {"rectangle.split.1x2", "view-paged-symbolic"},
    // -- Document tools
    {"text.viewfinder", "scanner-symbolic"},
    {"doc.on.doc", "edit-copy-symbolic"},
    {"checkmark", "object-select-symbolic"},
    {"arrow.clockwise", "view-refresh-symbolic"},
    {"exclamationmark.triangle", "dialog-warning-symbolic"},
    // -- Signatures and stamps: the panels' footers
    {"folder", "folder-symbolic"},
    // -- Batch and compose
    {"xmark.circle.fill", "edit-clear-symbolic"},
    {"chevron.left", "pan-start-symbolic"},
    {"doc.richtext", "x-office-document-symbolic"},
};

// Symbolic icons are drawn in one grey meant to be recoloured, as the desktop does:
// here in the application palette's button text, dimmed when disabled, so they
// stand out in every theme. The palette is read at each drawing, so a theme change
// recolours them.
class SymbolicIconEngine : public QIconEngine {
public:
    explicit SymbolicIconEngine(QIcon source) : source_(std::move(source)) {}

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        // The mode decides only the tint; the theme's icon is always asked for its normal shape,
        // so no disabled or selected look of its own comes into it.
        QPixmap shape = source_.pixmap(size, QIcon::Normal, state);
        // A painter can't be opened on a null pixmap, so an icon without a shape at this size goes
        // back as it is.
        if (shape.isNull()) return shape;
        const QPalette palette = QApplication::palette();
        // Active icons, as under the pointer, share the last case with normal ones and look the
        // same.
        const QColor colour = mode == QIcon::Disabled ? palette.color(QPalette::Disabled, QPalette::ButtonText)
                              : mode == QIcon::Selected ? palette.color(QPalette::HighlightedText)
                                                        : palette.color(QPalette::Active, QPalette::ButtonText);
        QPainter painter(&shape);
        // SourceIn keeps the alpha of what is already drawn and takes the colour from the fill, so
        // the whole rectangle can be filled: transparent pixels stay transparent and soft edges
        // stay soft.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(shape.rect(), colour);
        return shape;
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        // Works in device pixels to stay sharp on dense screens: a 16 by 16 rectangle at ratio 2
        // asks for a 32 by 32 pixmap, which is marked with that ratio and drawn back into the 16
        // by 16 rectangle. A painter without a device counts as ratio 1.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap shown = pixmap(rect.size() * ratio, mode, state);
        shown.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect, shown);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        // Tinting leaves the size alone, so the theme icon's own answer holds.
        return source_.actualSize(size, mode, state);
    }
    // QIcon asks for a clone when a shared icon is about to be changed; the new engine belongs to
    // the caller.
    QIconEngine* clone() const override { return new SymbolicIconEngine(source_); }
    bool isNull() override { return source_.isNull(); }

private:
    QIcon source_;
};

}  // namespace

// Names are compared exactly, case included, and symbolName must not be null. "xmark" finds
// "window-close-symbolic", while a name outside the table gives an empty icon.
QIcon symbolIcon(const char* symbolName) {
    for (const Symbol& symbol : kSymbols) {
        if (std::strcmp(symbol.name, symbolName) != 0) continue;
        const QIcon themed = QIcon::fromTheme(QString::fromLatin1(symbol.themeIcon));
        // An icon the theme lacks goes back unwrapped, so the caller gets a plain null icon in
        // that case too. Otherwise the returned QIcon owns the new engine.
        return themed.isNull() ? themed : QIcon(new SymbolicIconEngine(themed));
    }
    return {};
}
