#pragma once
// The document's bookmarks: the outline read on a worker once per version of the
// bytes, the bookmark of the current page, and every change as one rewrite of the
// outline.
#include "session/ApplicationRecords.hpp"
#include "session/DocumentViewModel.hpp"

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class BookmarksModel : public FeatureModel {
    Q_OBJECT
public:
    explicit BookmarksModel(DocumentViewModel& session);

    // The bookmarks, read once per version of the bytes; empty when locked or unreadable.
    // New bytes start their read on a worker: until it lands (outlineRead) this is
    // the list last read, or nothing at first. Bookmarks added and names given, not
    // yet read, are in it as they will be.
    std::vector<OutlineItem> outline() const;
    // Whether the read of the current bytes has not landed yet.
    bool outlineReading() const;
    // Whether the read of the current bytes failed (changes are then refused: they
    // would rewrite the outline without the bookmarks that could not be read). False
    // while the read is under way: a change asked for then is decided at its turn.
    bool outlineUnreadable() const;
    std::optional<int> currentBookmarkIndex() const;
    void goTo(const OutlineItem& item);
    void addBookmark();
    void renameBookmark(int index, const QString& title);
    void deleteBookmark(int index);
    void setBookmarkToCurrentPage(int index);
    // A change of the bookmark list, made when its turn comes from the list as the
    // changes asked for before it leave it; it throws when what it names is gone.
    // `pages` finds pages named as the window showed them when it was asked for.
    using OutlineChange = std::function<std::vector<OutlineItem>(std::vector<OutlineItem> items, PageMap& pages)>;
    // Returns whether the change was asked for; `then` runs once it has landed or
    // failed, with the index of the first bookmark it changed (where a new one went).
    bool changeOutline(const QString& actionName, OutlineChange change,
                       std::function<void(bool applied, int at)> then = {});
    // Where a bookmark being added went: written by its add at its turn, and by each
    // later change of it, on the worker.
    struct Placed {
        std::mutex mutex;
        std::optional<int> index;
        OutlineItem item;
    };
    // A bookmark of the list shown, as a change asked for now names it: its index
    // and item there and, for one being added, its add's record.
    struct Target {
        int index = -1;
        OutlineItem shown;
        std::shared_ptr<Placed> placed;
    };
    // The bookmark at that index of outline().
    Target target(int index) const;
    // The target found in `items` (the list as it is now): where it is, or by what
    // it is; a bookmark being added, where its add put it. Throws when it is gone.
    static int find(const std::vector<OutlineItem>& items, const Target& target);
    // After a change of the target at its turn: the bookmark at `at` is what it is now.
    static void track(const Target& target, const std::vector<OutlineItem>& items, int at);
    // The bookmark whose title is being edited, as a row of outline(); it follows the
    // bookmark when another list is read, and ends when the bookmark is gone.
    std::optional<int> renamingBookmark() const;
    void setRenamingBookmark(std::optional<int> index);
    // Counts the renames started: a new bookmark's row may move while its name is typed.
    quint64 renamingSerial() const { return renamingSerial_; }

signals:
    void renamingBookmarkChanged();
    // The read of the current bytes landed: outline() is their list now. Also when a
    // name given is refused and leaves it.
    void outlineRead();

private:
    struct OutlineCache {
        QByteArray data;
        std::vector<OutlineItem> items;
        bool failed = false;
    };
    const QByteArray* readableBytes() const;
    void startRead(const QByteArray& data) const;
    void landRead(OutlineCache read);
    void settleAdded() const;
    void placeAdded();

    mutable std::optional<OutlineCache> outlineCache_;
    // The bytes of the read under way (null when none): one at a time, the newest
    // bytes asked for while it runs read next.
    mutable QByteArray readingFor_;
    mutable bool readAgain_ = false;
    mutable std::optional<int> renamingBookmark_;
    mutable Target renamingTarget_;       // the bookmark being renamed
    mutable QByteArray renamingListFor_;  // the bytes of the list its index is a row of
    // Bookmarks asked for and not yet in the list read, in the order asked; each at
    // its index in the list as it will be.
    struct Adding {
        quint64 serial;
        int index;
        OutlineItem item;
        bool landed;
        std::shared_ptr<Placed> placed;
    };
    mutable std::vector<Adding> adding_;
    // Names given and not yet in the list read, in the order asked.
    struct Naming {
        quint64 serial;
        Target target;
        QString title;
        bool landed;
    };
    mutable std::vector<Naming> naming_;
    quint64 namings_ = 0;
    quint64 addings_ = 0;
    mutable quint64 renamingAdd_ = 0;  // the one whose name is being typed; 0: none
    quint64 renamingSerial_ = 0;
};
