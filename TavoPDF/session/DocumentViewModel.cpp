#include "session/DocumentViewModel.hpp"

#include "ui/Workers.hpp"

#include <QDir>
#include <QFileInfo>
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
    useRememberedPasswords();
    emit attached();
}

void DocumentViewModel::display(const std::shared_ptr<DisplayDocument>& pdf) {
    const int count = pdf ? pdf->pageCount() : 0;
    setPageCount(count);
    std::set<int> kept;
    for (int page : selectedPages_)
        if (page < count) kept.insert(page);
    setSelectedPages(std::move(kept));
    // Half-typed field values and text boxes belong to the version being replaced,
    // unless they were begun after the change that made the new one was asked for.
    const std::shared_ptr<const PageIds> pages = document_ ? document_->pageIds() : nullptr;
    showingSamePages_ = pages && shownPages_ && *pages == *shownPages_;
    emit aboutToDisplay();
    showingSamePages_ = false;
    shown_ = pdf;
    shownPages_ = pages;
    emit versionShown(pdf);
    emit displayed();
}

quint64 DocumentViewModel::changesAsked() const { return document_ ? document_->edits().lastAsked() : 0; }

bool DocumentViewModel::showingEarlierChange(quint64 asked) const {
    if (!document_ || !showingSamePages_) return false;
    const quint64 landing = document_->edits().landing();
    return landing != 0 && landing <= asked;
}

void DocumentViewModel::setCurrentPageIndex(int index) {
    if (index < 0 || index == currentPageIndex_) return;
    currentPageIndex_ = index;
    emit currentPageIndexChanged(index);
}

void DocumentViewModel::setPageCount(int count) {
    if (count == pageCount_) return;
    pageCount_ = count;
    emit pageCountChanged(count);
}

void DocumentViewModel::setSelectedPages(std::set<int> pages) {
    if (pages == selectedPages_) return;
    selectedPages_ = std::move(pages);
    emit selectedPagesChanged();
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
