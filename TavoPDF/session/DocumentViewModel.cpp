#include "session/DocumentViewModel.hpp"

#include "ui/Workers.hpp"

#include <QDir>
#include <QFileInfo>
#include <QScopedValueRollback>
#include <QUuid>

#include <algorithm>
#include <stdexcept>
#include <sys/stat.h>

namespace {

// The open session models; a model leaves when it is destroyed.
QList<DocumentViewModel*>& openModels() {
    static QList<DocumentViewModel*> models;
    return models;
}

quint64 nextSerial() {
    static quint64 last = 0;
    return ++last;
}

}  // namespace

DocumentViewModel::DocumentViewModel(QObject* parent)
    : QObject(parent), passwords(KeychainPasswords::shared()), serial_(nextSerial()) {
    // A model of no window reports nothing and is given no password; the window
    // installs its alert and prompt.
    presentError = [](const QString&) {};
    askForOwnerPassword = [](const QString&) { return std::optional<PasswordAnswer>(); };
    openNewDocument = [](const QByteArray&) {};
}

FeatureModel::FeatureModel(DocumentViewModel& session) : QObject(&session), session_(session) {}

FeatureModel::~FeatureModel() = default;

std::function<void(bool applied)> FeatureModel::whenApplied(std::function<void()> then) {
    if (!then) return {};
    // The session outlives its features: they end first as it ends.
    return session_.whenApplied(std::move(then));
}

DocumentViewModel::~DocumentViewModel() {
    // An insert still counting its pages is not queued: its count is not waited for
    // unless it already runs.
    if (askedInsert_) {
        askedInsert_->pages.cancel();
        askedInsert_->pages.waitForFinished();
    }
    // The features go first: they may still reach the shared state as they end.
    features_.clear();
    openModels().removeAll(this);
}

QList<DocumentViewModel*> DocumentViewModel::open() { return openModels(); }

std::unique_ptr<TemporaryFolder> DocumentViewModel::temporaryFolder() { return std::make_unique<TemporaryFolder>(); }

QString DocumentViewModel::displayName() const {
    if (filePath_.isEmpty()) return QStringLiteral("Untitled");
    // Only the last extension goes: a.b.pdf is a.b.
    return QFileInfo(filePath_).completeBaseName();
}

void DocumentViewModel::attach(PDFFileDocument* document, EditHistory* history, const QString& filePath) {
    // An insert asked for in the document it had goes to that one.
    if (document_ != document) queueWaitingInsert();
    history_ = history;
    filePath_ = filePath;
    if (document_ == document && document) {
        useRememberedPasswords();
        return;
    }
    if (document_) {
        document_->beforeSnapshot = nullptr;
        document_->shownPage = nullptr;
    }
    document_ = document;
    shown_ = document ? document->pdf() : nullptr;
    shownPages_ = document ? document->pageIds() : nullptr;
    if (!document) return;
    // Pending pen strokes belong in every snapshot taken for saving.
    document->beforeSnapshot = [model = QPointer<DocumentViewModel>(this)] {
        if (model) emit model->aboutToSnapshot();
    };
    document->shownPage = [model = QPointer<DocumentViewModel>(this)] { return model ? model->currentPageIndex() : -1; };
    if (!openModels().contains(this)) openModels().append(this);
    setPageCount(document->pdf() ? document->pdf()->pageCount() : 0);
    disconnect(documentObserver_);
    documentObserver_ = connect(document, &PDFFileDocument::pdfChanged, this, &DocumentViewModel::display);
    for (const auto& observer : planObservers_) disconnect(observer);
    plan_.reset();
    movesWhenAsked_.clear();
    usersChoice_.reset();
    planObservers_ = {connect(document, &PDFFileDocument::restoreAsked, this, &DocumentViewModel::planRestore),
                      connect(&document->edits(), &EditRunner::busyChanged, this, [this](bool busy) {
                          if (busy) return;
                          plan_.reset();
                          plannedBlankSizes_.clear();
                      })};
    useRememberedPasswords();
    emit attached();
}

