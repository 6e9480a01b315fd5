// Detect Fields: the engine's proposals for flat or scanned pages, found off the
// main thread and added as one edit.
#include "forms/FormEngine.hpp"
#include "forms/FormsModel.hpp"
#include "session/CoreBridge.hpp"
#include "tools/RecognitionModel.hpp"
#include "ui/Workers.hpp"

#include <QFutureWatcher>

#include <set>

using EditKind = DocumentViewModel::EditKind;

namespace {

struct Detection {
    std::vector<DetectedFormField> proposals;
    std::optional<QString> error;
};

}  // namespace

QString FormsModel::detectFieldsNote(qsizetype added, bool anyChoice, bool suggestRecognition) {
    QString note = QStringLiteral("Added %1 field%2. Check them over and delete any that aren't fields.")
                       .arg(added)
                       .arg(added == 1 ? QString() : QStringLiteral("s"));
    if (anyChoice) note += QStringLiteral(" Give each dropdown its choices in the panel.");
    if (suggestRecognition) note += QStringLiteral(" Recognize Text first and Detect Fields names them from their labels.");
    return note;
}

// Whether pages that look scanned were found, so unnamed proposals point at text
// recognition.
bool FormsModel::looksScanned() const {
    return !session().feature<RecognitionModel>().pagesWithoutText().empty();
}

void FormsModel::detectFields() {
    PDFFileDocument* document = session().document();
    if (!document || detectingFields_ || !session().mayEdit(EditKind::FormFields)) return;
    const QByteArray bytes = document->data();
    // The proposals name pages of these bytes.
    const std::shared_ptr<const PageIds> pages = document->pageIds();
    const bool scanned = looksScanned();
    setDetectingFields(true);
    setFormNote(std::nullopt);
    // The watcher goes with the model: a window closed meanwhile drops the result,
    // while the detection itself runs to its end on its own copy of the bytes.
    auto* watcher = new QFutureWatcher<Detection>(this);
    connect(watcher, &QFutureWatcher<Detection>::finished, this, [this, watcher, scanned, pages] {
        watcher->deleteLater();
        const Detection found = watcher->result();
        setDetectingFields(false);
        if (found.error) {
            session().presentError(QStringLiteral("Detect Fields didn't work. ") + *found.error);
            return;
        }
        if (found.proposals.empty()) {
            setFormNote(QStringLiteral("No new fields found. Detect Fields looks for lines to write on, checkboxes, "
                                       "circles to tick, dropdown boxes and empty boxes."));
            return;
        }
        auto added = std::make_shared<std::set<QString>>();
        auto any = [&](auto test) { return std::any_of(found.proposals.begin(), found.proposals.end(), test); };
        const bool anyChoice = any([](const DetectedFormField& p) { return p.design.kind == FormFieldInfo::Kind::choice; });
        const bool unnamed = any([](const DetectedFormField& p) { return p.design.name.isEmpty(); });
        session().edit(
            QStringLiteral("Detect Fields"), EditKind::FormFields, pages,
            [added, proposals = found.proposals](const QByteArray& pdf, PageMap& now) {
                QByteArray current = pdf;
                for (const DetectedFormField& proposal : proposals) {
                    // A proposal on a page that is gone by now is left out.
                    const std::optional<int> page = now.find(int(proposal.page));
                    if (!page) continue;
                    try {
                        const CoreBridge::NewField field =
                            CoreBridge::addFormField(current, *page, proposal.rect, proposal.design);
                        current = field.pdf;
                        added->insert(field.name);
                    } catch (...) {
                        // A proposal the engine refuses is left out.
                    }
                }
                return current;
            },
            whenApplied([this, added, anyChoice, hint = scanned && unnamed] {
                setSelectedField(std::nullopt);
                setFormNote(detectFieldsNote(qsizetype(added->size()), anyChoice, hint));
            }));
    });
    watcher->setFuture(Workers::run(Workers::engine, [bytes, engine = CoreBridge::formEngine()] {
        Detection found;
        try {
            found.proposals = CoreBridge::detectFormFields(engine, bytes, {});
        } catch (...) {
            found.error = CoreBridge::describe(std::current_exception());
        }
        return found;
    }));
}
