// The session model knows no widget: a window's model alerts and asks through the
// dialogs the shell installs, a model of no window reports nothing and is refused.
#include "annotate/AnnotationModel.hpp"
#include "annotate/NoteAlert.hpp"
#include "session/DocumentViewModel.hpp"
#include "shell/DocumentView.hpp"
#include "shell/SessionHooks.hpp"
#include "support/app_fixtures.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The texts come in findChildren's order, so comparing the whole list, as the tests below do,
// checks the wording, the order and that the dialog has no further label.
QStringList labelTexts(QWidget* dialog) {
    QStringList texts;
    for (auto* label : dialog->findChildren<QLabel*>()) texts << label->text();
    return texts;
}

// Matches the whole title and returns the first such button. Null means the dialog has none, so
// callers test the result before they click.
QPushButton* buttonTitled(QWidget* dialog, const QString& title) {
    for (auto* button : dialog->findChildren<QPushButton*>())
        if (button->text() == title) return button;
    return nullptr;
}

}  // namespace

// Each case runs the real alert from start to end: a handler fills in and answers the dialog, then
// the returned value is compared. An answer counts as given only when the dialog was accepted with
// a password that isn't empty.
TEST(SessionHooks, TheOwnerPasswordAlertAnswersWithThePasswordAndTheRememberChoice) {
    struct Case {
        const char* name;
        QString typed;
        bool remember;
        QString button;  // none: Return in the field
        std::optional<PasswordAnswer> answer;
    };
    // The cancelled case types a password and ticks the box as well, so its missing answer shows
    // that Cancel throws both away. The empty case presses Unlock and still gets no answer, rather
    // than an answer with an empty password.
    const Case cases[] = {
        {"unlock", "owner", false, "Unlock", PasswordAnswer{"owner", false}},
        {"remembered", "owner", true, "Unlock", PasswordAnswer{"owner", true}},
        {"return", "boss", false, "", PasswordAnswer{"boss", false}},
        {"cancelled", "owner", true, "Cancel", std::nullopt},
        {"empty", "", false, "Unlock", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList texts;
        QString title;
        // Has to be in place before the alert is called: that call returns the answer, so it can't
        // come back until something has answered the dialog.
        const auto answering = fixtures::answerModals([&](QWidget* modal) {
            title = modal->windowTitle();
            texts = labelTexts(modal);
            auto* field = modal->findChild<QLineEdit*>();
            auto* remember = modal->findChild<QCheckBox*>();
            // The Return case looks up Unlock too, only to recognise the dialog; it never clicks
            // that button.
            QPushButton* button = buttonTitled(modal, c.button.isEmpty() ? QStringLiteral("Unlock") : c.button);
            // ADD_FAILURE records the failure but does not leave the handler. Closing the dialog
            // lets the waiting alert call return, and the early return keeps the null pointers
            // below from being used.
            if (!field || !remember || !button) {
                ADD_FAILURE() << "not the owner-password alert";
                modal->close();
                return;
            }
            EXPECT_EQ(field->echoMode(), QLineEdit::Password);
            EXPECT_EQ(remember->text(), "Remember in the password store");
            // Read before the case sets it. The return case runs after the remembered one, so this
            // also shows that a ticked box isn't carried over to the next alert.
            EXPECT_FALSE(remember->isChecked());
            field->setText(c.typed);
            remember->setChecked(c.remember);
            if (c.button.isEmpty()) {
                // Return alone must accept the dialog. The handler stops here, since a click on
                // Unlock would answer the same dialog twice.
                QTest::keyClick(field, Qt::Key_Return);
                return;
            }
            button->click();
        });
        const std::optional<PasswordAnswer> answer =
            SessionHooks::ownerPasswordAlert("The document's owner doesn't allow changing its pages.");
        EXPECT_EQ(title, "TavoPDF");
        // The caller passes only the reason; the alert itself adds the heading and the sentence
        // that asks for the password.
        EXPECT_EQ(texts, (QStringList{"Owner Password Required",
                                      "The document's owner doesn't allow changing its pages. Enter the owner "
                                      "password to make changes."}));
        // Stops the test on a mismatch, so that below both sides hold a value whenever the answer
        // does.
        ASSERT_EQ(answer.has_value(), c.answer.has_value());
        if (answer) {
            EXPECT_EQ(answer->password, c.answer->password);
            EXPECT_EQ(answer->remember, c.answer->remember);
        }
    }
}

// An accepted prompt answers with the text, trimmed at both ends, while a cancelled one answers
// with nothing. A note of three spaces that is accepted therefore gives an empty string, which is
// not the same as nullopt.
TEST(SessionHooks, TheNotePromptAnswersWithTheTrimmedText) {
    struct Case {
        const char* title;
        QString initial;
        // Since an empty string means the field is left alone, a case can't express clearing a
        // prefilled note.
        QString typed;  // none: left as it was
        QString button;
        QString acceptTitle;
        std::optional<QString> answer;
    };
    const Case cases[] = {
        {"Add Note", "", "  Check the figures\n", "Add", "Add", "Check the figures"},
        {"Edit Note", "Old words", "", "Save", "Save", "Old words"},
        {"Edit Note", "Old words", "New words", "Cancel", "Save", std::nullopt},
        {"Add Note", "", "   ", "Add", "Add", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.title) + " / " + c.button.toStdString());
        QStringList texts, buttons;
        QString shownText;
        const auto answering = fixtures::answerModals([&](QWidget* modal) {
            texts = labelTexts(modal);
            for (auto* button : modal->findChildren<QPushButton*>()) buttons << button->text();
            auto* field = modal->findChild<QPlainTextEdit*>();
            QPushButton* button = buttonTitled(modal, c.button);
            if (!field || !button) {
                ADD_FAILURE() << "not the note prompt";
                modal->close();
                return;
            }
            // Taken before anything is typed, so that it can be compared with the initial text.
            shownText = field->toPlainText();
            if (!c.typed.isEmpty()) field->setPlainText(c.typed);
            button->click();
        });
        const std::optional<QString> answer = noteAlert(c.title, c.initial);
        EXPECT_EQ(texts, QStringList{c.title});
        EXPECT_EQ(shownText, c.initial);
        EXPECT_TRUE(buttons.contains(c.acceptTitle) && buttons.contains("Cancel")) << buttons.join(", ").toStdString();
        EXPECT_EQ(answer, c.answer);
    }
}

