/*
 * Keeps one process-wide table of factories and callbacks for the places of a document window. The
 * first access to the table fills it with the built-in parts; after that a setter replaces a
 * single entry and a getter returns a pointer to it, or null for an unfilled place. Nothing is
 * built until a caller runs a factory with its model. shownPanel() turns the navigation flags into
 * the key that sidePanel() takes.
 */
#include "shell/WindowSlots.hpp"

#include "annotate/AnnotationToolbar.hpp"
#include "compose/ComposeView.hpp"
#include "forms/CollectResponsesSheet.hpp"
#include "forms/FormBuilderView.hpp"
#include "forms/FormFieldPanel.hpp"
#include "forms/FormToolbar.hpp"
#include "forms/FormsModel.hpp"
#include "library/NewSignatureSheet.hpp"
#include "library/SignatureLibrary.hpp"
#include "library/SignaturesPanel.hpp"
#include "library/StampLibrary.hpp"
#include "library/StampsPanel.hpp"
#include "marking/HeaderFooterSheet.hpp"
#include "marking/WatermarkLibrary.hpp"
#include "marking/WatermarkSheet.hpp"
#include "session/DocumentViewModel.hpp"
#include "tools/CompressSheet.hpp"
#include "tools/ExportSheet.hpp"
#include "tools/FlattenSheet.hpp"
#include "tools/RecognitionBanner.hpp"
#include "tools/SendProtectedCopySheet.hpp"
#include "tools/SplitSheet.hpp"
#include "window/GoToPageSheet.hpp"
#include "window/NavigationModel.hpp"
#include "window/PasswordSheet.hpp"

#include <map>

