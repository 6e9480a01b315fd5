#pragma once
// The side panel from which stamps are placed: the standard designs or the user's
// own on two tabs, as cards with their previews in rows of one or two, plus making
// new word stamps and picture stamps. It keeps no state but its tab, a setting every
// window shares.
#include "library/LibraryPanels.hpp"
#include "library/StampDesign.hpp"

#include <QPointer>
#include <QStringList>

#include <functional>
#include <vector>

class DocumentViewModel;
class LibraryModel;
class QMenu;
class StampLibrary;

class StampsPanel : public LibraryPanels::Panel {
    Q_OBJECT
public:
    StampsPanel(DocumentViewModel& model, StampLibrary& library, QWidget* parent = nullptr);

    // The designs packed into rows: a wide design alone, compact ones in pairs (a
    // compact one waits across wide ones for its partner).
    static std::vector<std::vector<StampDesign>> rows(const std::vector<StampDesign>& designs);
    // Words over 12 characters or a date line, on a badge or a tag.
    static bool isWide(const StampDesign& design);
    // "Check mark", "Cross", a picture's name, else the words capitalised word by word.
    static QString cardTitle(const StampDesign& design);
    // The card title, with ", with the date" (time, date and time) when it has a date line.
    static QString toolTip(const StampDesign& design);

    // "standard" or "custom", from the setting "stampsTab".
    static bool showsCustom();
    static void setTab(const QString& tab);
    bool placing() const;
    QMenu* menuFor(LibraryPanels::Card* card);

    void addPicture();
    void addPictures(const QStringList& paths);
    void newStamp();

    // The open panel for pictures; an empty list is a cancel. Tests answer it themselves.
    std::function<QStringList()> choosePictureFiles;

protected:
    void build(QVBoxLayout* column) override;

private:
    LibraryModel& libraryModel() const;
    QWidget* emptyState();
    QWidget* list(const std::vector<StampDesign>& designs);
    LibraryPanels::Card* card(const StampDesign& design, bool custom);
    bool isCustom(const StampDesign& design) const;
    void remove(const StampDesign& design);

    QPointer<DocumentViewModel> model_;
    QPointer<StampLibrary> library_;
};
