/*
 * Keeps the list of the user's stamp designs in step with a JSON file, beside the PNGs that
 * picture designs point at. Reading for show is lenient and reading for an edit is strict: reload
 * turns an unreadable list into an empty one, while current throws, which stops add and remove
 * before they write. Both edits take the list's lock, change a fresh copy and hand it to save,
 * which writes first and only then replaces custom_ and signals. custom_ therefore serves the
 * views and is never the base of an edit.
 */
#include "library/StampLibrary.hpp"

#include "marking/WatermarkLibrary.hpp"
#include "ui/FileWriting.hpp"
#include "ui/SharedFolder.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>

#include <algorithm>

namespace {

QString unreadableList() { return QStringLiteral("The file of saved stamps can't be read, so it is left as it is."); }

QString notAPicture(const QString& name) {
    return QStringLiteral("“") + name + QStringLiteral("” isn't a picture TavoPDF can read.");
}

// Keeps the order, so a list that was merely rearranged also counts as changed in reload.
std::vector<QUuid> ids(const std::vector<StampDesign>& designs) {
    std::vector<QUuid> out;
    out.reserve(designs.size());
    for (const StampDesign& design : designs) out.push_back(design.id);
    return out;
}

}  // namespace

StampLibrary::StampLibrary(const QString& folder, bool useTrash, QObject* parent)
    : QObject(parent), folder_(folder), useTrash_(useTrash) {
    reload();
    // Without a GUI application there is no activation to listen for, and reload then runs only
    // when it is called.
    if (qGuiApp)
        observer_ = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) reload();
        });
}

// observer_ is still a default Connection when nothing was connected; disconnecting that merely
// returns false.
StampLibrary::~StampLibrary() { disconnect(observer_); }

StampLibrary& StampLibrary::shared() {
    // qApp is the parent and deletes the library when it goes, so the first call belongs after the
    // application is made and the last one before it ends.
    static StampLibrary* library = new StampLibrary(SharedFolder::root() + QStringLiteral("/Stamps"), true, qApp);
    return *library;
}

QString StampLibrary::listPath() const { return QDir(folder_).filePath(QStringLiteral("Stamps.json")); }

QString StampLibrary::picturePath(const StampDesign& design) const {
    return design.picture ? QDir(folder_).filePath(*design.picture) : QString();
}

void StampLibrary::reload() {
    const QString list = listPath();
    // The download callbacks can run after the library is destroyed; the guarded pointer is null
    // by then.
    QPointer<StampLibrary> self(this);
    if (SharedFolder::isPending(list)) {
        SharedFolder::download({list}, [self] {
            if (self) self->reload();
        });
        // custom_ stays as it was until the download calls back and the reload starts over, so the
        // views don't turn empty in between.
        return;
    }
    std::vector<StampDesign> designs;
    if (const auto bytes = SharedFolder::read(list))
        if (auto decoded = StampDesign::decodeList(*bytes)) designs = std::move(*decoded);
    // Words changed elsewhere under the same ids are not worth a redraw of every view.
    if (ids(designs) != ids(custom_)) publish(std::move(designs));

    // The ids say nothing about the picture files, so their arrival sends changed alone: the views
    // redraw while the list stays the same.
    const auto pictures = SharedFolder::list(folder_, QStringLiteral("png"));
    if (!pictures.pending.isEmpty())
        SharedFolder::download(pictures.pending, [self] {
            if (self) emit self->changed();
        });
}

// No file at all is an empty list, which lets the first add create it. A list still waiting to be
// downloaded is not taken for a missing one, or the next save would put a single design in place
// of all the stored ones.
std::vector<StampDesign> StampLibrary::current() const {
    const QString list = listPath();
    if (!QFileInfo::exists(list) && !SharedFolder::isPending(list)) return {};
    if (const auto bytes = SharedFolder::read(list))
        if (auto decoded = StampDesign::decodeList(*bytes)) return std::move(*decoded);
    throw LibraryError(2, unreadableList());
}

// The caller holds the list's lock. When the write throws, custom_ is untouched and no signal goes
// out.
void StampLibrary::save(const std::vector<StampDesign>& designs) {
    SharedFolder::write(StampDesign::encodeList(designs), listPath());
    publish(designs);
}

// Replaces the whole vector, so references into custom() don't outlive this call.
void StampLibrary::publish(std::vector<StampDesign> designs) {
    custom_ = std::move(designs);
    emit customChanged();
    emit changed();
}

void StampLibrary::add(const StampDesign& design) {
    // Read, changed and written back under the list's lock, so another running copy
    // saving at the same time loses nothing.
    SharedFolder::Lock lock(listPath());
    std::vector<StampDesign> designs = current();
    // A replaced design moves to the end: with A, B, C stored, adding a changed A leaves B, C, A.
    std::erase_if(designs, [&](const StampDesign& d) { return d.id == design.id; });
    designs.push_back(design);
    save(designs);
}

void StampLibrary::remove(const StampDesign& given) {
    // A copy: the design may be one of the list that writing replaces.
    const StampDesign design = given;
    try {
        SharedFolder::Lock lock(listPath());
        std::vector<StampDesign> designs = current();
        std::erase_if(designs, [&](const StampDesign& d) { return d.id == design.id; });
        save(designs);
    } catch (...) {
        // Still listed: its picture must stay with it.
        return;
    }
    // The list no longer names the picture by now. The other order could leave a listed design
    // without its file.
    if (design.picture) SharedFolder::remove(picturePath(design), useTrash_);
}

StampDesign StampLibrary::addPicture(const QString& path) {
    const QFileInfo chosen(path);
    // Only the last suffix is cut: "seal.v2.jpg" gives "seal.v2".
    const QString name = chosen.completeBaseName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw LibraryError(1, notAPicture(chosen.fileName()));
    QByteArray png;
    try {
        png = WatermarkLibrary::png(&file);
    } catch (const LibraryError&) {
        throw LibraryError(1, notAPicture(name));
    }

    // A new file that never replaces one, even one another running copy made since
    // the name was chosen.
    QString stored;
    for (;;) {
        stored = FileWriting::unused(QDir(folder_).filePath(name + QStringLiteral(".png")));
        try {
            SharedFolder::writeNew(png, stored);
            break;
        } catch (const FileError& error) {
            if (error.kind() != FileError::Kind::Exists) throw;
        }
    }

    StampDesign design;
    // placeStamp takes neither shape nor ink from a picture design; the text is what cards and
    // messages call it.
    design.text = name;
    design.shape = StampDesign::Shape::badge;
    design.ink = StampDesign::Ink::black;
    // Only the file name is stored, and picturePath joins it to the folder. It can differ from the
    // text: with "Seal.png" taken, the design still reads "Seal".
    design.picture = QFileInfo(stored).fileName();
    add(design);
    return design;
}
