#pragma once
// The places of a document window that features fill: the feature sheets, the side
// panels, the banner over the page view, and the toolbar's compose button, form
// button and centre. A feature adds its part in builtInParts() (WindowSlots.cpp);
// a place nobody filled shows nothing.
#include "session/Sheets.hpp"
#include "ui/ThemeStore.hpp"

#include <functional>
#include <optional>

class DocumentViewModel;
class QDialog;
class QWidget;

namespace WindowSlots {

// A sheet's dialog, built afresh each time its flag is set. The window shows it
// window-modal, themed by themedSheet, and clears the flag when it closes; a
// factory that makes none (nothing to show) clears the flag at once.
using SheetFactory = std::function<QDialog*(DocumentViewModel& model, QWidget* parent)>;
void setSheet(Sheet sheet, SheetFactory make);
const SheetFactory* sheet(Sheet sheet);

// The side panel: at most one shows, form fields before signatures before stamps.
enum class SidePanel { formFields, signatures, stamps };
using PanelFactory = std::function<QWidget*(DocumentViewModel& model)>;
void setSidePanel(SidePanel panel, PanelFactory make);
const PanelFactory* sidePanel(SidePanel panel);
// Which panel the model's flags show, if any.
std::optional<SidePanel> shownPanel(const DocumentViewModel& model);
// 250 points for form fields, 230 for signatures and stamps, times the text size.
int sidePanelWidth(SidePanel panel, TextSize size);

// Laid over the top of the page view (the text-recognition banner).
using WidgetFactory = std::function<QWidget*(DocumentViewModel& model)>;
void setBanner(WidgetFactory make);
const WidgetFactory* banner();

// The toolbar's centre: the editing toolbar of the current mode; built again when
// the model's designingForm changes.
void setCentreToolbar(WidgetFactory make);
const WidgetFactory* centreToolbar();

// What the toolbar's form button does with the wanted state (enter or leave form
// design mode); the button shows only once this is set.
using FormModeToggle = std::function<void(DocumentViewModel& model, bool designing)>;
void setFormModeToggle(FormModeToggle toggle);
const FormModeToggle* formModeToggle();

// What Delete takes away in form design mode: the selected field. False when
// nothing was selected.
using DesignDelete = std::function<bool(DocumentViewModel& model)>;
void setFormDesignDelete(DesignDelete remove);
const DesignDelete* formDesignDelete();

}  // namespace WindowSlots
