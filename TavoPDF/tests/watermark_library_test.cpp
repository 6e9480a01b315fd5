// The library folder and the watermark library: atomic and exclusive writes, the
// lock between copies, listing, the saved list and its pictures, PNG conversion.
#include "marking/WatermarkLibrary.hpp"
#include "ui/SharedFolder.hpp"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace {

// Exercises SharedFolder's file operations and the WatermarkLibrary, mostly against real files in
// a temporary directory. The first tests replace, create, list, remove and lock single files. The
// library tests save and remove designs, then compare the library's own list with the JSON and
// picture files on disk, also when the list is damaged or cannot be written. The last tests need
// no folder and only convert pictures to PNG. fileBytes dereferences the read result directly, so
// it is meant for files that must exist.
QByteArray fileBytes(const QString& path) { return *SharedFolder::read(path); }

// The fill is half transparent (alpha 128), so a test can tell whether a conversion kept the alpha
// channel.
QByteArray pngOf(int width, int height, QImage::Format format = QImage::Format_ARGB32) {
    QImage image(width, height, format);
    image.fill(QColor(200, 40, 40, 128));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 90);  // light compression: quick to make
    return bytes;
}

// Makes a file unchangeable even for root while alive (the file system's
// immutable flag); false where the file system or the container does not allow it.
class Immutable {
public:
    explicit Immutable(const QString& path) : path_(QFile::encodeName(path)) { ok_ = set(true); }
    ~Immutable() {
        // The flag is cleared only if this object managed to set it. It has to be cleared, since
        // an immutable file cannot be deleted and the temporary directory could not be emptied.
        if (ok_) set(false);
    }
    bool ok() const { return ok_; }

private:
    bool set(bool on) {
        const int fd = ::open(path_.constData(), O_RDONLY);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        // FS_IOC_SETFLAGS replaces the whole set of flags, so the current ones are read first and
        // only the immutable bit changes. If that read failed, done is already false and nothing
        // is written back.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }
    QByteArray path_;
    bool ok_ = false;
};

// GoogleTest builds a new fixture for each test, so each starts with its own empty directory.
// folder() only names a path and creates nothing, so a library's first save has to make the
// folders itself.
class LibraryTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString folder() const { return dir.filePath("TavoPDF/Watermarks"); }
    QString list() const { return folder() + "/Watermarks.json"; }
};

}  // namespace

