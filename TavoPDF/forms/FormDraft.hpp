#pragma once
// The form builder's questionnaire: paper and blocks, where the engine's layout puts
// each block, and the answers collected from returned copies. A draft reaches a
// document only through the engine, which stores it inside the built form.
#include <QLocale>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <vector>

struct FormDraftBlock {
    // The application's order; the engine's own puts address after initials, so
    // kinds cross by name.
    enum class Kind {
        title,
        heading,
        text,
        shortAnswer,
        paragraph,
        date,
        number,
        email,
        address,
        checkboxes,
        multipleChoice,
        dropdown,
        signature,
        initials,
        pageBreak,
    };

    QUuid id = QUuid::createUuid();
    Kind kind = Kind::title;
    QString label;
    QString help;
    bool required = false;
    QStringList options;
    bool half = false;
    qint64 lines = 4;

    // A new block of a kind with its defaults: the kind's label, three choices for
    // the kinds with choices, four lines.
    static FormDraftBlock make(Kind kind);
    bool operator==(const FormDraftBlock&) const = default;
};

const std::vector<FormDraftBlock::Kind>& allBlockKinds();
QString rawValue(FormDraftBlock::Kind kind);
std::optional<FormDraftBlock::Kind> blockKind(const QString& rawValue);
QString title(FormDraftBlock::Kind kind);
const char* symbol(FormDraftBlock::Kind kind);
// The label of a newly made block.
QString defaultLabel(FormDraftBlock::Kind kind);
// Asks the person filling in for something (all but title, heading, text, page break).
bool asks(FormDraftBlock::Kind kind);
bool hasOptions(FormDraftBlock::Kind kind);
// The groups of the Add menu; a page break is in none.
const std::vector<FormDraftBlock::Kind>& readingKinds();
const std::vector<FormDraftBlock::Kind>& questionKinds();
const std::vector<FormDraftBlock::Kind>& signingKinds();

struct FormDraft {
    enum class PageSize { letter, a4 };

    PageSize pageSize = PageSize::letter;
    std::vector<FormDraftBlock> blocks;

    // A new form's questionnaire: Letter where the locale's region is the United
    // States, else A4; a title, a line of instructions, a required name, an e-mail
    // address and a signature, each with a new id.
    static FormDraft starter(const QLocale& locale = QLocale());
    bool operator==(const FormDraft&) const = default;
};

const std::vector<FormDraft::PageSize>& allPageSizes();
QString rawValue(FormDraft::PageSize size);
std::optional<FormDraft::PageSize> pageSize(const QString& rawValue);
QString title(FormDraft::PageSize size);
// In points: 612 × 792 and 595 × 842.
QSizeF pointSize(FormDraft::PageSize size);

// Where the layout puts one block: its index in the draft, its page, its rectangle
// in page points (y up).
struct FormBlockPlacement {
    qint64 block = 0;
    qint64 page = 0;
    QRectF rect;
    bool operator==(const FormBlockPlacement&) const = default;
};

// What the builder is for.
enum class FormBuilderPurpose { create, update };

// The answers of returned copies: a column per title, a row per copy.
struct FormResponseTable {
    struct Row {
        QUuid id = QUuid::createUuid();
        QStringList values;
        QString error;  // empty when the copy was read
        bool operator==(const Row&) const = default;
    };
    QStringList columns;
    std::vector<Row> rows;
    bool operator==(const FormResponseTable&) const = default;
};