namespace WindowSlots {

namespace {

// An unfilled place is a missing map key or an empty optional, which the getters report as null.
// An empty std::function is not the same: once stored it counts as filled, and calling it throws.
struct Parts {
    std::map<Sheet, SheetFactory> sheets;
    std::map<SidePanel, PanelFactory> panels;
    std::optional<WidgetFactory> banner;
    std::optional<WidgetFactory> centre;
    std::optional<FormModeToggle> formMode;
    std::optional<DesignDelete> designDelete;
};

// The parts the application has; each feature adds its own here.
void addBuiltInParts(Parts& parts) {
    // -- Password sheet
    parts.sheets[Sheet::setPassword] = [](DocumentViewModel& model, QWidget* parent) -> QDialog* {
        return new SetPasswordSheet(&model, parent);
    };
    // -- The toolbar's centre: the annotation toolbar, or the form toolbar in form
    // design mode
    parts.centre = [](DocumentViewModel& model) -> QWidget* {
        // The mode is read only while the factory runs, so a toolbar already made keeps its kind
        // until the factory is run again.
        if (model.feature<NavigationModel>().designingForm()) return new FormToolbar(model, true);
        return new AnnotationToolbar(model);
    };
    // -- Go to page
    parts.sheets[Sheet::goToPage] = [](DocumentViewModel& model, QWidget* parent) -> QDialog* {
        return new GoToPageSheet(&model, parent);
    };
    // -- Watermarks, headers and footers
    parts.sheets[Sheet::watermark] = [](DocumentViewModel& model, QWidget* parent) -> QDialog* {
        return new WatermarkSheet(&model, &WatermarkLibrary::shared(), parent);
    };
    parts.sheets[Sheet::headerFooter] = [](DocumentViewModel& model, QWidget* parent) -> QDialog* {
        return new HeaderFooterSheet(&model, parent);
    };
    // -- Forms: the form button and the field panel of form design mode
    parts.formMode = [](DocumentViewModel& model, bool designing) {
        model.feature<FormsModel>().setDesigningForm(designing);
    };
    parts.designDelete = [](DocumentViewModel& model) {
        auto& forms = model.feature<FormsModel>();
        const auto selected = forms.selectedField();
        // Leaves before the dereference below and tells the caller that nothing was deleted.
        if (!selected) return false;
        forms.deleteField(*selected, false);
        return true;
    };
    // Panel factories receive no parent and pass none on, unlike the sheet factories, so the
    // caller has to place the returned widget in its window.
    parts.panels[SidePanel::formFields] = [](DocumentViewModel& model) -> QWidget* { return new FormFieldPanel(model); };
    parts.sheets[Sheet::formBuilder] = [](DocumentViewModel& model, QWidget* parent) -> QDialog* {
        return FormBuilderView::updateSheet(model, parent);
    };
    parts.sheets[Sheet::responses] = [](DocumentViewModel& model, QWidget* parent) -> QDialog* {
        return new CollectResponsesSheet(model, parent);
    };
    // -- Document tools
    parts.sheets[Sheet::exportPages] = [](DocumentViewModel& model, QWidget* parent) -> QDialog* {
        return new ExportSheet(&model, parent);
    };
    parts.sheets[Sheet::split] = [](DocumentViewModel& model, QWidget* parent) -> QDialog* {
        return new SplitSheet(&model, parent);
    };
    parts.sheets[Sheet::sendProtectedCopy] = [](DocumentViewModel& model, QWidget* parent) -> QDialog* {
        return new SendProtectedCopySheet(&model, parent);
    };
    parts.sheets[Sheet::compress] = [](DocumentViewModel& model, QWidget* parent) -> QDialog* {
        return new CompressSheet(&model, parent);
    };
    parts.sheets[Sheet::flatten] = [](DocumentViewModel& model, QWidget* parent) -> QDialog* {
        return new FlattenSheet(&model, parent);
    };
    parts.banner = [](DocumentViewModel& model) -> QWidget* { return new RecognitionBanner(&model); };
    // -- Signatures and stamps
    parts.sheets[Sheet::newSignature] = [](DocumentViewModel& model, QWidget* parent) -> QDialog* {
        return new NewSignatureSheet(&model, &SignatureLibrary::shared(), parent);
    };
    parts.panels[SidePanel::signatures] = [](DocumentViewModel& model) -> QWidget* {
        return new SignaturesPanel(model, SignatureLibrary::shared());
    };
    parts.panels[SidePanel::stamps] = [](DocumentViewModel& model) -> QWidget* {
        return new StampsPanel(model, StampLibrary::shared());
    };
    // -- Compose
    parts.sheets[Sheet::compose] = [](DocumentViewModel& model, QWidget* parent) -> QDialog* {
        return ComposeDialog::sheet(model, parent);
    };
}

// The table is made once, on first use, and never deleted, so pointers from the getters do not
// dangle at exit. The built-in parts are in place before a setter assigns its own, so the setter's
// part wins however early it is called.
Parts& parts() {
    static Parts* all = [] {
        auto* made = new Parts;
        // The table is passed in because the setters call parts(), and entering it again while its
        // static is still being initialised is undefined behaviour.
        addBuiltInParts(*made);
        return made;
    }();
    return *all;
}

// Uses find, so asking about an unfilled place adds no entry. The pointer leads into the map's
// node: it stays valid when other keys are added, and after a new assignment to the same key it
// leads to the new factory.
template <typename Map, typename Key>
const typename Map::mapped_type* lookUp(const Map& map, Key key) {
    auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

}  // namespace

void setSheet(Sheet sheet, SheetFactory make) { parts().sheets[sheet] = std::move(make); }
const SheetFactory* sheet(Sheet sheet) { return lookUp(parts().sheets, sheet); }

void setSidePanel(SidePanel panel, PanelFactory make) { parts().panels[panel] = std::move(make); }
const PanelFactory* sidePanel(SidePanel panel) { return lookUp(parts().panels, panel); }

// The order of the tests is the priority. With the form design and stamps flags both set the
// answer is formFields; with signatures and stamps both set it is signatures.
std::optional<SidePanel> shownPanel(const DocumentViewModel& model) {
    const NavigationModel& navigation = model.feature<NavigationModel>();
    if (navigation.designingForm()) return SidePanel::formFields;
    if (navigation.showSignatures()) return SidePanel::signatures;
    if (navigation.showStamps()) return SidePanel::stamps;
    return std::nullopt;
}

int sidePanelWidth(SidePanel panel, TextSize size) {
    return ThemeStore::scaledSize(panel == SidePanel::formFields ? 250 : 230, size);
}

void setBanner(WidgetFactory make) { parts().banner = std::move(make); }
// The pointer leads into the table's optional, so a later setBanner() changes the function behind
// it. The built-in parts fill this place, as they do the centre, the form toggle and the design
// delete, and no setter empties it again.
const WidgetFactory* banner() { return parts().banner ? &*parts().banner : nullptr; }

void setCentreToolbar(WidgetFactory make) { parts().centre = std::move(make); }
const WidgetFactory* centreToolbar() { return parts().centre ? &*parts().centre : nullptr; }

void setFormModeToggle(FormModeToggle toggle) { parts().formMode = std::move(toggle); }
const FormModeToggle* formModeToggle() { return parts().formMode ? &*parts().formMode : nullptr; }

void setFormDesignDelete(DesignDelete remove) { parts().designDelete = std::move(remove); }
const DesignDelete* formDesignDelete() { return parts().designDelete ? &*parts().designDelete : nullptr; }

}  // namespace WindowSlots