void DocumentViewModel::display(const std::shared_ptr<DisplayDocument>& pdf) {
    const Landing landing(this);
    const int count = pdf ? pdf->pageCount() : 0;
    setPageCount(count);
    std::set<int> kept;
    for (int page : selectedPages_)
        if (page < count) kept.insert(page);
    setSelectedPages(std::move(kept));
    // Half-typed field values and text boxes belong to the version being replaced,
    // unless they were begun after the change that made the new one was asked for.
    const std::shared_ptr<const PageIds> pages = document_ ? document_->pageIds() : nullptr;
    const bool samePages = pages && shownPages_ && *pages == *shownPages_;
    // Compared page by page only when an open editor asks: that reads every size.
    arriving_ = samePages ? pdf : nullptr;
    arrivingLayoutSame_.reset();
    emit aboutToDisplay();
    arriving_.reset();
    shown_ = pdf;
    shownPages_ = pages;
    emit versionShown(pdf);
    if (keepUsersChoice()) keptChoiceFor_ = document_->edits().landing();
    emit displayed();
}

bool DocumentViewModel::keepUsersChoice() {
    if (!document_ || !shownPages_ || !usersChoice_) return false;
    const quint64 landing = document_->edits().landing();
    const auto asked = movesWhenAsked_.find(landing);
    if (asked == movesWhenAsked_.end()) return false;
    const bool moved = asked->second != userMoves_;
    movesWhenAsked_.erase(movesWhenAsked_.begin(), std::next(asked));
    if (!moved) return false;
    const auto indexOf = [this](quint64 id) -> std::optional<int> {
        const auto found = std::find(shownPages_->begin(), shownPages_->end(), id);
        if (found == shownPages_->end()) return std::nullopt;
        return int(found - shownPages_->begin());
    };
    // The page the user went to is gone with this change: what it leaves is shown.
    const std::optional<int> current = indexOf(usersChoice_->current);
    if (!current) return false;
    std::set<int> selected;
    for (quint64 id : usersChoice_->selected)
        if (const std::optional<int> index = indexOf(id)) selected.insert(*index);
    if (selected.size() < 2) selected = {*current};
    setSelectedPages(std::move(selected));
    if (*current != currentPageIndex_) goToPage(*current);
    return true;
}

bool DocumentViewModel::keptUsersChoice() const {
    return document_ && keptChoiceFor_ != 0 && keptChoiceFor_ == document_->edits().landing();
}

void DocumentViewModel::leave(std::set<int> selection, int page) {
    if (keptUsersChoice()) return;
    setSelectedPages(std::move(selection));
    goToPage(page);
}

void DocumentViewModel::userMoved() {
    ++userMoves_;
    // As the changes on their way will leave it, when they are planned: pages they
    // bring keep their place in the selection.
    const bool planned = planning() && plan_->pages;
    const std::shared_ptr<const PageIds> pages = planned ? plan_->pages : shownPages_;
    if (!pages) return;
    const auto idOf = [&pages](int index) -> std::optional<quint64> {
        if (index < 0 || index >= int(pages->size())) return std::nullopt;
        return (*pages)[size_t(index)];
    };
    const std::optional<quint64> current = idOf(planned ? plan_->current : currentPageIndex_);
    if (!current) return;
    Choice choice{*current, {}};
    for (int page : planned ? plan_->selected : selectedPages_)
        if (const std::optional<quint64> id = idOf(page)) choice.selected.push_back(*id);
    usersChoice_ = std::move(choice);
}

void DocumentViewModel::followLayout(int index) {
    const Landing notTheUsers(this);
    setCurrentPageIndex(index);
}

quint64 DocumentViewModel::changesAsked() const { return document_ ? document_->edits().lastAsked() : 0; }

DocumentViewModel::OpenEditor DocumentViewModel::openEditorOverShown(quint64 asked) const {
    if (!document_ || !arriving_) return OpenEditor::drop;
    const quint64 landing = document_->edits().landing();
    if (landing == 0 || landing > asked) return OpenEditor::drop;
    if (!arrivingLayoutSame_)
        arrivingLayoutSame_ = DisplayDocument::sameLayout(shown_.get(), arriving_.get(), DisplayDocument::Box::Crop);
    // Over a turned page the editor would stand elsewhere than the spot chosen.
    return *arrivingLayoutSame_ ? OpenEditor::stay : OpenEditor::keep;
}

void DocumentViewModel::setCurrentPageIndex(int index) {
    if (index < 0 || index == currentPageIndex_) return;
    // The user's move counts after what was asked before it.
    if (!landing_) queueWaitingInsert();
    currentPageIndex_ = index;
    if (planning() && !landing_)
        if (const std::optional<int> planned = plannedIndexOfShown(index)) {
            plan_->current = *planned;
            if (plan_->selected.size() < 2) plan_->selected = {*planned};
        }
    emit currentPageIndexChanged(index);
    // A selection of fewer than two pages follows the reader; the plan's selection has
    // followed already, or stays when the changes on their way leave two or more.
    if (selectedPages_.size() < 2 && selectedPages_ != std::set<int>{index}) {
        const QScopedValueRollback<bool> following(followingReader_, true);
        setSelectedPages({index});
    }
    if (!landing_) userMoved();
}

