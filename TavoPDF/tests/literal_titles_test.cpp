// Titles on buttons and menu items show "&" as it stands, never as a mnemonic.
#include "compose/BatchWindow.hpp"
#include "compose/ComposeView.hpp"
#include "marking/HeaderFooterSheet.hpp"
#include "session/DocumentViewModel.hpp"
#include "support/app_fixtures.hpp"
#include "tools/ExportSheet.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QKeySequence>
#include <QMenu>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace {

// What Qt shows for a title with mnemonics: "&&" is "&", a lone "&" marks a key.
QString shown(QString text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Skips the marker and lets the next character through unread: "Header && Footer" becomes
        // "Header & Footer" and "&File" becomes "File". An "&" at the very end has nothing after
        // it and is kept.
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

TEST(LiteralTitles, ButtonsAndMenusBuiltFromTitlesShowTheirAmpersands) {
    fixtures::Session s(fixtures::makePdf(2));
    struct Case {
        const char* name;
        std::function<QWidget*()> make;
        QString title;  // a title that must be shown whole
    };
    // The makers that need the session capture it by reference; it is declared first and outlives
    // every widget made from it.
    const Case cases[] = {
        {"batch actions", [] { return new BatchView({}); }, "Header & Footer"},
        {"compose append",
         [] {
             return new ComposeView({}, {}, ComposeView::AppendTo{"Q&A", [](const QByteArray&) {}});
         },
         "Append to “Q&A”"},
        {"header and footer", [&] { return new HeaderFooterSheet(&s.model); }, QString()},
        {"export", [&] { return new ExportSheet(&s.model); }, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The widgets are made without a parent, so this owner deletes each one at the end of its
        // round.
        std::unique_ptr<QWidget> widget(c.make());
        QStringList texts;
        for (QAbstractButton* button : widget->findChildren<QAbstractButton*>()) texts << button->text();
        for (QMenu* menu : widget->findChildren<QMenu*>())
            for (QAction* action : menu->actions()) texts << action->text();
        // A lone "&" yields a key: "Q&A" would give Alt+A and fail, while "Q&&A" gives an empty
        // sequence and passes.
        for (const QString& text : texts)
            EXPECT_TRUE(QKeySequence::mnemonic(text).isEmpty()) << text.toStdString();
        // The mnemonic check alone would accept a title that had lost its ampersand. Rows that
        // name a title therefore also need it whole among the shown texts; rows with an empty
        // title skip this step.
        if (!c.title.isEmpty()) {
            QStringList shownTexts;
            for (const QString& text : texts) shownTexts << shown(text);
            EXPECT_TRUE(shownTexts.contains(c.title)) << shownTexts.join(" | ").toStdString();
        }
    }
}

}  // namespace
