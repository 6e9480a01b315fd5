#pragma once
// Pieces the signatures and stamps panels share: the card that shows a saved
// picture on white, the header row with its buttons, secondary texts, the
// selection colour of the theme, and showing a saved item in the file manager.
#include "ui/ThemeStore.hpp"

#include <QAbstractButton>
#include <QImage>
#include <QString>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace LibraryPanels {

// The border of a chosen card: the desktop's accent under the system theme.
QColor selectionColor(AppTheme theme);
// A card's height: the base times the text size, halves away from zero.
int cardHeight(double base, TextSize size);

// A text in the panel's font at a base size, in the secondary colour when asked.
QLabel* text(const QString& text, double base, QFont::Weight weight = QFont::Normal, bool secondary = false);

// "Title", flexible space, then the given buttons; 12 points left and right, 10
// above and below.
QWidget* header(const QString& title, const std::vector<QWidget*>& buttons);
// A borderless button showing a symbol, with a tooltip.
QToolButton* symbolButton(const QIcon& icon, const QString& toolTip);
// A horizontal line between the parts of a panel.
QWidget* divider();
// A symbol drawn large in the secondary colour, for an empty state.
QLabel* symbolLabel(const QIcon& icon, double base);

// Shows the file or folder selected in the desktop's file manager. Tests replace it.
std::function<void(const QString& path)>& reveal();

// A side panel that keeps no state: build() fills its column afresh whenever
// something it shows changed (scheduleRebuild()), and the list keeps its place.
class Panel : public QWidget {
    Q_OBJECT
public:
    explicit Panel(QWidget* parent = nullptr);
    void scheduleRebuild();
    void rebuild();
    QList<class Card*> cards() const;
    // The hint line's text.
    QString hint() const;

protected:
    virtual void build(QVBoxLayout* column) = 0;
    // The hint line under the list.
    QLabel* hintLine(const QString& text);
    // A scrolling column of rows, 8 points apart, 10 points in from the sides and bottom.
    QScrollArea* scrollingList(QWidget* content);

private:
    QVBoxLayout* column_;
    bool pending_ = false;
};

// A saved picture on a white rounded card: the whole card takes clicks. Without a
// picture it shows its fallback text.
class Card : public QAbstractButton {
    Q_OBJECT
public:
    explicit Card(QWidget* parent = nullptr);
    void setPicture(const std::optional<QImage>& picture, double opacity = 1);
    void setFallbackText(const QString& text) { fallback_ = text; }
    void setPadding(int horizontal, int vertical);
    void setSelected(bool selected, const QColor& selectionColor);
    // The border of a card that is not chosen: black at this opacity.
    void setRestingBorder(double opacity) { restingOpacity_ = opacity; }
    void setBadge(const QString& badge) { badge_ = badge; }
    bool isSelected() const { return selected_; }
    const QString& badge() const { return badge_; }
    bool showsPicture() const { return picture_.has_value(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QImage> picture_;
    double opacity_ = 1;
    QString fallback_;
    QString badge_;
    int padX_ = 10, padY_ = 8;
    bool selected_ = false;
    QColor selection_;
    double restingOpacity_ = 0.15;
};

}  // namespace LibraryPanels