// The same calls are made on a model standing alone and on one that belongs to a view. The handler
// is installed first, so a dialog raised by either is written to the shown list.
TEST(SessionHooks, AWindowsModelAlertsAndAsksAModelOfNoWindowReportsNothing) {
    QStringList shown;
    const auto answering = fixtures::answerModals([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            shown << QStringLiteral("%1 / %2 / %3")
                         .arg(
                             box->text(), box->informativeText(),
                             box->icon() == QMessageBox::Warning ? QStringLiteral("warning") : QStringLiteral("other"));
            box->close();
            return;
        }
        // A dialog without labels would add an empty string here, which then fails the comparison
        // at the end.
        shown << labelTexts(modal).value(0);
        if (QPushButton* cancel = buttonTitled(modal, "Cancel")) cancel->click();
        else modal->close();
    });

    DocumentViewModel bare;
    bare.presentError("Rotate Clockwise didn't work. Broken.");
    EXPECT_FALSE(bare.askForOwnerPassword("The document's owner doesn't allow printing it."));
    EXPECT_FALSE(bare.feature<AnnotationModel>().askForNoteText("Add Note", ""));
    EXPECT_TRUE(shown.isEmpty()) << shown.join(", ").toStdString();

    const auto view = DocumentView::untitled(fixtures::makePdf(1));
    ASSERT_NE(view, nullptr);
    view->model()->presentError("Rotate Clockwise didn't work. Broken.");
    // The alert does not wait for its answer: nothing has answered it yet.
    EXPECT_TRUE(shown.isEmpty());
    // Waiting runs the event loop, which is what lets the alert open and the handler record it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() == 1; }, 5000));
    // Unlike the error alert, this call needs its answer before it can return, so the handler has
    // already cancelled the dialog and the list can be compared without another wait.
    EXPECT_FALSE(view->model()->askForOwnerPassword("The document's owner doesn't allow printing it."));
    EXPECT_EQ(shown,
              (QStringList{"TavoPDF / Rotate Clockwise didn't work. Broken. / warning", "Owner Password Required"}));
}
