/*
 * Shows the side panel of form design: the settings of the selected field, else the fields in tab
 * order, else a hint on how to add some. refresh() makes that choice from the model, and signals
 * reach it through scheduleRefresh(), which gathers several into one pass. Clicks go to the model
 * or its session, and the panel follows when formStateChanged comes back. While a new version's
 * form is being read, the old content stays. The inspector may hold input not yet committed, so
 * inspector_ is cleared and the inspector finished before another content takes its place.
 */
#include "forms/FormFieldPanel.hpp"

#include "forms/FieldSettings.hpp"
#include "forms/FormWidgets.hpp"
#include "ui/Symbols.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A field's name on one line, cut to the label's width so that its distinct end
// stays; the whole name is the accessible name.
class FieldNameLabel : public QLabel {
public:
    FieldNameLabel(const QString& name, const QFont& font) : name_(name) {
        // Plain text, so a field name that looks like markup is shown letter by letter.
        setTextFormat(Qt::PlainText);
        setFont(font);
        setAccessibleName(name);
        // The name's length has no say in the width: a long name is cut to the room there is
        // instead of widening the panel. This also keeps setText() in resizeEvent() from asking
        // for another width.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumWidth(1);
        setText(name);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Cut from the full name, not from the text shown, or a label that grows wider again could
        // not get its lost letters back.
        setText(Forms::elidedFieldName(name_, QFontMetricsF(font()), width()));
    }

private:
    QString name_;
};

// The row's select button: its whole area takes the click.
class RowButton : public QWidget {
public:
    explicit RowButton(std::function<void()> pressed) : pressed_(std::move(pressed)) { setCursor(Qt::PointingHandCursor); }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The release has to fall inside the row, so pressing and then dragging off it cancels the
        // click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) pressed_();
    }

private:
    std::function<void()> pressed_;
};

QToolButton* arrow(const char* symbolName, const QString& help, const QString& accessible, bool enabled) {
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setIcon(symbolIcon(symbolName));
    button->setToolTip(help);
    button->setAccessibleName(accessible);
    button->setEnabled(enabled);
    // A click leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QPushButton* flatButton(const QString& text, double base) {
    auto* button = new QPushButton(text);
    button->setFlat(true);
    button->setFont(ThemeStore::shared().font(base));
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 0 2px; }"));
    return button;
}

}  // namespace

FormFieldPanel::FormFieldPanel(DocumentViewModel& model, QWidget* parent)
    : QWidget(parent), model_(&model.feature<FormsModel>()) {
    setObjectName(QStringLiteral("formFieldPanel"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 10, 12, 10);
    header->addWidget(Forms::label(QStringLiteral("Form Fields"), 13, QFont::DemiBold));
    header->addStretch(1);
    QPushButton* done = flatButton(QStringLiteral("Done"), 13);
    connect(done, &QPushButton::clicked, this, [this] {
        if (model_) model_->setDesigningForm(false);
    });
    header->addWidget(done);
    layout_->addLayout(header);
    layout_->addWidget(Forms::divider());

    // Model changes, a newly displayed version and a theme change all end in scheduleRefresh(), so
    // one action that sets off several of them rebuilds the panel once.
    connect(model_, &FormsModel::formStateChanged, this, &FormFieldPanel::scheduleRefresh);
    connect(&model, &DocumentViewModel::displayed, this, &FormFieldPanel::scheduleRefresh);
    connect(&ThemeStore::shared(), &ThemeStore::changed, this, [this] {
        // The sizes change: everything is made again.
        if (inspector_) {
            FieldSettings* old = inspector_;
            // Cleared before finish(), because committing can send signals that lead back to this
            // panel. With no inspector left, the next refresh makes a new one in the new sizes
            // instead of updating the old.
            inspector_ = nullptr;
            old->finish();
        }
        scheduleRefresh();
    });
    // Called directly, so content is there at once if the form has been read. If not, content_
    // stays null until the read reports back, which is why button() and row() test it.
    refresh();
}

FormFieldPanel::~FormFieldPanel() {
    // What the inspector still holds is committed before the panel goes.
    if (inspector_) inspector_->finish();
}

int FormFieldPanel::numberWidth(TextSize size) { return ThemeStore::scaledSize(16, size); }
int FormFieldPanel::symbolWidth(TextSize size) { return ThemeStore::scaledSize(18, size); }

// Further requests are dropped while one is pending. The zero timer runs once control is back in
// the event loop, so a button's click handler has ended before its list is replaced.
void FormFieldPanel::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QTimer::singleShot(0, this, [this] {
        // A direct refresh() in the meantime clears the flag, and this one then has nothing left
        // to do.
        if (refreshPending_) refresh();
    });
}

