// The form builder's panes: the block list with its Add menu, the inspector of the
// selected block and the footer that builds the form.
#include "forms/FormBuilderView.hpp"

#include "forms/FormEngine.hpp"
#include "forms/FormPreview.hpp"
#include "forms/FormWidgets.hpp"
#include "session/CoreBridge.hpp"
#include "ui/Symbols.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace {

// A page break goes by its kind name even when it carries a label, since switching a block's type
// in the inspector replaces the kind alone and leaves the old label in place. A block with an
// empty label falls back to its kind name too, so the first line of a row isn't blank.
QString rowTitle(const FormDraftBlock& block) {
    if (block.kind == FormDraftBlock::Kind::pageBreak) return title(block.kind);
    return block.label.isEmpty() ? title(block.kind) : block.label;
}

// The row's second line, put together in a fixed order: an email block with both flags set reads
// "Email, half width, required".
QString rowDetail(const FormDraftBlock& block) {
    QString detail = title(block.kind);
    if (block.half) detail += QStringLiteral(", half width");
    if (block.required) detail += QStringLiteral(", required");
    return detail;
}

// Plain text blocks say "Text", kinds that ask something say "Question", and that leaves "Words"
// for titles and headings. Page breaks get no label field in the inspector, so their caption isn't
// shown.
QString labelCaption(FormDraftBlock::Kind kind) {
    if (kind == FormDraftBlock::Kind::text) return QStringLiteral("Text");
    return asks(kind) ? QStringLiteral("Question") : QStringLiteral("Words");
}

QLabel* caption(const QString& text) { return Forms::label(text, 11, QFont::DemiBold); }

}  // namespace

