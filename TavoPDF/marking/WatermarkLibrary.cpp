/*
 * Keeps the saved designs in memory as a copy of a JSON list on disk, with their pictures as PNG
 * files beside it. The list is read in two ways: reload() fills saved_ for display and takes a
 * list it can't decode as empty, while current() throws for the same file, so that save() and
 * remove() stop before write() replaces it. Both of these read the list afresh under its lock
 * instead of starting from saved_. publish() is the one place that sets saved_, and it signals
 * afterwards.
 */
#include "marking/WatermarkLibrary.hpp"

#include "ui/SharedFolder.hpp"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPointer>

#include <algorithm>
#include <memory>

namespace {

constexpr int kMaxPicturePixels = 2000;

QString unreadableList() {
    return QStringLiteral("The file of saved watermarks can't be read, so it is left as it is.");
}

}  // namespace

// The list loads before anyone can be connected, so its first state is read through saved() and
// not learnt from a signal. Without a GUI application there is no observer, and activation reloads
// nothing.
WatermarkLibrary::WatermarkLibrary(const QString& folder, bool useTrash, QObject* parent)
    : QObject(parent), folder_(folder), useTrash_(useTrash) {
    reload();
    if (qGuiApp)
        observer_ = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) reload();
        });
}

WatermarkLibrary::~WatermarkLibrary() { disconnect(observer_); }

WatermarkLibrary& WatermarkLibrary::shared() {
    static WatermarkLibrary* library =
        new WatermarkLibrary(SharedFolder::root() + QStringLiteral("/Watermarks"), true, qApp);
    return *library;
}

QString WatermarkLibrary::listPath() const { return QDir(folder_).filePath(QStringLiteral("Watermarks.json")); }

// A list still to be downloaded leaves saved_ as it is and runs reload() again when the download
// calls back. The library may be gone by then, hence the guarded pointer.
void WatermarkLibrary::reload() {
    const QString list = listPath();
    QPointer<WatermarkLibrary> self(this);
    if (SharedFolder::isPending(list)) {
        SharedFolder::download({list}, [self] {
            if (self) self->reload();
        });
        return;
    }
    std::vector<WatermarkDesign> designs;
    if (const auto bytes = SharedFolder::read(list))
        if (auto decoded = WatermarkDesign::decodeList(*bytes)) designs = std::move(*decoded);
    // Comparing first keeps an unchanged list from signalling at each activation, which would make
    // listeners rebuild for nothing.
    if (designs != saved_) publish(std::move(designs));

    const auto pictures = SharedFolder::list(folder_, QStringLiteral("png"));
    if (!pictures.pending.isEmpty())
        SharedFolder::download(pictures.pending, [self] {
            if (self) emit self->changed();
        });
}

// A missing list counts as empty, so the first save can create it; one that exists or is pending
// but yields no designs throws.
std::vector<WatermarkDesign> WatermarkLibrary::current() const {
    const QString list = listPath();
    if (!QFileInfo::exists(list) && !SharedFolder::isPending(list)) return {};
    if (const auto bytes = SharedFolder::read(list))
        if (auto decoded = WatermarkDesign::decodeList(*bytes)) return std::move(*decoded);
    throw LibraryError(2, unreadableList());
}

// The file comes first: if writing it throws, saved_ still holds the list from before.
void WatermarkLibrary::write(const std::vector<WatermarkDesign>& designs) {
    SharedFolder::write(WatermarkDesign::encodeList(designs), listPath());
    publish(designs);
}

void WatermarkLibrary::publish(std::vector<WatermarkDesign> designs) {
    saved_ = std::move(designs);
    emit savedChanged();
    emit changed();
}

WatermarkDesign WatermarkLibrary::save(const WatermarkDesign& design, const std::optional<QByteArray>& picture) {
    WatermarkDesign stored = design;
    if (picture) {
        // A picture name already in the design is reused, so its file is overwritten. A new name
        // takes the first eight digits of the id: an id starting 1a2b3c4d gives "Watermark
        // 1A2B3C4D.png".
        const QString name = design.picture.value_or(QStringLiteral("Watermark ") + uuidText(design.id).left(8) +
                                                      QStringLiteral(".png"));
        SharedFolder::write(*picture, QDir(folder_).filePath(name));
        stored.picture = name;
    } else {
        stored.picture.reset();
    }
    // The list is read, changed and written back under its lock, so another
    // running copy saving at the same time loses nothing.
    SharedFolder::Lock lock(listPath());
    std::vector<WatermarkDesign> designs = current();
    auto same = std::find_if(designs.begin(), designs.end(), [&](const auto& d) { return d.id == stored.id; });
    if (same != designs.end()) *same = stored;
    else designs.push_back(stored);
    write(designs);
    return stored;
}

void WatermarkLibrary::remove(const WatermarkDesign& given) {
    // A copy: the design may be one of the list that writing replaces.
    const WatermarkDesign design = given;
    try {
        // The lock ends with this block, before the picture is removed.
        SharedFolder::Lock lock(listPath());
        std::vector<WatermarkDesign> designs = current();
        std::erase_if(designs, [&](const auto& d) { return d.id == design.id; });
        write(designs);
    } catch (...) {
        // The design is still listed: its picture must stay with it.
        return;
    }
    if (design.picture) SharedFolder::remove(QDir(folder_).filePath(*design.picture), useTrash_);
}

std::optional<QByteArray> WatermarkLibrary::pictureData(const WatermarkDesign& design) const {
    if (!design.picture) return std::nullopt;
    return SharedFolder::read(QDir(folder_).filePath(*design.picture));
}

QString WatermarkLibrary::missingPictureMessage(const WatermarkDesign& design) {
    return QStringLiteral("The picture for “") + design.title() +
           QStringLiteral("” is missing from the Watermarks folder.");
}

QByteArray WatermarkLibrary::png(QIODevice* source) {
    QImageReader reader(source);
    reader.setAutoTransform(true);
    // This is the size as stored, before turning: 4000 by 3000 is decoded at 2000 by 1500 and may
    // then come out upright as 1500 by 2000.
    const QSize stored = reader.size();
    // Scaled while decoding where the format allows it, so a huge photo is never
    // held whole; the longer side is the same before and after turning it upright.
    if (stored.isValid() && std::max(stored.width(), stored.height()) > kMaxPicturePixels)
        reader.setScaledSize(stored.scaled(kMaxPicturePixels, kMaxPicturePixels, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull()) throw LibraryError(1, QStringLiteral("That isn't a picture TavoPDF can read."));
    // Catches pictures whose size wasn't known before decoding.
    if (std::max(image.width(), image.height()) > kMaxPicturePixels)
        image = image.scaled(kMaxPicturePixels, kMaxPicturePixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) throw FileError(QStringLiteral("The file couldn't be saved."));
    return bytes;
}

QByteArray WatermarkLibrary::png(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return png(&buffer);
}
