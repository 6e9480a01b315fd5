#pragma once
// A field for a whole number within a range: only such numbers can be typed or
// pasted, so what it shows is what is used, and a refused key or paste says why
// beside the field. Digits only, whatever the locale.
#include <QLineEdit>
#include <QString>

#include <optional>

class QSpinBox;

class NumberField : public QLineEdit {
    Q_OBJECT
public:
    NumberField(qint64 minimum, qint64 maximum, QWidget* parent = nullptr);

    qint64 minimum() const { return minimum_; }
    qint64 maximum() const { return maximum_; }
    // The number shown, none while the field is empty or below the minimum.
    std::optional<qint64> value() const;
    void setValue(qint64 value);
    // "Whole numbers from 0 to 4294967295."
    static QString rangeText(qint64 minimum, qint64 maximum);

    // A spin box says its range, as a number field does, when it refuses what was
    // typed; the text is also its property "refusal".
    static void explainRefusals(QSpinBox* box);

signals:
    // The user changed the number to one in range.
    void valueEdited(qint64 value);
    // A key or paste was refused; the field says why beside it.
    void refused(const QString& reason);

private:
    qint64 minimum_;
    qint64 maximum_;
};
