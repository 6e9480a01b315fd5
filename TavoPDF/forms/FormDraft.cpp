/*
 * Holds the fixed facts about block kinds and paper sizes, and makes new blocks and the starter
 * draft from them. Each kind has a raw name for storing and looking up, a title for people and a
 * symbol for its icon, while asks() and hasOptions() decide which inspector fields it gets. The
 * lists are function-local statics returned by reference, so they outlive their callers and keep
 * one order for menus and combo boxes. A new kind has to be entered in the full list, in each
 * switch and in one of the menu groups to be usable everywhere.
 */
#include "forms/FormDraft.hpp"

using Kind = FormDraftBlock::Kind;

// The order here is the order of the inspector's type box. blockKind() searches this list as well,
// so a kind left out could be neither chosen there nor found by its raw name.
const std::vector<Kind>& allBlockKinds() {
    static const std::vector<Kind> kinds = {
        Kind::title,      Kind::heading,        Kind::text,     Kind::shortAnswer, Kind::paragraph,
        Kind::date,       Kind::number,         Kind::email,    Kind::address,     Kind::checkboxes,
        Kind::multipleChoice, Kind::dropdown,   Kind::signature, Kind::initials,   Kind::pageBreak,
    };
    return kinds;
}

// Must stay distinct for each kind, since blockKind() turns the name back into the kind. The
// switch has no default, which lets a compiler warn about a kind without a case; the empty result
// is for values outside the enum.
QString rawValue(Kind kind) {
    switch (kind) {
    case Kind::title: return QStringLiteral("title");
    case Kind::heading: return QStringLiteral("heading");
    case Kind::text: return QStringLiteral("text");
    case Kind::shortAnswer: return QStringLiteral("shortAnswer");
    case Kind::paragraph: return QStringLiteral("paragraph");
    case Kind::date: return QStringLiteral("date");
    case Kind::number: return QStringLiteral("number");
    case Kind::email: return QStringLiteral("email");
    case Kind::address: return QStringLiteral("address");
    case Kind::checkboxes: return QStringLiteral("checkboxes");
    case Kind::multipleChoice: return QStringLiteral("multipleChoice");
    case Kind::dropdown: return QStringLiteral("dropdown");
    case Kind::signature: return QStringLiteral("signature");
    case Kind::initials: return QStringLiteral("initials");
    case Kind::pageBreak: return QStringLiteral("pageBreak");
    }
    return {};
}

// The inverse of rawValue(), by exact and case-sensitive comparison: "dropdown" gives
// Kind::dropdown, while "Dropdown", its title, gives nothing.
std::optional<Kind> blockKind(const QString& raw) {
    for (Kind kind : allBlockKinds())
        if (rawValue(kind) == raw) return kind;
    return std::nullopt;
}

// Wording for people only. It can be changed without affecting lookups, which go through
// rawValue(), but it also serves as the default label of most kinds.
QString title(Kind kind) {
    switch (kind) {
    case Kind::title: return QStringLiteral("Title");
    case Kind::heading: return QStringLiteral("Heading");
    case Kind::text: return QStringLiteral("Text");
    case Kind::shortAnswer: return QStringLiteral("Short Answer");
    case Kind::paragraph: return QStringLiteral("Paragraph");
    case Kind::date: return QStringLiteral("Date");
    case Kind::number: return QStringLiteral("Number");
    case Kind::email: return QStringLiteral("Email");
    case Kind::address: return QStringLiteral("Address");
    case Kind::checkboxes: return QStringLiteral("Checkboxes");
    case Kind::multipleChoice: return QStringLiteral("Multiple Choice");
    case Kind::dropdown: return QStringLiteral("Dropdown");
    case Kind::signature: return QStringLiteral("Signature");
    case Kind::initials: return QStringLiteral("Initials");
    case Kind::pageBreak: return QStringLiteral("Page Break");
    }
    return {};
}

// Returns string literals, so the pointer stays valid and must not be freed.
const char* symbol(Kind kind) {
    switch (kind) {
    case Kind::title: return "textformat.size.larger";
    case Kind::heading: return "textformat";
    case Kind::text: return "text.alignleft";
    case Kind::shortAnswer: return "character.cursor.ibeam";
    case Kind::paragraph: return "text.justify.left";
    case Kind::date: return "calendar";
    case Kind::number: return "number";
    case Kind::email: return "envelope";
    case Kind::address: return "house";
    case Kind::checkboxes: return "checklist";
    case Kind::multipleChoice: return "list.bullet.circle";
    case Kind::dropdown: return "filemenu.and.selection";
    case Kind::signature: return "signature";
    case Kind::initials: return "pencil.and.scribble";
    case Kind::pageBreak: return "rectangle.split.1x2";
    }
    return "";
}