void FormFieldPanel::setContent(QWidget* content) {
    if (content_) {
        if (auto* scroll = content_->findChild<QScrollArea*>(QStringLiteral("fieldList")))
            listScroll_ = scroll->verticalScrollBar()->value();
        layout_->removeWidget(content_);
        content_->hide();
        // Deleted later and not at once, as one of its widgets may still be handling an event;
        // hidden so that it does not show beside the new content until then.
        content_->deleteLater();
    }
    content_ = content;
    layout_->addWidget(content_, 1);
    content_->show();
}

void FormFieldPanel::refresh() {
    refreshPending_ = false;
    if (!model_) return;
    // A new version's fields are read on a worker; what shows stays until they
    // arrive (formStateChanged), rather than the window waiting for them.
    if (!model_->formRead()) return;
    const std::optional<FieldRef> selected = model_->selectedField();
    // Stays empty when the selected field no longer exists, for instance after it was deleted; the
    // panel then falls back to the list.
    const std::optional<FormFieldInfo> field = selected ? model_->fieldInfo(*selected) : std::nullopt;
    // The same widget keeps its inspector and only gets the new values. Making a new one on each
    // change would take away the control the user is working in.
    if (selected && field && inspector_ && inspector_->ref() == *selected) {
        inspector_->setField(*field);
        return;
    }
    // The inspector of another widget (or none) goes; what it holds is committed
    // without selecting its field again.
    if (FieldSettings* old = inspector_) {
        // Cleared first, so a refresh set off by the commit does not finish the same inspector
        // twice.
        inspector_ = nullptr;
        old->finish();
        // The commit may have changed the selection and asked for a refresh.
        refreshPending_ = false;
        // Starts over, since selection and fields may differ after the commit. The second pass
        // finds no inspector and goes on below, or returns early if the commit made a version that
        // is still being read; the finished inspector then stays on view until the fields arrive.
        return refresh();
    }
    if (selected && field) {
        inspector_ = new FieldSettings(model_->session(), *selected, *field);
        setContent(inspector_);
        return;
    }
    setContent(model_->formFields().empty() ? emptyState() : fieldList());
}

QWidget* FormFieldPanel::detectButton() {
    auto* button = new QPushButton;
    button->setObjectName(QStringLiteral("Detect Fields"));
    button->setAccessibleName(QStringLiteral("Detect Fields"));
    button->setToolTip(QStringLiteral("Make fields of the lines to write on, checkboxes and empty boxes, named after their labels"));
    button->setFocusPolicy(Qt::NoFocus);
    if (model_->detectingFields()) {
        // A spinner beside the words, inside the button.
        auto* row = new QHBoxLayout(button);
        row->setContentsMargins(10, 0, 10, 0);
        row->setSpacing(6);
        row->addWidget(new Forms::Spinner(Forms::scaled(12)));
        auto* words = new QLabel(QStringLiteral("Looking for Fields…"));
        row->addWidget(words);
        // The button has no text of its own in this state, so its size hint does not cover the row
        // laid out inside it. The minimum size makes room for the spinner and the words, with 8
        // pixels added in height.
        button->setMinimumSize(row->sizeHint() + QSize(0, 8));
        button->setAccessibleDescription(words->text());
        // Disabled while a detection runs, so a second one can't be started from here.
        button->setEnabled(false);
    } else {
        button->setText(QStringLiteral("Detect Fields"));
        button->setIcon(symbolIcon("wand.and.stars"));
    }
    connect(button, &QPushButton::clicked, this, [this] {
        if (model_) model_->detectFields();
    });
    // The holder's stretch takes up the spare width, so the button keeps its natural size at the
    // left.
    auto* holder = new QWidget;
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(button);
    line->addStretch(1);
    return holder;
}

QWidget* FormFieldPanel::note() {
    // No note gives null, and the callers then leave out the widget together with its spacing.
    const std::optional<QString>& text = model_->formNote();
    if (!text) return nullptr;
    auto* shown = Forms::label(*text, 11.5);
    shown->setWordWrap(true);
    // The style sheet below selects by this name, which confines the background and padding to
    // this label.
    shown->setObjectName(QStringLiteral("note"));
    shown->setStyleSheet(QStringLiteral("QLabel#note { background: %1; border-radius: 6px; padding: 8px; }")
                             .arg(Forms::rgba(ThemeStore::shared().accent(), 0.12)));
    return shown;
}

