/*
 * Builds the row of annotation controls afresh from the current state, instead of updating buttons
 * in place. Clicks and menu choices go to the annotation or library model and leave the buttons
 * alone. Signals from the document, the two models and the theme lead to scheduleRebuild, which
 * gathers them into a single rebuild on a later turn of the event loop. Values captured while
 * building, such as the tool a button stands for, therefore last only until the next rebuild. The
 * handlers check the document model before they use it.
 */
#include "annotate/AnnotationToolbar.hpp"

#include "annotate/AnnotationModel.hpp"
#include "library/LibraryModel.hpp"
#include "library/SignatureLibrary.hpp"
#include "session/DocumentViewModel.hpp"
#include "ui/ColorSwatch.hpp"
#include "ui/Symbols.hpp"
#include "ui/ThemeStore.hpp"
#include "window/NavigationModel.hpp"

#include <QActionGroup>
#include <QApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QToolButton>

#include <cmath>

namespace {

// Rounds to the nearest whole number, so 26.4 gives 26 and 26.6 gives 27; a plain cast would give
// 26 for both.
int rounded(double v) { return int(std::lround(v)); }

// The number follows the user's locale, including its decimal sign, and whole values show no
// decimals: 2.0 becomes "2 pt".
QString points(double value) { return QLocale().toString(value) + QStringLiteral(" pt"); }

QString joinedTitles(const std::vector<AnnotationTool>& tools) {
    QStringList titles;
    for (AnnotationTool tool : tools) titles << titleWithKey(tool);
    return titles.join(QStringLiteral(", "));
}

// A drawn stand-in where the icon theme has no symbol.
QIcon drawnSymbol(const char* name) {
    // Forty pixels at a ratio of 2 make a canvas of 20 by 20, and the coordinates below are in
    // those units.
    QPixmap pixmap(QSize(40, 40));
    pixmap.setDevicePixelRatio(2);
    // A new pixmap's contents are undefined, so it has to be cleared before painting.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = QApplication::palette().color(QPalette::WindowText);
    if (QByteArray(name) == "lineweight") {
        // The three lines lie at heights 5, 10 and 15 with widths 1, 2.2 and 3.4.
        for (int i = 0; i < 3; ++i) {
            p.setPen(QPen(ink, 1 + i * 1.2, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(4, 5 + i * 5), QPointF(16, 5 + i * 5));
        }
    } else {
        // Every name other than "lineweight" ends up here, so a further symbol without a theme
        // icon would need its own branch.
        QFont font = p.font();
        font.setPixelSize(12);
        font.setBold(true);
        p.setFont(font);
        p.setPen(ink);
        p.drawText(QRectF(0, 0, 20, 20), Qt::AlignCenter, QStringLiteral("Aa"));
    }
    return QIcon(pixmap);
}

QIcon symbolOrDrawn(const char* name) {
    const QIcon themed = symbolIcon(name);
    // An icon can be non-null and still offer no sizes, which would leave the button blank, so
    // both cases fall back to the drawing.
    return themed.isNull() || themed.availableSizes().isEmpty() ? drawnSymbol(name) : themed;
}

}  // namespace

// Connects the sources of change and then builds at once, without the timer, so the row is filled
// as soon as the toolbar exists.
AnnotationToolbar::AnnotationToolbar(DocumentViewModel& model, QWidget* parent)
    : QWidget(parent), model_(&model), row_(new QHBoxLayout(this)) {
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(2);
    row_->setAlignment(Qt::AlignVCenter);
    // One loop can serve these signals because they share the same pointer type. A signal with
    // other parameters or from another class needs its own connect, as below.
    for (auto signal : {&DocumentViewModel::annotationToolChanged, &DocumentViewModel::annotationSelectionChanged,
                        &DocumentViewModel::displayed})
        connect(&model, signal, this, &AnnotationToolbar::scheduleRebuild);
    connect(&model.feature<AnnotationModel>(), &AnnotationModel::settingsChanged, this,
            &AnnotationToolbar::scheduleRebuild);
    connect(&model.feature<LibraryModel>(), &LibraryModel::panelsChanged, this, &AnnotationToolbar::scheduleRebuild);
    connect(&ThemeStore::shared(), &ThemeStore::changed, this, &AnnotationToolbar::scheduleRebuild);
    rebuild();
}

AnnotationModel& AnnotationToolbar::annotations() const { return model_->feature<AnnotationModel>(); }

LibraryModel& AnnotationToolbar::libraryModel() const { return model_->feature<LibraryModel>(); }

// Picks the tool whose icon a grouped button shows. With the shapes group and a fallback of
// rectangle, a current ellipse shows the ellipse, while a current pen shows the rectangle.
AnnotationTool AnnotationToolbar::shownTool(const std::vector<AnnotationTool>& tools, AnnotationTool fallback,
                                            AnnotationTool current) {
    return std::find(tools.begin(), tools.end(), current) != tools.end() ? current : fallback;
}

// A factor of 1.25 turns 28 by 24 into 35 by 30.
QSize AnnotationToolbar::buttonSize(double factor) { return QSize(rounded(28 * factor), rounded(24 * factor)); }

// Finds a control by its exact tooltip, or returns null. The tooltips thus serve as keys, and some
// of them change with the current tool or selection.
QToolButton* AnnotationToolbar::control(const QString& toolTip) const {
    for (QToolButton* button : findChildren<QToolButton*>())
        if (button->toolTip() == toolTip) return button;
    return nullptr;
}

void AnnotationToolbar::scheduleRebuild() {
    // A menu of the old controls may still be closing: build the new ones afterwards.
    if (rebuildPending_) return;
    // The flag lets a burst of signals cause one rebuild, as later calls return while it is set.
    rebuildPending_ = true;
    // Passing this as the context drops the call if the toolbar is destroyed before the timer
    // fires.
    QTimer::singleShot(0, this, [this] {
        // Cleared before rebuilding, so that a signal arriving during the rebuild can schedule
        // another.
        rebuildPending_ = false;
        rebuild();
    });
}

void AnnotationToolbar::rebuild() {
    // takeAt hands over the layout item but not its widget, so the two are released separately.
    // The widget goes through deleteLater because one of its own signals may still be running, and
    // it is hidden first so that it does not show beside its replacement.
    while (QLayoutItem* item = row_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // Without a model the row stays empty.
    if (!model_) return;
    using T = AnnotationTool;
    // The builders return buttons without a parent; adding them to this layout makes the toolbar
    // their owner. The order of these calls is the order on screen.
    row_->addWidget(toolMenu({T::select, T::selectArea}, T::select));
    row_->addWidget(toolMenu({T::highlight, T::underline, T::strikeOut}, T::highlight));
    row_->addWidget(toolButton(T::note));
    row_->addWidget(toolButton(T::text));
    row_->addWidget(toolMenu({T::rectangle, T::ellipse, T::line, T::arrow}, T::rectangle));
    row_->addWidget(toolButton(T::pen));
    row_->addWidget(eraserMenu());
    row_->addWidget(panelButton(T::stamp));
    row_->addWidget(panelButton(T::signature));
    row_->addWidget(colorMenu());
    row_->addWidget(lineWidthMenu());
    row_->addWidget(textMenu());
}

// Marks or unmarks a button by replacing its whole style sheet. The padding depends on the popup
// mode, so the mode must be set before this is called.
void AnnotationToolbar::highlight(QToolButton* button, bool on) const {
    // A button with a menu part leaves room for its arrow.
    const QString padding = button->popupMode() == QToolButton::MenuButtonPopup
                                ? QStringLiteral("padding: 1px 13px 1px 2px;")
                                : QStringLiteral("padding: 1px;");
    // Added to both forms of the sheet, because setting a style sheet discards the one before.
    const QString arrow = QStringLiteral(" QToolButton::menu-button { border: none; width: 12px; }");
    QString style = QStringLiteral("QToolButton { border: none; border-radius: 5px; margin: 3px; %1 }").arg(padding) + arrow;
    if (on) {
        const AppTheme theme = ThemeStore::shared().theme();
        // The paper and night themes have fixed tints; any other theme takes the system's
        // highlight colour.
        QColor tint = theme == AppTheme::paper   ? QColor(47, 100, 184)
                      : theme == AppTheme::night ? QColor(233, 173, 87)
                                                 : QApplication::palette().color(QPalette::Highlight);
        const double alpha = theme == AppTheme::paper ? 0.18 : theme == AppTheme::night ? 0.35 : 0.22;
        // name() leaves out the alpha, so the border is opaque while the background is tinted. In
        // the sheet it comes after "border: none" and therefore overrides it.
        const QString border = theme == AppTheme::paper ? QStringLiteral("border: 1.5px solid %1;").arg(tint.name())
                                                       : QString();
        tint.setAlphaF(float(alpha));
        // alpha() runs from 0 to 255, so the paper theme's 0.18 is written as 46. Each arg fills
        // the lowest placeholder left, so the order of the calls must match the numbers.
        style = QStringLiteral("QToolButton { border: none; border-radius: 5px; margin: 3px; %1 "
                               "background: rgba(%2, %3, %4, %5); %6 }")
                    .arg(padding)
                    .arg(tint.red())
                    .arg(tint.green())
                    .arg(tint.blue())
                    .arg(tint.alpha())
                    .arg(border) +
                arrow;
    }
    button->setStyleSheet(style);
    // The state is also kept as a property, so it can be read without parsing the style sheet.
    button->setProperty("highlighted", on);
}

// Builds a split button for a group of tools: the main part takes up the tool shown, the menu part
// any tool of the group.
QToolButton* AnnotationToolbar::toolMenu(const std::vector<AnnotationTool>& tools, AnnotationTool fallback) {
    auto* button = new QToolButton;
    const AnnotationTool current = model_->tool();
    const AnnotationTool shown = shownTool(tools, fallback, current);
    button->setIcon(symbolIcon(shown));
    button->setIconSize(QSize(20, 20));
    button->setPopupMode(QToolButton::MenuButtonPopup);
    button->setAutoRaise(true);
    // setMenu does not take ownership, so the menu gets the button as its parent and is deleted
    // with it.
    auto* menu = new QMenu(button);
    for (AnnotationTool tool : tools) {
        QAction* item = menu->addAction(symbolIcon(tool), title(tool));
        connect(item, &QAction::triggered, this, [this, tool] {
            if (model_) annotations().chooseTool(tool);
        });
    }
    button->setMenu(menu);
    // The tool shown is captured by value. A change of tool triggers a rebuild, which makes a new
    // button with the tool to show then.
    connect(button, &QToolButton::clicked, this, [this, shown] {
        if (model_) annotations().chooseTool(shown);
    });
    // The button is marked only if the current tool is in the group. Otherwise it shows the
    // fallback's icon unmarked.
    highlight(button, std::find(tools.begin(), tools.end(), current) != tools.end());
    button->setToolTip(joinedTitles(tools));
    return button;
}

QToolButton* AnnotationToolbar::toolButton(AnnotationTool tool) {
    auto* button = new QToolButton;
    button->setIcon(symbolIcon(tool));
    button->setIconSize(QSize(20, 20));
    button->setAutoRaise(true);
    // The extra 6 pixels make up for the margin of 3 on each side that highlight puts in the style
    // sheet. At factor 1 the button is 34 by 30.
    button->setFixedSize(buttonSize(factor(ThemeStore::shared().textSize())) + QSize(6, 6));
    connect(button, &QToolButton::clicked, this, [this, tool] {
        if (model_) annotations().chooseTool(tool);
    });
    highlight(button, model_->tool() == tool);
    button->setToolTip(titleWithKey(tool));
    return button;
}

// Builds a button that opens or closes a panel instead of choosing a tool.
QToolButton* AnnotationToolbar::panelButton(AnnotationTool tool) {
    auto* button = new QToolButton;
    button->setIcon(symbolIcon(tool));
    button->setAutoRaise(true);
    button->setFixedSize(buttonSize(factor(ThemeStore::shared().textSize())) + QSize(6, 6));
    const bool stamps = tool == AnnotationTool::stamp;
    connect(button, &QToolButton::clicked, this, [this, stamps] {
        if (!model_) return;
        // The panel's state is read when the click comes, not when the button is built, so the
        // click reverses what is open at that moment.
        const NavigationModel& navigation = model_->feature<NavigationModel>();
        if (stamps) libraryModel().setStampsShown(!navigation.showStamps());
        else libraryModel().setSignaturesShown(!navigation.showSignatures(), &SignatureLibrary::shared());
    });
    // An open panel marks its own button; the other's tool counts only while
    // neither panel is open, so the two are never marked at once.
    const NavigationModel& navigation = model_->feature<NavigationModel>();
    const bool shown = stamps ? navigation.showStamps() : navigation.showSignatures();
    const bool otherShown = stamps ? navigation.showSignatures() : navigation.showStamps();
    // With the stamp tool current and the signatures panel open, the signatures button is marked
    // and the stamps button is not. Once that panel closes, the stamps button is marked.
    highlight(button, shown || (model_->tool() == tool && !otherShown));
    button->setToolTip(stamps ? QStringLiteral("Stamps (Ctrl+Meta+T)") : QStringLiteral("Signatures (Ctrl+Meta+S)"));
    return button;
}

QToolButton* AnnotationToolbar::eraserMenu() {
    auto* button = new QToolButton;
    button->setIcon(symbolIcon(AnnotationTool::eraser));
    button->setIconSize(QSize(20, 20));
    button->setPopupMode(QToolButton::MenuButtonPopup);
    button->setAutoRaise(true);
    const EraserSettings settings = annotations().eraser();
    auto* menu = new QMenu(button);
    // Every choice sets its field, saves the settings and takes up the eraser.
    auto choose = [this](auto change) {
        return [this, change] {
            if (!model_) return;
            // The settings are read again at the moment of choosing, so changing the size keeps
            // the present whole setting, and the reverse.
            EraserSettings s = annotations().eraser();
            change(s);
            annotations().setEraser(s);
            annotations().chooseTool(AnnotationTool::eraser);
        };
    };
    menu->addSection(QStringLiteral("Erase"));
    for (bool whole : {false, true}) {
        QAction* item = menu->addAction(whole ? QStringLiteral("Whole Strokes") : QStringLiteral("Parts of Strokes"));
        // The actions are in no exclusive group. The ticks come from the settings at build time,
        // and each rebuild sets them anew.
        item->setCheckable(true);
        item->setChecked(settings.whole == whole);
        connect(item, &QAction::triggered, this, choose([whole](EraserSettings& s) { s.whole = whole; }));
    }
    menu->addSection(QStringLiteral("Size"));
    for (const auto& [name, size] : EraserSettings::sizes()) {
        QAction* item = menu->addAction(name);
        item->setCheckable(true);
        item->setChecked(settings.size == size);
        // Before C++20 a lambda cannot capture a structured binding, so the size is copied into a
        // plain variable.
        const double chosen = size;
        connect(item, &QAction::triggered, this, choose([chosen](EraserSettings& s) { s.size = chosen; }));
    }
    button->setMenu(menu);
    // The main part takes up the eraser with its settings as they stand.
    connect(button, &QToolButton::clicked, this, [this] {
        if (model_) annotations().chooseTool(AnnotationTool::eraser);
    });
    highlight(button, model_->tool() == AnnotationTool::eraser);
    button->setToolTip(titleWithKey(AnnotationTool::eraser) + QStringLiteral(": rubs out drawings"));
    return button;
}

QToolButton* AnnotationToolbar::colorMenu() {
    auto* button = new QToolButton;
    const double f = factor(ThemeStore::shared().textSize());
    const QColor shown = annotations().shownColor();
    const int diameter = rounded(19 * f);
    // The button's swatch is drawn for the screen's pixel ratio, while the smaller ones in the
    // menu use a fixed ratio of 2.
    button->setIcon(QIcon(QPixmap::fromImage(colorSwatch(shown, diameter, devicePixelRatioF()))));
    button->setIconSize(QSize(diameter, diameter));
    // The whole button opens the menu, as there is no separate action for a plain click.
    button->setPopupMode(QToolButton::InstantPopup);
    button->setAutoRaise(true);
    // The colour shown need not be one of the menu's, so the tick goes to the entry that
    // nearestAnnotationColor returns for it.
    const auto nearest = nearestAnnotationColor(shown);
    auto* menu = new QMenu(button);
    for (AnnotationColor c : allAnnotationColors()) {
        QAction* item = menu->addAction(QIcon(QPixmap::fromImage(colorSwatch(color(c), 14, 2))), title(c));
        item->setCheckable(true);
        item->setChecked(nearest == c);
        connect(item, &QAction::triggered, this, [this, c] {
            if (model_) annotations().chooseColor(c);
        });
    }
    button->setMenu(menu);
    // The signature tool disables the menu even when the annotation model would allow it.
    button->setEnabled(annotations().colorMenuEnabled() && model_->tool() != AnnotationTool::signature);
    // With an annotation selected the tooltip speaks of that annotation; otherwise it names the
    // current tool.
    button->setToolTip(model_->selectedAnnotation() ? QStringLiteral("Color of the selected annotation")
                                                    : QStringLiteral("Color for ") + title(model_->tool()));
    return button;
}

QToolButton* AnnotationToolbar::lineWidthMenu() {
    auto* button = new QToolButton;
    button->setIcon(symbolOrDrawn("lineweight"));
    button->setPopupMode(QToolButton::InstantPopup);
    button->setAutoRaise(true);
    const double shown = annotations().shownLineWidth();
    const QColor label = QApplication::palette().color(QPalette::WindowText);
    auto* menu = new QMenu(button);
    for (double width : {1.0, 2.0, 3.0, 5.0, 8.0}) {
        QAction* item = menu->addAction(QIcon(QPixmap::fromImage(lineSample(width, 26, label, 2))), points(width));
        item->setCheckable(true);
        // A shown width of 2.2 ticks the entry for 2, while 2.5 ticks none. The entries are at
        // least 1 apart, so the tolerance can never tick two.
        item->setChecked(std::abs(width - shown) < 0.3);
        connect(item, &QAction::triggered, this, [this, width] {
            if (model_) annotations().chooseLineWidth(width);
        });
    }
    button->setMenu(menu);
    button->setEnabled(annotations().lineWidthMenuEnabled());
    button->setToolTip(model_->selectedAnnotation() ? QStringLiteral("Line width of the selected drawing")
                                                    : QStringLiteral("Line width for ") + title(model_->tool()));
    return button;
}

// Offers fonts and sizes in one menu. Each entry passes only its own half of the style and nullopt
// for the other, instead of sending back the value shown when the menu was built.
QToolButton* AnnotationToolbar::textMenu() {
    auto* button = new QToolButton;
    button->setIcon(symbolOrDrawn("textformat.size"));
    button->setPopupMode(QToolButton::InstantPopup);
    button->setAutoRaise(true);
    const TextStyle shown = annotations().shownTextStyle();
    auto* menu = new QMenu(button);
    for (TextBoxFont font : allTextBoxFonts()) {
        QAction* item = menu->addAction(title(font));
        item->setCheckable(true);
        item->setChecked(shown.font == font);
        connect(item, &QAction::triggered, this, [this, font] {
            if (model_) annotations().chooseTextStyle(font, std::nullopt);
        });
    }
    menu->addSeparator();
    for (double size : {8.0, 9.0, 10.0, 11.0, 12.0, 14.0, 16.0, 18.0, 24.0, 36.0}) {
        QAction* item = menu->addAction(points(size));
        item->setCheckable(true);
        // A size of 11.2 ticks 11 and a size of 11.5 ticks nothing. With steps of at least 1, no
        // more than one entry can match.
        item->setChecked(std::abs(size - shown.size) < 0.25);
        connect(item, &QAction::triggered, this, [this, size] {
            if (model_) annotations().chooseTextStyle(std::nullopt, size);
        });
    }
    button->setMenu(menu);
    const bool enabled = annotations().textMenuEnabled();
    button->setEnabled(enabled);
    // The wording for a selected box needs three things: the menu is enabled, no editor supplies a
    // text style, and an annotation is selected. In the other cases the general wording is used.
    button->setToolTip(enabled && !annotations().editorTextStyle() && model_->selectedAnnotation()
                           ? QStringLiteral("Font and size of the selected text box")
                           : QStringLiteral("Font and size for text boxes"));
    return button;
}
