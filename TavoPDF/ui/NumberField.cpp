/*
 * Keeps a line edit to whole numbers within a range. The validator decides at each edit by the
 * user whether the text may stand, and the same parser later turns the shown text into a number,
 * so both agree on what a number is. A text still too small may stand but yields no value, and a
 * refused edit shows the range as a tooltip under the field.
 */
#include "ui/NumberField.hpp"

#include <QSpinBox>
#include <QToolTip>
#include <QValidator>

#include <algorithm>

namespace {

std::optional<qint64> parse(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (!text[i].isDigit() && !(i == 0 && text[i] == QLatin1Char('-'))) return std::nullopt;
    // isDigit() also passes digits of other scripts, which toLongLong() then rejects; a lone "-"
    // and a number beyond 64 bits end as none the same way.
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);  // C digits only: no group separators
    return ok ? std::optional(value) : std::nullopt;
}

// Digits in range; a number below the minimum may still grow into it.
class RangeValidator : public QValidator {
public:
    RangeValidator(qint64 minimum, qint64 maximum, QObject* parent)
        : QValidator(parent), minimum_(minimum), maximum_(maximum) {}

    State validate(QString& input, int&) const override {
        if (input.isEmpty() || (input == QLatin1String("-") && minimum_ < 0)) return Intermediate;
        for (QChar c : input)
            if (!(c >= QLatin1Char('0') && c <= QLatin1Char('9')) && c != QLatin1Char('-')) return Invalid;
        const std::optional<qint64> value = parse(input);
        if (!value || *value > maximum_ || (*value < 0 && minimum_ >= 0)) return Invalid;
        // With a minimum of 10, "5" is Intermediate because "50" may follow. A negative number
        // below the minimum is Invalid, since more digits only take it further away.
        if (*value < minimum_) return *value < 0 ? Invalid : Intermediate;
        return Acceptable;
    }

private:
    qint64 minimum_;
    qint64 maximum_;
};

void say(QWidget* field, const QString& text) {
    QToolTip::showText(field->mapToGlobal(QPoint(0, field->height())), text, field);
}

}  // namespace

NumberField::NumberField(qint64 minimum, qint64 maximum, QWidget* parent)
    : QLineEdit(parent), minimum_(minimum), maximum_(maximum) {
    setValidator(new RangeValidator(minimum, maximum, this));
    setToolTip(rangeText(minimum, maximum));
    connect(this, &QLineEdit::inputRejected, this, [this] {
        const QString reason = rangeText(minimum_, maximum_);
        say(this, reason);
        emit refused(reason);
    });
    // textEdited comes from the user's edits alone, so setValue() does not emit valueEdited.
    connect(this, &QLineEdit::textEdited, this, [this] {
        if (const std::optional<qint64> number = value()) emit valueEdited(*number);
    });
}

std::optional<qint64> NumberField::value() const {
    const std::optional<qint64> number = parse(text());
    if (!number || *number < minimum_ || *number > maximum_) return std::nullopt;
    return number;
}

void NumberField::setValue(qint64 value) { setText(QString::number(std::clamp(value, minimum_, maximum_))); }

QString NumberField::rangeText(qint64 minimum, qint64 maximum) {
    return QStringLiteral("Whole numbers from %1 to %2.").arg(QString::number(minimum), QString::number(maximum));
}

void NumberField::explainRefusals(QSpinBox* box) {
    auto* line = box->findChild<QLineEdit*>();
    if (!line) return;
    QObject::connect(line, &QLineEdit::inputRejected, box, [box] {
        // The range is read at each refusal, so one changed after this call is still told
        // correctly.
        const QString range = rangeText(box->minimum(), box->maximum());
        box->setProperty("refusal", range);
        say(box, range);
    });
}