void DocumentViewModel::setPageCount(int count) {
    if (count == pageCount_) return;
    pageCount_ = count;
    emit pageCountChanged(count);
}

void DocumentViewModel::setSelectedPages(std::set<int> pages) {
    if (pages == selectedPages_) return;
    if (!landing_ && !followingReader_) queueWaitingInsert();
    selectedPages_ = std::move(pages);
    if (planning() && !landing_ && !followingReader_) {
        // Pages chosen among those shown, found among those there will be. One that a
        // change on its way takes out is named as shown, so that what acts on it is
        // refused by its turn.
        std::set<int> planned;
        for (int page : selectedPages_) {
            const std::optional<int> index = plannedIndexOfShown(page);
            if (!index) {
                plan_.reset();
                break;
            }
            planned.insert(*index);
        }
        if (plan_) plan_->selected = std::move(planned);
    }
    emit selectedPagesChanged();
    if (!landing_) userMoved();
}

bool DocumentViewModel::planning() const { return plan_ && document_ && document_->edits().isBusy(); }

std::optional<int> DocumentViewModel::plannedIndexOfShown(int shownIndex) const {
    if (!plan_ || !plan_->pages || !shownPages_ || shownIndex < 0 || shownIndex >= int(shownPages_->size()))
        return std::nullopt;
    return PageMap(shownPages_, plan_->pages).find(shownIndex);
}

std::vector<int> DocumentViewModel::PagePlan::targets() const {
    if (selected.empty()) return {current};
    return {selected.begin(), selected.end()};
}

DocumentViewModel::PagePlan DocumentViewModel::plannedPages() {
    queueWaitingInsert();
    return planAsItStands();
}

DocumentViewModel::PagePlan DocumentViewModel::planAsItStands() const {
    if (planning()) return *plan_;
    return {document_ ? document_->pageIds() : nullptr, selectedPages_, currentPageIndex_};
}

void DocumentViewModel::planRestore(const std::shared_ptr<const PageIds>& pages) {
    if (document_) movesWhenAsked_[document_->edits().lastAsked()] = userMoves_;
    // Landed already, or its pages are not known: the window's own state is the plan.
    if (!document_ || !document_->edits().isBusy() || !pages) {
        plan_.reset();
        return;
    }
    // What showing another version does to the selection and the page, by index.
    const PagePlan before = planAsItStands();
    const int count = int(pages->size());
    PagePlan next{pages, {}, std::clamp(before.current, 0, std::max(0, count - 1))};
    for (int page : before.selected)
        if (page < count) next.selected.insert(page);
    if (next.current != before.current && next.selected.size() < 2) next.selected = {next.current};
    plan_ = std::move(next);
}

void DocumentViewModel::setTool(AnnotationTool tool) {
    const AnnotationTool old = tool_;
    tool_ = tool;
    if (old == tool) return;
    emit toolLeft(old);
    emit annotationToolChanged();
}

void DocumentViewModel::setSelectedAnnotation(const std::optional<AnnotationRef>& ref) {
    selectedAnnotation_ = ref;
    if (ref) selectedGroup_.clear();
    emit annotationSelectionChanged();
}

void DocumentViewModel::setSelectedGroup(std::vector<AnnotationRef> group) {
    selectedGroup_ = std::move(group);
    emit annotationSelectionChanged();
}

std::vector<AnnotationRef> DocumentViewModel::selection() const {
    if (!selectedGroup_.empty()) return selectedGroup_;
    if (selectedAnnotation_) return {*selectedAnnotation_};
    return {};
}

void DocumentViewModel::setSelection(std::vector<AnnotationRef> refs) {
    if (refs.size() == 1) {
        setSelectedAnnotation(refs.front());
        return;
    }
    setSelectedAnnotation(std::nullopt);
    setSelectedGroup(std::move(refs));
}

void DocumentViewModel::toggleSelection(const AnnotationRef& ref) {
    std::vector<AnnotationRef> list = selection();
    auto found = std::find(list.begin(), list.end(), ref);
    if (found != list.end()) {
        list.erase(found);
    } else {
        // A group never spans pages.
        if (!list.empty() && list.front().page != ref.page) list.clear();
        list.push_back(ref);
    }
    setSelection(std::move(list));
}
