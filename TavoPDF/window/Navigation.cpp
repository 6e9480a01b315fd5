/*
 * Holds the small rules behind the window's navigation: cutting text by visible characters,
 * ordering names, turning modes and scopes into strings, and keeping the sidebar and side panel
 * state. Each setter that stores a value returns early when nothing changes and otherwise stores
 * before it emits, so a slot reads the new value and setters wired to each other come to rest. The
 * three side panel flags share one signal and don't switch each other off here.
 */
#include "window/Navigation.hpp"

#include "window/NavigationModel.hpp"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

QString firstCharacters(const QString& text, int count) {
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int taken = 0;
    while (taken < count && graphemes.toNextBoundary() >= 0) ++taken;
    // Running past the end leaves the position at -1: the text has fewer than `count` characters
    // and is returned whole.
    const qsizetype end = graphemes.position();
    return end < 0 ? text : text.left(end);
}

namespace {

// Runs of digits and of everything else.
QStringList runs(const QString& text) {
    // "a12b" becomes "a", "12", "b". A run has at least one character, which compareNames relies
    // on when it calls front().
    QStringList out;
    for (QChar c : text) {
        if (!out.isEmpty() && out.back().back().isDigit() == c.isDigit()) out.back().append(c);
        else out.append(QString(c));
    }
    return out;
}

}  // namespace

// The first run that differs decides, so "Page 2" comes before "Page 10". "File 007" and "File 7"
// give 0, so 0 doesn't mean that the texts are the same.
int compareNames(const QString& a, const QString& b) {
    const QStringList left = runs(a), right = runs(b);
    for (qsizetype i = 0; i < std::min(left.size(), right.size()); ++i) {
        const QString& x = left[i];
        const QString& y = right[i];
        const bool xDigits = x.front().isDigit(), yDigits = y.front().isDigit();
        int order = 0;
        if (xDigits && yDigits) {
            // By value: without leading zeros, the longer run is the larger number.
            const QString u = x.mid(x.indexOf(QRegularExpression(QStringLiteral("[^0]|$"))));
            const QString v = y.mid(y.indexOf(QRegularExpression(QStringLiteral("[^0]|$"))));
            // A run of zeros has become empty by now, which makes 0 and 000 equal and puts both
            // before 1.
            order = u.size() != v.size() ? (u.size() < v.size() ? -1 : 1) : u.compare(v);
        } else if (xDigits != yDigits) {
            order = xDigits ? -1 : 1;
        } else {
            order = QString::localeAwareCompare(x.toCaseFolded(), y.toCaseFolded());
        }
        if (order != 0) return order;
    }
    // All shared runs are equal here, so the name that ends first comes first.
    return left.size() == right.size() ? 0 : left.size() < right.size() ? -1 : 1;
}

QString rawValue(SidebarMode mode) {
    switch (mode) {
    case SidebarMode::thumbnails: return QStringLiteral("thumbnails");
    case SidebarMode::outline: return QStringLiteral("outline");
    case SidebarMode::search: return QStringLiteral("search");
    }
    return {};
}

// Searches allSidebarModes, so a new mode has to be added there as well as to rawValue, or its
// string won't be recognised.
std::optional<SidebarMode> sidebarMode(const QString& raw) {
    for (SidebarMode mode : allSidebarModes())
        if (rawValue(mode) == raw) return mode;
    return std::nullopt;
}

const std::vector<SidebarMode>& allSidebarModes() {
    static const std::vector<SidebarMode> modes{SidebarMode::thumbnails, SidebarMode::outline, SidebarMode::search};
    return modes;
}

QString rawValue(SearchScope scope) {
    return scope == SearchScope::document ? QStringLiteral("document") : QStringLiteral("allOpen");
}

const std::vector<SearchScope>& allSearchScopes() {
    static const std::vector<SearchScope> scopes{SearchScope::document, SearchScope::allOpen};
    return scopes;
}

NavigationModel::NavigationModel(DocumentViewModel& session) : FeatureModel(session) {}

void NavigationModel::setShowSidebar(bool show) {
    if (show == showSidebar_) return;
    showSidebar_ = show;
    emit showSidebarChanged(show);
}

void NavigationModel::setSidebarMode(SidebarMode mode) {
    if (mode == sidebarMode_) return;
    sidebarMode_ = mode;
    emit sidebarModeChanged(mode);
}

// The mode goes first, so a slot on showSidebarChanged already finds the right one.
void NavigationModel::showSidebarIn(SidebarMode mode) {
    setSidebarMode(mode);
    setShowSidebar(true);
}

void NavigationModel::setDesigningFormState(bool on) {
    if (on == designingForm_) return;
    designingForm_ = on;
    emit sidePanelChanged();
}

void NavigationModel::setShowSignatures(bool show) {
    if (show == showSignatures_) return;
    showSignatures_ = show;
    emit sidePanelChanged();
}

void NavigationModel::setShowStamps(bool show) {
    if (show == showStamps_) return;
    showStamps_ = show;
    emit sidePanelChanged();
}
