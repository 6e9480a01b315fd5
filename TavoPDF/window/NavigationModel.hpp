#pragma once
// The window's navigation: whether the sidebar shows and in which mode, and the side
// panel shown beside the pages (form fields, signatures or stamps). The features' own
// operations (setDesigningForm…) set the side panels after their checks.
#include "session/DocumentViewModel.hpp"
#include "window/Navigation.hpp"

class NavigationModel : public FeatureModel {
    Q_OBJECT
public:
    explicit NavigationModel(DocumentViewModel& session);

    bool showSidebar() const { return showSidebar_; }
    void setShowSidebar(bool show);
    SidebarMode sidebarMode() const { return sidebarMode_; }
    void setSidebarMode(SidebarMode mode);
    // Shows the sidebar in that mode (the View menu's commands).
    void showSidebarIn(SidebarMode mode);

    bool designingForm() const { return designingForm_; }
    void setDesigningFormState(bool on);
    bool showSignatures() const { return showSignatures_; }
    void setShowSignatures(bool show);
    bool showStamps() const { return showStamps_; }
    void setShowStamps(bool show);

signals:
    void showSidebarChanged(bool show);
    void sidebarModeChanged(SidebarMode mode);
    void sidePanelChanged();

private:
    bool showSidebar_ = true;
    SidebarMode sidebarMode_ = SidebarMode::thumbnails;
    bool designingForm_ = false;
    bool showSignatures_ = false;
    bool showStamps_ = false;
};