QWidget* FormFieldPanel::emptyState() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    // This stretch and the one at the end share the spare height, which centres the hint
    // vertically.
    column->addStretch(1);
    auto* icon = new QLabel;
    const int size = Forms::scaled(28);
    icon->setPixmap(symbolIcon("rectangle.and.pencil.and.ellipsis").pixmap(size, size, QIcon::Disabled));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    QLabel* title = Forms::label(QStringLiteral("No Fields Yet"), 13, QFont::DemiBold);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    for (const QString& text :
         {QStringLiteral("Pick a field type in the toolbar, then click the page to place it or drag to size it."),
          QStringLiteral("Or let TavoPDF find the lines to write on and the boxes of a flat or scanned form.")}) {
        QLabel* line = Forms::label(text, 12, QFont::Normal, true);
        line->setWordWrap(true);
        line->setAlignment(Qt::AlignCenter);
        column->addWidget(line);
    }
    QWidget* detect = detectButton();
    column->addWidget(detect, 0, Qt::AlignHCenter);
    if (QWidget* shown = note()) column->addWidget(shown);
    column->addStretch(1);
    return box;
}

QWidget* FormFieldPanel::fieldList() {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("fieldList"));
    scroll->setFocusPolicy(Qt::NoFocus);
    // The contents take the width of the view and there is no horizontal bar, so long names are
    // cut rather than scrolled to.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always shown, so the width for the names does not change when the list outgrows the panel.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* inside = new QWidget;
    auto* column = new QVBoxLayout(inside);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(2);

    // refresh() comes here only after formRead() was true, so neither this call nor the field
    // calls below have to wait for a read.
    if (model_->builtForm()) {
        auto* section = new QVBoxLayout;
        section->setSpacing(6);
        section->setContentsMargins(0, 0, 0, 10);
        section->addWidget(Forms::label(QStringLiteral("Made with the form builder"), 11, QFont::DemiBold));
        QPushButton* edit = flatButton(QStringLiteral("Edit in Form Builder…"), 12);
        edit->setIcon(symbolIcon("list.bullet.rectangle"));
        connect(edit, &QPushButton::clicked, this, [this] {
            if (model_) model_->session().setShowFormBuilder(true);
        });
        QPushButton* collect = flatButton(QStringLiteral("Collect Responses…"), 12);
        collect->setIcon(symbolIcon("tray.and.arrow.down"));
        connect(collect, &QPushButton::clicked, this, [this] {
            if (model_) model_->session().setShowResponses(true);
        });
        section->addWidget(edit, 0, Qt::AlignLeft);
        section->addWidget(collect, 0, Qt::AlignLeft);
        column->addLayout(section);
    }
    if (QWidget* shown = note()) {
        column->addWidget(shown);
        column->addSpacing(6);
    }
    QLabel* explained = Forms::label(
        QStringLiteral("In the order Tab visits them, page by page. The arrows move a field earlier or later."), 11,
        QFont::Normal, true);
    explained->setWordWrap(true);
    column->addWidget(explained);
    column->addSpacing(4);

    for (qint64 page : model_->pagesWithFields()) {
        auto* header = new QHBoxLayout;
        header->setContentsMargins(0, 8, 0, 2);
        // Page indices count from 0, so index 0 is headed "Page 1".
        header->addWidget(Forms::label(QStringLiteral("Page %1").arg(page + 1), 11.5, QFont::DemiBold));
        header->addStretch(1);
        QPushButton* rows = flatButton(QStringLiteral("Order by Rows"), 11);
        rows->setToolTip(QStringLiteral("Top to bottom, each row left to right"));
        connect(rows, &QPushButton::clicked, this, [this, page] {
            if (model_) model_->orderTabsByRows(page);
        });
        header->addWidget(rows);
        column->addLayout(header);
        const auto entries = model_->tabOrder(page);
        // Numbers start again at 1 on each page, as the tab order is kept per page. The first
        // entry can't go up and the last can't go down; a page's only field is both, so both its
        // arrows are disabled.
        for (size_t i = 0; i < entries.size(); ++i)
            column->addWidget(rowFor(entries[i], int(i) + 1, i == 0, i + 1 == entries.size()));
    }
    column->addSpacing(12);
    column->addWidget(detectButton());
    column->addStretch(1);
    scroll->setWidget(inside);
    // The place in the list stays while it is made again.
    QTimer::singleShot(0, scroll, [scroll, value = listScroll_] { scroll->verticalScrollBar()->setValue(value); });
    return scroll;
}