// Title, heading and text get sample wording and a page break gets none; the other kinds start
// with their own title, so a new date block is labelled "Date".
QString defaultLabel(Kind kind) {
    switch (kind) {
    case Kind::title: return QStringLiteral("Untitled Form");
    case Kind::heading: return QStringLiteral("Section");
    case Kind::text: return QStringLiteral("Instructions");
    case Kind::pageBreak: return QString();
    default: return title(kind);
    }
}

// Defined by exclusion, so signatures and initials count as questions, and so will a new kind
// unless it is named here.
bool asks(Kind kind) {
    return kind != Kind::title && kind != Kind::heading && kind != Kind::text && kind != Kind::pageBreak;
}

// Decides both whether a new block gets sample options and whether the inspector shows the choices
// box.
bool hasOptions(Kind kind) { return kind == Kind::checkboxes || kind == Kind::multipleChoice || kind == Kind::dropdown; }

// This group and the two below fill the Add menu. With the page break, which the menu adds by
// itself, their 3 + 9 + 2 kinds make up the 15 of allBlockKinds().
const std::vector<Kind>& readingKinds() {
    static const std::vector<Kind> kinds = {Kind::title, Kind::heading, Kind::text};
    return kinds;
}

const std::vector<Kind>& questionKinds() {
    static const std::vector<Kind> kinds = {Kind::shortAnswer, Kind::paragraph,  Kind::date,
                                            Kind::number,      Kind::email,      Kind::address,
                                            Kind::checkboxes,  Kind::multipleChoice, Kind::dropdown};
    return kinds;
}

const std::vector<Kind>& signingKinds() {
    static const std::vector<Kind> kinds = {Kind::signature, Kind::initials};
    return kinds;
}

// Sets only the kind, the label and, for choice kinds, three sample options. The other fields keep
// the defaults of FormDraftBlock.
FormDraftBlock FormDraftBlock::make(Kind kind) {
    FormDraftBlock block;
    block.kind = kind;
    block.label = defaultLabel(kind);
    if (hasOptions(kind))
        block.options = {QStringLiteral("Option 1"), QStringLiteral("Option 2"), QStringLiteral("Option 3")};
    return block;
}

FormDraft FormDraft::starter(const QLocale& locale) {
    FormDraft draft;
    // Letter is chosen for the United States alone; every other territory starts with A4.
    draft.pageSize = locale.territory() == QLocale::UnitedStates ? PageSize::letter : PageSize::a4;
    // Goes through make() so that a starter block gets the same defaults as one added by hand,
    // then replaces the label and the required flag.
    auto block = [&](Kind kind, const QString& label, bool required = false) {
        FormDraftBlock b = FormDraftBlock::make(kind);
        b.label = label;
        b.required = required;
        draft.blocks.push_back(b);
    };
    block(Kind::title, QStringLiteral("Untitled Form"));
    block(Kind::text, QStringLiteral("Fill this in and send it back."));
    block(Kind::shortAnswer, QStringLiteral("Full name"), true);
    block(Kind::email, QStringLiteral("Email"));
    block(Kind::signature, QStringLiteral("Signature"));
    return draft;
}

// The builder uses positions in this list as indexes of its paper box, so both must keep the same
// order.
const std::vector<FormDraft::PageSize>& allPageSizes() {
    static const std::vector<FormDraft::PageSize> sizes = {FormDraft::PageSize::letter, FormDraft::PageSize::a4};
    return sizes;
}

// Anything that isn't letter counts as A4 here, in title() and in pointSize(). A third size would
// need its own case in all three.
QString rawValue(FormDraft::PageSize size) {
    return size == FormDraft::PageSize::letter ? QStringLiteral("letter") : QStringLiteral("a4");
}

std::optional<FormDraft::PageSize> pageSize(const QString& raw) {
    for (FormDraft::PageSize size : allPageSizes())
        if (rawValue(size) == raw) return size;
    return std::nullopt;
}

QString title(FormDraft::PageSize size) {
    return size == FormDraft::PageSize::letter ? QStringLiteral("Letter") : QStringLiteral("A4");
}

// Width and height in points of 1/72 inch, upright: 612 / 72 is 8.5 inches and 792 / 72 is 11.
// A4's 210 by 297 mm come to about 595.28 by 841.89 and are rounded to whole points.
QSizeF pointSize(FormDraft::PageSize size) {
    return size == FormDraft::PageSize::letter ? QSizeF(612, 792) : QSizeF(595, 842);
}
