/*
 * Turns typed text into a page index, trying the labels before plain numbers, so with the labels
 * i, ii and 1 typing 1 gives index 2 and not 0.
 */
#include "window/GoToPageSheet.hpp"

#include <QRegularExpression>

namespace {

// Spaces and tabs (horizontal space separators) only; line breaks stay.
QString trimmedHorizontally(const QString& text) {
    auto horizontal = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype first = 0, end = text.size();
    while (first < end && horizontal(text[first])) ++first;
    while (end > first && horizontal(text[end - 1])) --end;
    return text.mid(first, end - first);
}

}  // namespace

std::optional<int> GoToPage::pageNamed(const std::vector<QString>& labels, const QString& typed) {
    const QString text = trimmedHorizontally(typed);
    if (text.isEmpty()) return std::nullopt;
    for (size_t i = 0; i < labels.size(); ++i)
        if (!labels[i].isEmpty() && labels[i].compare(text, Qt::CaseInsensitive) == 0) return int(i);
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+$"));
    // Text such as "1 2" or "4a" ends here. "+3" goes on and gives index 2; "0" and "-1" also
    // match and fail the range test below.
    if (!number.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (!ok || n < 1 || n > qint64(labels.size())) return std::nullopt;
    return int(n - 1);
}
