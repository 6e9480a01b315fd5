/*
 * Keeps an open document's bytes together with its path and undo history, and shows its name in a
 * label. Instances come from read() or untitled(), which share a private constructor; an empty
 * path is what marks a document as untitled. Whether it counts as edited follows from the undo
 * stack's clean state, and saving sets the path and marks the stack clean. Changes reach listeners
 * through the single signal stateChanged.
 */
#include "DocumentView.hpp"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QUndoStack>
#include <QVBoxLayout>

#include <stdexcept>

std::unique_ptr<DocumentView> DocumentView::read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    // Looks at the first four bytes alone, so a file that is empty or has something before the
    // signature is refused too.
    if (!bytes.startsWith("%PDF")) throw std::runtime_error("The file isn't in the correct format.");
    // std::make_unique can't reach the private constructor, hence the plain new. The absolute path
    // stays valid if the working directory changes.
    return std::unique_ptr<DocumentView>(new DocumentView(bytes, QFileInfo(path).absoluteFilePath()));
}

std::unique_ptr<DocumentView> DocumentView::untitled(const QByteArray& bytes) {
    return std::unique_ptr<DocumentView>(new DocumentView(bytes, QString()));
}

// The undo stack and the label get this widget as parent, so Qt deletes them with it and the raw
// pointers must not be deleted by hand.
DocumentView::DocumentView(const QByteArray& bytes, const QString& path)
    : bytes_(bytes), filePath_(path), undoStack_(new QUndoStack(this)), area_(new QLabel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(area_);
    area_->setAlignment(Qt::AlignCenter);
    area_->setText(displayName());
    connect(undoStack_, &QUndoStack::cleanChanged, this, &DocumentView::stateChanged);
    // The index also moves when the clean flag stays as it is, for example on a second edit after
    // the first, so both signals are passed on.
    connect(undoStack_, &QUndoStack::indexChanged, this, &DocumentView::stateChanged);
}

DocumentView::~DocumentView() = default;

QString DocumentView::displayName() const {
    return filePath_.isEmpty() ? QStringLiteral("Untitled") : QFileInfo(filePath_).fileName();
}

bool DocumentView::isEdited() const { return !undoStack_->isClean(); }

CommandState DocumentView::commandState() const {
    CommandState state;
    state.hasModel = true;
    return state;
}

QByteArray DocumentView::fileBytes() const { return bytes_; }

void DocumentView::savedTo(const QString& path) {
    filePath_ = QFileInfo(path).absoluteFilePath();
    undoStack_->setClean();
    // setClean() signals just when the clean flag or index changes. Saving an unedited document
    // under a new name would otherwise leave listeners with the old title.
    emit stateChanged();
}

void DocumentView::zoomIn() {}
void DocumentView::zoomOut() {}
void DocumentView::zoomToFit() {}
void DocumentView::print() {}
void DocumentView::rotatePages(bool) {}
void DocumentView::insertBlankPage() {}
void DocumentView::chooseFileAndInsertPages() {}
void DocumentView::extractPages() {}
void DocumentView::deletePages() {}