QWidget* FormFieldPanel::rowFor(const FormsModel::TabEntry& entry, int number, bool first, bool last) {
    const TextSize size = ThemeStore::shared().textSize();
    auto* row = new QWidget;
    // row() finds the widget by this name, so the two patterns have to stay the same. The widget
    // index tells the buttons of one radio group apart, since they share the field's name.
    row->setObjectName(QStringLiteral("row %1/%2").arg(entry.ref.name).arg(entry.ref.widget));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);

    // The ref is captured by value, because the entry belongs to a local list in fieldList() that
    // is gone by the time of a click.
    auto* select = new RowButton([this, ref = entry.ref] {
        if (model_) model_->showField(ref);
    });
    select->setObjectName(QStringLiteral("select"));
    select->setToolTip(entry.field.name);
    select->setAccessibleName(entry.field.name);
    auto* label = new QHBoxLayout(select);
    label->setContentsMargins(0, 3, 0, 3);
    label->setSpacing(8);
    QFont digits = ThemeStore::shared().font(10.5, QFont::DemiBold);
    auto* numberLabel = new QLabel(QString::number(number));
    numberLabel->setFont(digits);
    numberLabel->setForegroundRole(QPalette::PlaceholderText);
    numberLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A minimum width scaled with the text size lines up the right-aligned digits of all rows,
    // while a longer number can still take more.
    numberLabel->setMinimumWidth(numberWidth(size));
    label->addWidget(numberLabel);
    auto* icon = new QLabel;
    const int glyph = Forms::scaled(14);
    icon->setPixmap(symbolIcon(kindSymbol(entry.field)).pixmap(glyph, glyph, QIcon::Disabled));
    icon->setFixedWidth(symbolWidth(size));
    icon->setAlignment(Qt::AlignCenter);
    label->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(new FieldNameLabel(entry.field.name, ThemeStore::shared().font(12.5)));
    texts->addWidget(Forms::label(kindLabel(entry.field), 10.5, QFont::Normal, true));
    // The texts take the spare width of the row; number, icon and arrows keep theirs.
    label->addLayout(texts, 1);
    line->addWidget(select, 1);

    QToolButton* up = arrow("chevron.up", QStringLiteral("Earlier in the tab order"),
                            QStringLiteral("Move %1 earlier").arg(entry.field.name), !first);
    // The ref is passed, not the number shown, so the model looks up the field's place in the
    // order at the moment of the click.
    connect(up, &QToolButton::clicked, this, [this, ref = entry.ref] {
        if (model_) model_->moveInTabOrder(ref, -1);
    });
    QToolButton* down = arrow("chevron.down", QStringLiteral("Later in the tab order"),
                              QStringLiteral("Move %1 later").arg(entry.field.name), !last);
    connect(down, &QToolButton::clicked, this, [this, ref = entry.ref] {
        if (model_) model_->moveInTabOrder(ref, 1);
    });
    line->addWidget(up);
    line->addWidget(down);
    return row;
}

// `n` counts from 0 among the matches, and it goes down only when the name fits: with n = 1, the
// first "Order by Rows" lowers it to 0 and the second is returned. The accessible name is compared
// too, as the arrows have no text. Done sits in the header outside content_ and is not found here.
QAbstractButton* FormFieldPanel::button(const QString& name, int n) const {
    if (!content_) return nullptr;
    for (QAbstractButton* b : content_->findChildren<QAbstractButton*>())
        if ((b->text() == name || b->accessibleName() == name) && n-- == 0) return b;
    return nullptr;
}

// Returns the clickable area inside the row, not the row itself; null when the field is not
// listed.
QWidget* FormFieldPanel::row(const FieldRef& ref) const {
    if (!content_) return nullptr;
    QWidget* found = content_->findChild<QWidget*>(QStringLiteral("row %1/%2").arg(ref.name).arg(ref.widget));
    return found ? found->findChild<QWidget*>(QStringLiteral("select")) : nullptr;
}

QStringList FormFieldPanel::shownTexts() const {
    QStringList texts;
    for (QWidget* w : findChildren<QWidget*>()) {
        // Asks whether the widget would be visible if the panel were, so the texts can be read
        // from a panel that is not on screen.
        if (!w->isVisibleTo(const_cast<FormFieldPanel*>(this))) continue;
        // A field's name comes out as cut to its label's width, not necessarily in full.
        if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty()) texts << l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty()) texts << b->text();
    }
    return texts;
}
