#pragma once
// Pages keep an identity of their own while other pages come, go and move, so that
// a change asked for while earlier ones are still on their way acts on the pages
// the user chose. A change names pages as the window numbered them when it was
// asked for; when its turn comes they are found again in the version it starts
// from. The change's operation says what it does to the pages, so that they keep
// their identity across it too.
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

using PageIds = std::vector<quint64>;

// A change named a page that a change before it took out.
class PageGone : public std::runtime_error {
public:
    explicit PageGone(int askedIndex);
    int askedIndex() const { return askedIndex_; }

private:
    int askedIndex_;
};

class PageMap {
public:
    // Identities for a version of that many pages of which nothing is known.
    static std::shared_ptr<const PageIds> fresh(int count);

    // Names no page: every index is taken as it stands.
    PageMap() = default;
    // Pages named as in `asked`, found in `now`; no `asked` names them as in `now`.
    PageMap(std::shared_ptr<const PageIds> asked, std::shared_ptr<const PageIds> now);

    // The index now of the page that had that index when the change was asked for;
    // throws PageGone when it is no longer there.
    int operator()(int askedIndex) const;
    // The same for an index of any size: one no page can have is passed on as it
    // stands, for the engine's bridge to refuse.
    qint64 operator()(qint64 askedIndex) const;
    std::vector<int> operator()(const std::vector<int>& askedIndices) const;
    std::optional<int> find(int askedIndex) const;
    // Pages of the version the change starts from (-1 when unknown).
    int count() const;
    int askedCount() const;

    // What the change does, said by its operation (on its thread).
    void inserted(int at, int count);
    // The same with the identities the new pages were given when the change was
    // asked for (fresh ones when it made another number of pages).
    void inserted(int at, const PageIds& ids);
    void removed(std::vector<int> indicesNow);
    void reordered(std::vector<int> orderNow);
    // Rotations or sizes change: every page stays itself, laid out anew.
    void turned();
    // Every page is another one.
    void replacedAll();

    // Whether pages were added, removed, moved, turned or resized.
    bool movesPages() const { return moves_; }
    // The identities of the pages of the change's result, which has that many pages.
    std::shared_ptr<const PageIds> after(int resultCount) const;
    const std::shared_ptr<const PageIds>& now() const { return now_; }

private:
    std::shared_ptr<const PageIds> asked_;
    std::shared_ptr<const PageIds> now_;
    std::shared_ptr<PageIds> result_;  // set once the operation says what it did
    bool replaced_ = false;
    bool moves_ = false;
    PageIds& result();
};