TEST(SharedFolder, RootIsTavoPDFInTheDataFolder) {
    EXPECT_EQ(SharedFolder::root(),
              QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/TavoPDF");
    EXPECT_FALSE(SharedFolder::isInICloud(SharedFolder::root()));
}

TEST_F(LibraryTest, WritesMakeFoldersAndReplaceWhole) {
    const QString path = dir.filePath("a/b/c.json");
    EXPECT_FALSE(SharedFolder::read(path));
    // Neither the file nor its folder exists yet: reading gives no value, and listing gives two
    // empty lists instead of an error.
    const auto empty = SharedFolder::list(dir.filePath("a/b"), "png");
    EXPECT_TRUE(empty.ready.isEmpty() && empty.pending.isEmpty());
    SharedFolder::write("one", path);
    SharedFolder::write("two", path);
    EXPECT_EQ(fileBytes(path), "two");
    // Only the file: no temporary or lock file is left behind.
    EXPECT_EQ(QDir(dir.filePath("a/b")).entryList(QDir::Files | QDir::Hidden), QStringList{"c.json"});
}

TEST_F(LibraryTest, NewFilesNeverReplaceOthers) {
    const QString path = dir.filePath("Signatures/Signature.png");
    SharedFolder::writeNew("first", path);
    try {
        SharedFolder::writeNew("second", path);
        FAIL() << "an existing file was replaced";
    } catch (const FileError& e) {
        // The kind matters as well as the throw: it lets a caller tell a taken name from other
        // write failures.
        EXPECT_EQ(e.kind(), FileError::Kind::Exists);
    }
    EXPECT_EQ(fileBytes(path), "first");
    // Hidden files are included so that a leftover dot-named temporary or lock file from the
    // refused write would show up.
    EXPECT_EQ(QDir(dir.filePath("Signatures")).entryList(QDir::Files | QDir::Hidden), QStringList{"Signature.png"});
}

TEST_F(LibraryTest, ListingSkipsHiddenFilesAndOtherTypes) {
    // Only a.png and d.PNG should be listed: the extension is compared without regard to case, and
    // the names starting with a dot are left out.
    for (const char* name : {"a.png", ".b.png.icloud", ".c.json.icloud", ".DS_Store", "d.PNG", "e.json"})
        SharedFolder::write("x", dir.filePath(QString("list/") + name));
    const auto listing = SharedFolder::list(dir.filePath("list"), "png");
    QStringList names;
    for (const QString& path : listing.ready) names << QFileInfo(path).fileName();
    names.sort();
    EXPECT_EQ(names, (QStringList{"a.png", "d.PNG"}));
    EXPECT_TRUE(listing.pending.isEmpty());
    // The folder does hold .b.png.icloud, yet b.png does not count as pending; that placeholder is
    // just another hidden file here.
    EXPECT_FALSE(SharedFolder::isPending(dir.filePath("list/b.png")));
}

TEST_F(LibraryTest, RemovalDeletesWithoutTheTrash) {
    const QString path = dir.filePath("gone.png");
    SharedFolder::write("x", path);
    SharedFolder::remove(path, false);
    EXPECT_FALSE(QFile::exists(path));
    SharedFolder::remove(path, true);  // missing: nothing reported
}

TEST_F(LibraryTest, LockNestsOnOneThreadAndWaitsAcrossThreads) {
    const QString path = dir.filePath("locked.json");
    {
        SharedFolder::Lock outer(path);
        SharedFolder::write("inside", path);  // takes the same lock again
        // The write above has already released its inner lock. The lock file must still be there,
        // because only the outermost release may remove it.
        EXPECT_TRUE(QFile::exists(dir.filePath(".locked.json.lock")));
    }
    EXPECT_FALSE(QFile::exists(dir.filePath(".locked.json.lock")));

    std::atomic<bool> wrote{false};
    // Held through a pointer so that the lock can be released in the middle of the test, while the
    // other thread is waiting for it.
    auto held = std::make_unique<SharedFolder::Lock>(path);
    std::thread other([&] {
        SharedFolder::write("other", path);
        wrote = true;
    });
    // A working lock passes however late the thread starts; the pause gives a broken one time to
    // let the write through.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(wrote);
    // The release must come before join(), or the two threads would wait for each other for ever.
    held.reset();
    other.join();
    EXPECT_EQ(fileBytes(path), "other");
}

TEST_F(LibraryTest, DownloadsCallBackOncePerFreshBatch) {
    int first = 0, second = 0;
    const QString path = dir.filePath("x.png");
    SharedFolder::download({path}, [&] { ++first; });
    // The path was already asked for by the first call, so this batch holds nothing fresh and its
    // callback is dropped, not queued.
    SharedFolder::download({path}, [&] { ++second; });
    QCoreApplication::processEvents();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

TEST_F(LibraryTest, SavingIntoAnEmptyFolderMakesTheList) {
    WatermarkLibrary library(folder(), false);
    EXPECT_TRUE(library.saved().empty());
    WatermarkDesign design;
    const WatermarkDesign stored = library.save(design, std::nullopt);
    EXPECT_EQ(stored, design);
    const QJsonArray array = QJsonDocument::fromJson(fileBytes(list())).array();
    ASSERT_EQ(array.size(), 1);
    // A design without a picture leaves the key out altogether.
    EXPECT_FALSE(array[0].toObject().contains("picture"));
    EXPECT_EQ(library.saved(), std::vector<WatermarkDesign>{design});

    // The same id again replaces in place.
    WatermarkDesign second;
    // A new design has its own id, so it is appended and the list becomes design, second. Saving
    // the renamed design then keeps its place at index 0.
    library.save(second, std::nullopt);
    design.name = "Renamed";
    library.save(design, std::nullopt);
    ASSERT_EQ(library.saved().size(), 2u);
    EXPECT_EQ(library.saved()[0].name, "Renamed");
    EXPECT_EQ(library.saved()[1].id, second.id);
}

TEST_F(LibraryTest, PicturesAreNamedByTheIdInUpperCase) {
    WatermarkLibrary library(folder(), false);
    WatermarkDesign design;
    design.id = QUuid::fromString(QStringLiteral("0f1e2d3c-1111-2222-3333-444455556666"));
    // These bytes are no real PNG: save stores what it is given, and converting pictures is left
    // to png(). The file name takes the first eight digits of the id, 0f1e2d3c, in upper case.
    const WatermarkDesign stored = library.save(design, QByteArray("png one"));
    EXPECT_EQ(stored.picture, "Watermark 0F1E2D3C.png");
    EXPECT_EQ(library.pictureData(stored), "png one");
    // Again with a new picture: the same file, overwritten.
    library.save(stored, QByteArray("png two"));
    EXPECT_EQ(fileBytes(folder() + "/Watermark 0F1E2D3C.png"), "png two");
    // Without a picture: stored as words, the old picture left in the folder.
    const WatermarkDesign words = library.save(stored, std::nullopt);
    EXPECT_FALSE(words.picture);
    EXPECT_TRUE(QFile::exists(folder() + "/Watermark 0F1E2D3C.png"));
    // The lookup goes by the design's picture name, so the file still in the folder is not found
    // through a design that names none.
    EXPECT_FALSE(library.pictureData(words));
}

TEST_F(LibraryTest, RemovingDropsTheDesignAndItsPicture) {
    WatermarkLibrary library(folder(), false);
    const WatermarkDesign kept = library.save(WatermarkDesign(), std::nullopt);
    const WatermarkDesign logo = library.save(WatermarkDesign(), QByteArray("png"));
    library.remove(logo);
    EXPECT_EQ(library.saved(), std::vector<WatermarkDesign>{kept});
    EXPECT_FALSE(QFile::exists(folder() + "/" + *logo.picture));

    // Not in the file: the file is written unchanged and the named picture removed.
    SharedFolder::write("png", folder() + "/" + *logo.picture);
    const QByteArray before = fileBytes(list());
    library.remove(logo);
    EXPECT_EQ(fileBytes(list()), before);
    EXPECT_FALSE(QFile::exists(folder() + "/" + *logo.picture));
}

TEST_F(LibraryTest, AnUnreadableListIsNeverWrittenOver) {
    const WatermarkDesign picture = [&] {
        WatermarkLibrary library(folder(), false);
        return library.save(WatermarkDesign(), QByteArray("png"));
    }();
    QJsonObject object = WatermarkDesign().json();
    // The JSON stays well formed; one design lacking a required field is enough to make the whole
    // list unreadable.
    object.remove("size");
    const QByteArray bad = QJsonDocument(QJsonArray{object}).toJson();
    SharedFolder::write(bad, list());

    // A new library has to load the damaged file. It starts with an empty list and does not throw;
    // only the later save reports the problem.
    WatermarkLibrary library(folder(), false);
    EXPECT_TRUE(library.saved().empty());
    try {
        library.save(WatermarkDesign(), std::nullopt);
        FAIL();
    } catch (const LibraryError& e) {
        EXPECT_EQ(e.code(), 2);
    }
    // Unlike save, remove does not throw here. The list cannot be shortened, so the picture it may
    // still name is kept too.
    library.remove(picture);
    EXPECT_EQ(fileBytes(list()), bad);
    EXPECT_TRUE(QFile::exists(folder() + "/" + *picture.picture));
}

TEST_F(LibraryTest, APictureStaysWhileTheShortenedListCannotBeWritten) {
    WatermarkLibrary library(folder(), false);
    const WatermarkDesign logo = library.save(WatermarkDesign(), QByteArray("png"));
    {
        // The inner block makes the flag go away before the fixture deletes its directory. The
        // list must already exist, since the flag is set on an open file.
        Immutable frozen(list());
        if (!frozen.ok()) GTEST_SKIP() << "the file system can't make a file unchangeable here";
        library.remove(logo);
        // The failed write leaves the design in memory as well, so the library, the list and the
        // picture still agree.
        EXPECT_EQ(library.saved().size(), 1u);
        EXPECT_TRUE(QFile::exists(folder() + "/" + *logo.picture));
    }
}

TEST_F(LibraryTest, ReloadPublishesOnlyChanges) {
    WatermarkLibrary library(folder(), false);
    // Two libraries on one folder act as two running copies: each keeps its own list and sees the
    // other's changes only on reload.
    WatermarkLibrary other(folder(), false);
    QSignalSpy changed(&library, &WatermarkLibrary::savedChanged);
    library.reload();
    EXPECT_EQ(changed.count(), 0);
    // Another copy of the application saved meanwhile.
    const WatermarkDesign design = other.save(WatermarkDesign(), std::nullopt);
    library.reload();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(library.saved(), std::vector<WatermarkDesign>{design});
    library.reload();
    EXPECT_EQ(changed.count(), 1);
    // Becoming active again reloads.
    other.remove(design);
    QGuiApplication* app = qGuiApp;
    // The signal is emitted by hand, so no real change of focus is needed; the library must be
    // listening to the application for its list to empty.
    emit app->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(library.saved().empty());
}

TEST(WatermarkPictures, ScaledToTwoThousandPixelsKeepingAlpha) {
    const QImage big = QImage::fromData(WatermarkLibrary::png(pngOf(4000, 3000)));
    // The longer side is brought down to 2000, a factor of 0.5, so 3000 becomes 1500. The smaller
    // pictures below keep their size and are not enlarged.
    EXPECT_EQ(big.size(), QSize(2000, 1500));
    EXPECT_TRUE(big.hasAlphaChannel());
    EXPECT_EQ(qAlpha(big.pixel(10, 10)), 128);
    EXPECT_EQ(QImage::fromData(WatermarkLibrary::png(pngOf(1200, 800))).size(), QSize(1200, 800));
    EXPECT_EQ(QImage::fromData(WatermarkLibrary::png(pngOf(800, 1200))).size(), QSize(800, 1200));
}

TEST(WatermarkPictures, TurnedUprightByTheirOrientation) {
    QImage photo(40, 20, QImage::Format_RGB32);
    photo.fill(Qt::white);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // The writer records the turn as orientation data and leaves the pixels at 40 by 20. Only a
    // conversion that applies it gives 20 by 40, and the unequal sides make the turn visible.
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(photo));
    EXPECT_EQ(QImage::fromData(WatermarkLibrary::png(jpeg)).size(), QSize(20, 40));
}

TEST(WatermarkPictures, ANonPictureIsRefused) {
    try {
        WatermarkLibrary::png(QByteArray("%PDF-1.7 not a picture"));
        FAIL();
    } catch (const LibraryError& e) {
        // Code 1 marks bytes that cannot be decoded, as opposed to code 2, which save throws for
        // an unreadable list.
        EXPECT_EQ(e.code(), 1);
        EXPECT_EQ(e.description(), "That isn't a picture TavoPDF can read.");
    }
}
