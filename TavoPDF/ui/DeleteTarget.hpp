#pragma once
// A list whose selection the Edit menu's Delete removes when it has the focus: the
// page thumbnails delete pages, the bookmarks delete a bookmark.
class DeleteTarget {
public:
    virtual ~DeleteTarget() = default;
    virtual void deleteSelection() = 0;

    // The target that holds the keyboard focus (or contains the widget that does).
    static DeleteTarget* focused();
};
