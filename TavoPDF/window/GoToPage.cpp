#include "window/GoToPageSheet.hpp"

#include "session/DocumentViewModel.hpp"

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

bool GoToPage::goToPageNamed(DocumentViewModel& model, const QString& typed) {
    const QString text = trimmedHorizontally(typed);
    if (!model.document()) return false;
    const auto& pdf = model.document()->pdf();
    if (!pdf || text.isEmpty()) return false;
    for (int i = 0; i < pdf->pageCount(); ++i) {
        const QString label = pdf->pageLabel(i);
        if (!label.isEmpty() && label.compare(text, Qt::CaseInsensitive) == 0) {
            model.goToPage(i);
            return true;
        }
    }
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+$"));
    if (!number.match(text).hasMatch()) return false;
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (!ok || n < 1 || n > pdf->pageCount()) return false;
    model.goToPage(int(n - 1));
    return true;
}