// Builds the panes from left to right, then the footer and the render timer, and fills them all at
// the end. The initial selection is settled first because both the list and the inspector are
// drawn from it.
FormBuilderView::FormBuilderView(FormDraft draft, FormBuilderPurpose purpose, Done done, QWidget* parent)
    : QWidget(parent), draft_(std::move(draft)), purpose_(purpose), done_(std::move(done)) {
    setMinimumSize(1000, 640);
    // The first question is selected, else the first block.
    const auto& blocks = draft_.blocks;
    // With the starter draft the title and the text ask nothing, so the third block, "Full name",
    // opens selected. An empty draft leaves the selection unset.
    auto asking = std::find_if(blocks.begin(), blocks.end(), [](const FormDraftBlock& b) { return asks(b.kind); });
    if (asking != blocks.end()) selection_ = asking->id;
    else if (!blocks.empty()) selection_ = blocks.front().id;

    // Block list.
    listPane_ = new QWidget;
    listPane_->setFixedWidth(250);
    auto* listLayout = new QVBoxLayout(listPane_);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 8, 12, 8);
    header->addWidget(Forms::label(QStringLiteral("Blocks"), 13, QFont::DemiBold));
    header->addStretch();
    auto* addButton = new QToolButton;
    addButton->setText(QStringLiteral("Add"));
    addButton->setIcon(symbolIcon("plus"));
    addButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addButton->setPopupMode(QToolButton::InstantPopup);
    addButton->setToolTip(QStringLiteral("Add a block below the selected one"));
    addButton->setObjectName(QStringLiteral("addBlock"));
    auto* addMenu = new QMenu(addButton);
    // Adds one group of kinds to the menu, each action carrying its own copy of the kind to add.
    // An empty name leaves out the heading, which lets the page break stand alone below a plain
    // separator.
    auto section = [this, addMenu](const QString& name, const std::vector<FormDraftBlock::Kind>& kinds) {
        if (!name.isEmpty()) addMenu->addSection(name);
        for (FormDraftBlock::Kind kind : kinds)
            addMenu->addAction(symbolIcon(symbol(kind)), title(kind), this, [this, kind] { add(kind); });
    };
    section(QStringLiteral("Text"), readingKinds());
    section(QStringLiteral("Questions"), questionKinds());
    section(QStringLiteral("Signing"), signingKinds());
    addMenu->addSeparator();
    section(QString(), {FormDraftBlock::Kind::pageBreak});
    addButton->setMenu(addMenu);
    header->addWidget(addButton);
    listLayout->addLayout(header);
    list_ = new QListWidget;
    list_->setDragDropMode(QAbstractItemView::InternalMove);
    list_->setDefaultDropAction(Qt::MoveAction);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setIconSize(QSize(20, 20));
    listLayout->addWidget(list_);
    // Passes a click or key move in the list on to select(). The guard ignores the changes
    // refreshList() causes itself while it refills the list, and a null item means that no row is
    // current.
    connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (updatingList_ || !item) return;
        select(QUuid(item->data(Qt::UserRole).toString()));
    });
    // Dragging rows changes only the list widget, so the draft has to be brought into line
    // afterwards. Rows are matched to blocks by the id stored in each item, because row numbers no
    // longer agree with the draft's indexes.
    connect(list_->model(), &QAbstractItemModel::rowsMoved, this, [this] {
        if (updatingList_) return;
        // The dragged rows' new order becomes the draft's.
        std::vector<FormDraftBlock> reordered;
        for (int row = 0; row < list_->count(); ++row) {
            const QUuid id(list_->item(row)->data(Qt::UserRole).toString());
            auto found = std::find_if(draft_.blocks.begin(), draft_.blocks.end(),
                                      [&id](const FormDraftBlock& b) { return b.id == id; });
            if (found != draft_.blocks.end()) reordered.push_back(*found);
        }
        // A row without a matching block would make the new order shorter than the draft. The
        // order is then dropped rather than losing a block.
        if (reordered.size() != draft_.blocks.size()) return;
        draft_.blocks = std::move(reordered);
        draftChanged(true);
    });

    // Inspector.
    inspector_ = new QWidget;
    inspectorLayout_ = new QVBoxLayout(inspector_);
    auto* inspectorScroll = new QScrollArea;
    inspectorScroll->setWidgetResizable(true);
    inspectorScroll->setWidget(inspector_);
    inspectorScroll->setFixedWidth(320);
    inspectorScroll->setFrameShape(QFrame::NoFrame);

    // Preview.
    previewPane_ = new QWidget;
    previewPane_->setObjectName(QStringLiteral("formPreview"));
    // A plain widget paints its palette's window colour only with auto fill on; without this the
    // grey set below wouldn't show.
    previewPane_->setAutoFillBackground(true);
    {
        QPalette grey = previewPane_->palette();
        QColor fill = QColor(128, 128, 128);
        fill.setAlphaF(0.15f);
        grey.setColor(QPalette::Window, fill);
        previewPane_->setPalette(grey);
    }
    // The spinner page is added first, and a stacked layout shows its first widget, so the pane
    // opens on the spinner until the current page is changed.
    previewStack_ = new QStackedLayout(previewPane_);
    auto* spinnerHolder = new QWidget;
    auto* spinnerLayout = new QVBoxLayout(spinnerHolder);
    spinnerLayout->addWidget(new Forms::Spinner(24), 0, Qt::AlignCenter);
    previewStack_->addWidget(spinnerHolder);
    previewScroll_ = new QScrollArea;
    previewScroll_->setWidgetResizable(true);
    previewScroll_->setFrameShape(QFrame::NoFrame);
    // Lets the pane's translucent grey show through behind the page pictures.
    previewScroll_->setStyleSheet(QStringLiteral("background: transparent;"));
    column_ = new FormPreviewColumn(this);
    previewScroll_->setWidget(column_);
    previewStack_->addWidget(previewScroll_);

    auto* panes = new QHBoxLayout;
    panes->setSpacing(0);
    panes->addWidget(listPane_);
    panes->addWidget(Forms::divider(Qt::Vertical));
    panes->addWidget(inspectorScroll);
    panes->addWidget(Forms::divider(Qt::Vertical));
    panes->addWidget(previewPane_, 1);

    // Footer.
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 12, 12, 12);
    footer->addWidget(new QLabel(QStringLiteral("Paper")));
    paper_ = new QComboBox;
    for (FormDraft::PageSize size : allPageSizes()) paper_->addItem(title(size), rawValue(size));
    // allPageSizes() returns the same static vector each time, so iterators from separate calls
    // may be compared and subtracted. The resulting position doubles as the combo box index. This
    // runs before the connection below, so the initial choice doesn't count as an edit.
    paper_->setCurrentIndex(int(std::find(allPageSizes().begin(), allPageSizes().end(), draft_.pageSize) -
                                allPageSizes().begin()));
    connect(paper_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0) return;
        const FormDraft::PageSize size = allPageSizes()[size_t(index)];
        if (size == draft_.pageSize) return;
        draft_.pageSize = size;
        // The paper isn't shown in the inspector, so its fields can stay as they are while the
        // preview is laid out anew.
        draftChanged(false);
    });
    footer->addWidget(paper_);
    message_ = new QLabel;
    message_->setWordWrap(true);
    // Room for two lines of text plus a small margin, so a long failure message can't push the
    // footer up into the panes.
    message_->setMaximumHeight(message_->fontMetrics().lineSpacing() * 2 + 2);
    footer->addWidget(message_, 1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    // Cancelling only announces the dismissal: nothing is built and done_ isn't called.
    connect(cancel, &QPushButton::clicked, this, &FormBuilderView::dismissed);
    footer->addWidget(cancel);
    primary_ = new QPushButton(purpose_ == FormBuilderPurpose::create ? QStringLiteral("Create Form")
                                                                      : QStringLiteral("Update Form"));
    primary_->setDefault(true);
    primary_->setAutoDefault(true);
    connect(primary_, &QPushButton::clicked, this, &FormBuilderView::finish);
    footer->addWidget(primary_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(panes, 1);
    layout->addWidget(Forms::divider());
    layout->addLayout(footer);

    // Single shot, so each start leads to one render at most. Starting a running QTimer begins its
    // 250 ms again, which lets a burst of restarts end in one timeout.
    wait_ = new QTimer(this);
    wait_->setSingleShot(true);
    wait_->setInterval(250);
    connect(wait_, &QTimer::timeout, this, &FormBuilderView::startRender);

    // The first fill has to wait until here, as these calls use the list, the inspector layout,
    // the footer widgets and the timer made above.
    refreshList();
    rebuildInspector();
    refreshFooter();
    scheduleRender();
}

FormBuilderView::~FormBuilderView() = default;

// Replaces the whole draft from outside. An equal draft is ignored, so it costs neither a rebuilt
// inspector nor a new render. The selection is kept by id: if the new draft has no such block,
// selectedIndex() finds nothing and the inspector shows its empty state.
void FormBuilderView::setDraft(const FormDraft& draft) {
    if (draft == draft_) return;
    draft_ = draft;
    draftChanged(true);
}

// Selecting changes no content, so the preview is only repainted and not rendered again. The early
// return for an unchanged id also spares the inspector's fields, which a rebuild would replace
// while they are in use.
void FormBuilderView::select(const std::optional<QUuid>& id) {
    if (id == selection_) return;
    selection_ = id;
    refreshList();
    rebuildInspector();
    if (column_) column_->update();
}

// The selection is held as an id and looked up on each call, so it follows its block through
// moves, drags and insertions. Returns nothing when no block is selected or the id is no longer in
// the draft.
std::optional<qsizetype> FormBuilderView::selectedIndex() const {
    if (!selection_) return std::nullopt;
    for (size_t i = 0; i < draft_.blocks.size(); ++i)
        if (draft_.blocks[i].id == *selection_) return qsizetype(i);
    return std::nullopt;
}

// The pointer leads into the draft's vector, so it must not be kept across an insertion, a removal
// or a replaced draft. Null when selectedIndex() finds nothing.
FormDraftBlock* FormBuilderView::selectedBlock() {
    const auto i = selectedIndex();
    return i ? &draft_.blocks[size_t(*i)] : nullptr;
}

// The common end of every edit to the draft. Pass false when the edit comes from an inspector
// field: a rebuild would replace the very widget being typed in, along with its focus and cursor.
void FormBuilderView::draftChanged(bool inspector) {
    refreshList();
    if (inspector) rebuildInspector();
    refreshFooter();
    scheduleRender();
}

// Puts the new block right below the selected one and selects it, so adding several in a row keeps
// their order. With index 1 selected the block goes in at 2; with no selection it goes to the end.
void FormBuilderView::add(FormDraftBlock::Kind kind) {
    FormDraftBlock block = FormDraftBlock::make(kind);
    const auto at = selectedIndex();
    const size_t index = at ? size_t(*at + 1) : draft_.blocks.size();
    draft_.blocks.insert(draft_.blocks.begin() + qsizetype(index), block);
    selection_ = block.id;
    draftChanged(true);
}

// Swaps two blocks, which amounts to a move only for steps of one; a larger step would exchange
// the blocks and leave those between in place. A target outside the list does nothing, such as
// index 0 moved by -1.
void FormBuilderView::move(qsizetype index, int by) {
    const qsizetype target = index + by;
    const qsizetype count = qsizetype(draft_.blocks.size());
    if (index < 0 || index >= count || target < 0 || target >= count) return;
    std::swap(draft_.blocks[size_t(index)], draft_.blocks[size_t(target)]);
    draftChanged(true);
}

void FormBuilderView::deleteSelected() {
    const auto at = selectedIndex();
    if (!at) return;
    draft_.blocks.erase(draft_.blocks.begin() + *at);
    // The block that slides into the gap is selected next, or the new last one. Removing index 2
    // of three leaves two blocks and min(2, 1) picks index 1; removing the only block gives -1 and
    // clears the selection.
    const qsizetype next = std::min(*at, qsizetype(draft_.blocks.size()) - 1);
    if (next >= 0) selection_ = draft_.blocks[size_t(next)].id;
    else selection_.reset();
    draftChanged(true);
}

// Builds synchronously from the current draft, not from the preview's pictures. An earlier failure
// is cleared first, so the footer doesn't go on showing it after a build that works.
void FormBuilderView::finish() {
    if (draft_.blocks.empty()) return;
    failure_.reset();
    QByteArray bytes;
    try {
        bytes = CoreBridge::buildForm(draft_);
    } catch (...) {
        // The current exception can be read only inside the handler, so it is turned into text
        // here. The builder then stays open with its draft untouched.
        failure_ = QStringLiteral("The form couldn't be made. ") + CoreBridge::describe(std::current_exception());
        refreshFooter();
        return;
    }
    refreshFooter();
    if (!done_) {
        emit dismissed();
        return;
    }
    // A host that could not take the form keeps the builder open with the draft.
    done_(bytes, [self = QPointer<FormBuilderView>(this)] {
        if (self) emit self->dismissed();
    });
}

// Rebuilds every row from the draft instead of patching single ones. Clearing the list and setting
// the current row emit the same signals as a user's click, so updatingList_ stays true throughout
// to keep them from reaching select().
void FormBuilderView::refreshList() {
    updatingList_ = true;
    list_->clear();
    for (const FormDraftBlock& block : draft_.blocks) {
        auto* item = new QListWidgetItem(symbolIcon(symbol(block.kind)), rowTitle(block) + u'\n' + rowDetail(block));
        // The id is what ties a row to its block; the selection and drag handlers both read it
        // back from here.
        item->setData(Qt::UserRole, block.id.toString());
        item->setFlags(item->flags() | Qt::ItemIsDragEnabled);
        // Without the drop flag a row can't be a drop target itself, so a dragged row lands
        // between others and not on top of one.
        item->setFlags(item->flags() & ~Qt::ItemIsDropEnabled);
        list_->addItem(item);
        if (selection_ && block.id == *selection_) list_->setCurrentItem(item);
    }
    if (!selectedIndex()) list_->setCurrentItem(nullptr);
    updatingList_ = false;
}

// One label serves three cases, in order of weight: a failure, then the warning that goes with
// updating, then nothing. A failure hides the warning until the next call to finish() clears it.
void FormBuilderView::refreshFooter() {
    primary_->setEnabled(!draft_.blocks.empty());
    if (failure_) {
        message_->setText(*failure_);
        message_->setStyleSheet(QStringLiteral("color: red;"));
    } else if (purpose_ == FormBuilderPurpose::update) {
        message_->setText(QStringLiteral("Updating lays the pages out again: fields moved by hand and anything drawn "
                                         "on the pages go back to the form's layout."));
        // A style sheet colour wins over the palette, so the red has to go before the placeholder
        // colour can show.
        message_->setStyleSheet(QString());
        message_->setForegroundRole(QPalette::PlaceholderText);
    } else {
        message_->clear();
    }
}

// Empties the inspector and builds it again for the selected block. Fields get their starting
// values before their signals are connected, so filling them in doesn't count as an edit.
void FormBuilderView::rebuildInspector() {
    while (QLayoutItem* item = inspectorLayout_->takeAt(0)) {
        // Deleted later and not at once, because a rebuild can be started by a widget in this very
        // layout, such as the Up button in the middle of its click.
        if (QWidget* w = item->widget()) w->deleteLater();
        // The type row and the button row are nested layouts. Their widgets belong to the
        // inspector and not to the layout, so deleting the layout alone would leave them on
        // screen.
        if (QLayout* l = item->layout()) {
            while (QLayoutItem* inner = l->takeAt(0)) {
                if (inner->widget()) inner->widget()->deleteLater();
                delete inner;
            }
        }
        delete item;
    }
    const auto at = selectedIndex();
    if (!at) {
        inspectorLayout_->addSpacing(40);
        auto* none = Forms::label(QStringLiteral("No Block Selected"), 13, QFont::DemiBold);
        none->setObjectName(QStringLiteral("noBlock"));
        inspectorLayout_->addWidget(none, 0, Qt::AlignHCenter);
        inspectorLayout_->addWidget(Forms::label(QStringLiteral("Pick a block, or add one with +."), 13, QFont::Normal, true),
                                    0, Qt::AlignHCenter);
        inspectorLayout_->addStretch();
        return;
    }
    inspectorLayout_->setSpacing(14);
    // A copy, used only for starting values. The handlers below look the block up again through
    // selectedBlock(), since this one doesn't follow later edits.
    const FormDraftBlock block = draft_.blocks[size_t(*at)];
    // Applies one field's change to whichever block is selected when the signal arrives, and does
    // nothing if there is none. The inspector isn't rebuilt, so the field keeps its focus.
    auto write = [this](auto change) {
        if (FormDraftBlock* b = selectedBlock()) {
            change(*b);
            draftChanged(false);
        }
    };

    auto* kind = new QComboBox;
    kind->setObjectName(QStringLiteral("blockKind"));
    for (FormDraftBlock::Kind k : allBlockKinds()) kind->addItem(symbolIcon(symbol(k)), title(k), rawValue(k));
    kind->setCurrentIndex(kind->findData(rawValue(block.kind)));
    connect(kind, &QComboBox::currentIndexChanged, this, [this, kind](int) {
        const auto chosen = blockKind(kind->currentData().toString());
        FormDraftBlock* b = selectedBlock();
        if (!chosen || !b || b->kind == *chosen) return;
        // Only the kind is replaced. Label, help, flags and options stay in the block, so
        // switching back to the former type brings them into view again.
        b->kind = *chosen;
        // The inspector shows the new kind's parts once this signal is over.
        QTimer::singleShot(0, this, [this] { draftChanged(true); });
    });
    auto* typeRow = new QHBoxLayout;
    typeRow->addWidget(new QLabel(QStringLiteral("Type")));
    typeRow->addWidget(kind, 1);
    inspectorLayout_->addLayout(typeRow);

    auto column = [this](const QString& title, QWidget* field) {
        auto* box = new QWidget;
        auto* l = new QVBoxLayout(box);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(4);
        // The caption keeps to its field: a field of fixed height says so, and
        // only the field takes any room the column gives.
        QLabel* shown = caption(title);
        shown->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        if (field->minimumHeight() == field->maximumHeight())
            field->setSizePolicy(field->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        l->addWidget(shown);
        l->addWidget(field);
        inspectorLayout_->addWidget(box);
    };
    if (block.kind == FormDraftBlock::Kind::pageBreak) {
        inspectorLayout_->addWidget(
            Forms::label(QStringLiteral("The next block starts on a new page."), 13, QFont::Normal, true));
    } else {
        auto* words = new QPlainTextEdit(block.label);
        words->setObjectName(QStringLiteral("blockLabel"));
        words->setPlaceholderText(asks(block.kind) ? QStringLiteral("e.g. Full name") : QString());
        words->setTabChangesFocus(true);
        const int line = words->fontMetrics().lineSpacing();
        words->setMinimumHeight(line + 12);
        words->setMaximumHeight(line * 6 + 12);
        // One line of height per line of text, from one up to six: a label with two line breaks
        // gets 3 * line + 12, and one with ten lines stops at 6 * line + 12 and scrolls.
        words->setFixedHeight(std::clamp(int(block.label.count(u'\n')) + 1, 1, 6) * line + 12);
        connect(words, &QPlainTextEdit::textChanged, this, [write, words, line] {
            const QString text = words->toPlainText();
            words->setFixedHeight(std::clamp(int(text.count(u'\n')) + 1, 1, 6) * line + 12);
            write([&text](FormDraftBlock& b) { b.label = text; });
        });
        column(labelCaption(block.kind), words);
    }
    if (asks(block.kind)) {
        auto* help = new QLineEdit(block.help);
        help->setObjectName(QStringLiteral("blockHelp"));
        help->setPlaceholderText(QStringLiteral("A line under the question (optional)"));
        connect(help, &QLineEdit::textEdited, this, [write](const QString& text) {
            write([&text](FormDraftBlock& b) { b.help = text; });
        });
        column(QStringLiteral("Help"), help);
        auto* required = new QCheckBox(QStringLiteral("Required"));
        required->setObjectName(QStringLiteral("blockRequired"));
        required->setChecked(block.required);
        connect(required, &QCheckBox::toggled, this, [write](bool on) { write([on](FormDraftBlock& b) { b.required = on; }); });
        inspectorLayout_->addWidget(required);
        auto* half = new QCheckBox(QStringLiteral("Half width (beside the next half-width one)"));
        half->setObjectName(QStringLiteral("blockHalf"));
        half->setChecked(block.half);
        connect(half, &QCheckBox::toggled, this, [write](bool on) { write([on](FormDraftBlock& b) { b.half = on; }); });
        inspectorLayout_->addWidget(half);
    }
    if (hasOptions(block.kind)) {
        auto* choices = new QPlainTextEdit(block.options.join(u'\n'));
        choices->setObjectName(QStringLiteral("blockChoices"));
        choices->setMinimumHeight(110);
        choices->setTabChangesFocus(true);
        connect(choices, &QPlainTextEdit::textChanged, this, [write, choices] {
            // Every piece is kept, empty ones too; the engine's conversion drops blanks.
            const QStringList options = choices->toPlainText().split(u'\n');
            write([&options](FormDraftBlock& b) { b.options = options; });
        });
        column(QStringLiteral("Choices, one per line"), choices);
    }
    if (block.kind == FormDraftBlock::Kind::paragraph) {
        auto* lines = new QSpinBox;
        lines->setObjectName(QStringLiteral("blockLines"));
        lines->setRange(2, 20);
        lines->setPrefix(QStringLiteral("Room for "));
        lines->setSuffix(QStringLiteral(" lines"));
        // A stored value outside the range is only shown clamped: 40 appears as 20, while the
        // draft keeps 40 until the box is changed.
        lines->setValue(int(std::clamp<qint64>(block.lines, 2, 20)));
        connect(lines, &QSpinBox::valueChanged, this, [write](int n) { write([n](FormDraftBlock& b) { b.lines = n; }); });
        inspectorLayout_->addWidget(lines);
    }
    auto* row = new QHBoxLayout;
    auto* up = new QPushButton(symbolIcon("arrow.up"), QStringLiteral("Up"));
    auto* down = new QPushButton(symbolIcon("arrow.down"), QStringLiteral("Down"));
    auto* remove = new QPushButton(symbolIcon("trash"), QStringLiteral("Delete"));
    up->setObjectName(QStringLiteral("blockUp"));
    down->setObjectName(QStringLiteral("blockDown"));
    remove->setObjectName(QStringLiteral("blockDelete"));
    // In a dialog an auto-default button that has the focus takes the Enter key, which would move
    // or delete a block instead of pressing the primary button.
    for (QPushButton* b : {up, down, remove}) b->setAutoDefault(false);
    // The first block can't go up and the last can't go down; a lone block has both buttons off.
    // Each move rebuilds the inspector, which brings these states up to date.
    up->setEnabled(*at > 0);
    down->setEnabled(*at + 1 < qsizetype(draft_.blocks.size()));
    connect(up, &QPushButton::clicked, this, [this] {
        if (const auto i = selectedIndex()) move(*i, -1);
    });
    connect(down, &QPushButton::clicked, this, [this] {
        if (const auto i = selectedIndex()) move(*i, 1);
    });
    // The removal waits until the click has been fully handled, as it rebuilds the inspector this
    // button sits in.
    connect(remove, &QPushButton::clicked, this, [this] { QTimer::singleShot(0, this, &FormBuilderView::deleteSelected); });
    row->addWidget(up);
    row->addWidget(down);
    row->addStretch();
    row->addWidget(remove);
    inspectorLayout_->addLayout(row);
    inspectorLayout_->addStretch();
}
