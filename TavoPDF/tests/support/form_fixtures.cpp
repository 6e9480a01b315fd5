/*
 * Supplies form fields to tests in two ways. One swaps the form engine's operations for recorders
 * that answer from the test's own list and return the input bytes with a note appended. The other
 * builds a PDF by adding fields one by one through CoreBridge. The recorders sit in a shared
 * table, which the session's FakeEngine restores when it ends.
 */
#include "support/form_fixtures.hpp"

#include "forms/FormEngine.hpp"
#include "session/CoreBridge.hpp"

namespace fixtures {

FormFieldInfo field(const QString& name, FormFieldInfo::Kind kind,
                    const std::vector<std::tuple<qint64, QRectF, qint64>>& widgets) {
    FormFieldInfo info;
    info.name = name;
    info.kind = kind;
    for (const auto& [page, rect, tab] : widgets) {
        FormFieldInfo::Widget widget;
        widget.page = page;
        widget.rect = rect;
        widget.tabIndex = tab;
        // Numbered before the widget is added, so the first radio button gets On0 and the second
        // On1.
        if (kind == FormFieldInfo::Kind::checkbox || kind == FormFieldInfo::Kind::radio)
            widget.onState = QStringLiteral("On%1").arg(info.widgets.size());
        info.widgets.push_back(widget);
    }
    return info;
}

// The lambdas outlive this call and hold `fields` as a pointer and `calls` by reference, so both
// must live as long as the engine may be asked. The list is copied at each read, so a test may
// change it between versions; recorded edits leave it alone.
void fakeFields(Session& session, const std::vector<FormFieldInfo>* fields, FieldCalls& calls) {
    auto marked = [&calls](const QByteArray& pdf, const QString& operation) {
        calls.operations << operation;
        return pdf + "\n% " + operation.toUtf8() + "\n";
    };
    auto& e = CoreBridge::formEngine();
    e.formFields = [fields](const QByteArray&) { return *fields; };
    e.setFieldValue = [&calls, marked](const QByteArray& pdf, const QString& name, const FieldEdit& value) {
        calls.values.push_back(value);
        return marked(pdf, "fill " + name);
    };
    e.addFormField = [&calls, marked](const QByteArray& pdf, uint32_t page, const CoreBridge::Rect& r,
                                      const CoreBridge::FieldDesign& design) {
        calls.designs.push_back(design);
        calls.rects.push_back(r);
        // The design is already recorded here, so a first unnamed field is "Field 1"; updates
        // count too, so after one update it would be "Field 2".
        const QString name = design.name.isEmpty() ? QStringLiteral("Field %1").arg(calls.designs.size()) : design.name;
        return CoreBridge::AddedField{marked(pdf, QStringLiteral("add %1 on %2").arg(name).arg(page)), name, 0};
    };
    e.updateFormField = [&calls, marked](const QByteArray& pdf, const QString& name, uint32_t widget,
                                         const CoreBridge::FieldDesign& design) {
        calls.designs.push_back(design);
        return marked(pdf, QStringLiteral("update %1/%2").arg(name).arg(widget));
    };
    e.deleteFormField = [marked](const QByteArray& pdf, const QString& name, std::optional<uint32_t> widget) {
        return marked(pdf, QStringLiteral("delete %1%2").arg(name, widget ? QStringLiteral("/%1").arg(*widget) : ""));
    };
    e.setFormFieldRect = [&calls, marked](const QByteArray& pdf, const QString& name, uint32_t widget,
                                          const CoreBridge::Rect& r) {
        calls.rects.push_back(r);
        return marked(pdf, QStringLiteral("rect %1/%2").arg(name).arg(widget));
    };
    e.setTabOrder = [marked](const QByteArray& pdf, uint32_t page, const std::vector<CoreBridge::FieldWidgetRef>& order) {
        QStringList steps;
        for (const auto& ref : order) steps << QStringLiteral("%1/%2").arg(ref.name).arg(ref.widgetIndex);
        return marked(pdf, QStringLiteral("tabs %1: %2").arg(page).arg(steps.join(' ')));
    };
}

QByteArray formDocument(int pages, const std::vector<PlacedField>& fields) {
    QByteArray pdf = makePdf(pages);
    for (const PlacedField& placed : fields) {
        // The leading :: is needed because the variable being declared already hides the function.
        // The tool must have a design, since the result is dereferenced.
        FormFieldDesign design = *::design(placed.tool);
        design.name = placed.name;
        pdf = CoreBridge::addFormField(pdf, placed.page, placed.rect, design).pdf;
    }
    return pdf;
}

}  // namespace fixtures
