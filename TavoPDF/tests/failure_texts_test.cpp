// Failures as the user reads them: every kind of error as a plain sentence, and the
// same sentence in each place one reaches the screen (an edit's alert, the compose
// preview, a batch run's problem line, the compose command line).
#include "compose/BatchJob.hpp"
#include "compose/ComposeCLI.hpp"
#include "compose/ComposeEngine.hpp"
#include "compose/ComposeView.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "session/PDFFileDocument.hpp"
#include "support/app_fixtures.hpp"

#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

namespace {

using Kind = TavoCore::CoreError::Kind;
using Binding = TavoCore::BindingError::Kind;

// Words of the code, never of what the user reads.
void expectPlain(const QString& shown) {
    // Holds type names, the scope operator and the prefixes that engine messages carry. Matching
    // is case-sensitive and finds a word anywhere in the text, so a new kind of error whose prefix
    // should stay hidden needs its own entry here.
    for (const char* word : {"CoreError", "LayoutFailed", "InvalidInput", "WrongPassword", "BindingError",
                             "enginePanic", "TavoCore", "::", "(message:", "invalid input:", "PDF error:"})
        EXPECT_FALSE(shown.contains(QLatin1String(word))) << shown.toStdString();
}

// Wraps a value as if it had been thrown and caught, keeping its type, so a table can hold errors
// of unrelated types side by side, even the plain int 42.
template <typename E>
std::exception_ptr error(E e) {
    return std::make_exception_ptr(std::move(e));
}

// Expected where an error's own text would mean nothing to the user, such as a range check inside
// a vector.
const QString kUnexpected = "TavoPDF ran into an unexpected problem.";

}  // namespace

// CoreBridge::describe picks its sentence by the error's type, and for some types by the message
// too. An enginePanic shows this: "std::bad_alloc" becomes the memory sentence, "Unknown panic!"
// the general one, and other text is added after the general one.
TEST(FailureTexts, EveryKindReadsAsAPlainSentence) {
    // Where the message is kept, its prefixes go, the first letter is raised and a full stop is
    // added: "PDF error: qpdf: unable to find trailer dictionary" loses two prefixes. A path at
    // the start stays as written, as in "/tmp/a.pdf has no page 4." A Library error is different:
    // its reason follows an introduction and keeps its small letter.
    struct Case {
        std::exception_ptr error;
        QString shown;
    } cases[] = {
        {error(TavoCore::CoreError(Kind::Pdf, "PDF error: couldn't read page 3")), "Couldn't read page 3."},
        {error(TavoCore::CoreError(Kind::Pdf, "PDF error: qpdf: unable to find trailer dictionary")),
         "Unable to find trailer dictionary."},
        {error(TavoCore::CoreError(Kind::InvalidInput, "invalid input: no pages selected")), "No pages selected."},
        {error(TavoCore::CoreError(Kind::InvalidInput, "invalid input: /tmp/a.pdf has no page 4")),
         "/tmp/a.pdf has no page 4."},
        {error(TavoCore::CoreError(Kind::LayoutFailed, "layout failed: margins leave no room on the page")),
         "Margins leave no room on the page."},
        {error(TavoCore::CoreError(Kind::WrongPassword, "wrong password: that password doesn't open this document")),
         "That password doesn't open this document."},
        {error(TavoCore::CoreError(Kind::Library, "PDFium library error: no PDFium library found")),
         "The PDF library couldn't be loaded: no PDFium library found."},
        {error(TavoCore::BindingError(Binding::incompleteData)), "TavoPDF couldn't read the engine's answer."},
        {error(TavoCore::BindingError(Binding::unexpectedCallError)), "TavoPDF couldn't read the engine's answer."},
        {error(TavoCore::BindingError(Binding::valueTooLarge)), "TavoPDF can't work on a file of 2 GB or more."},
        {error(TavoCore::BindingError(Binding::enginePanic, "std::bad_alloc")),
         "There isn't enough memory to finish this."},
        {error(TavoCore::BindingError(Binding::enginePanic, "Unknown panic!")), kUnexpected},
        {error(TavoCore::BindingError(Binding::enginePanic, "the page tree loops")),
         "TavoPDF ran into an unexpected problem: the page tree loops."},
        {error(CoreBridgeError::invalidPageIndex(-1)), "Page index -1 isn't valid."},
        {error(CoreBridgeError::wrongPassword()), "That password doesn't open this document."},
        {error(PDFFileDocument::CorruptFileError()),
         "The file couldn\u2019t be opened because it isn\u2019t in the correct format."},
        {error(std::runtime_error("No such file or directory")), "No such file or directory."},
        {error(std::bad_alloc()), "There isn't enough memory to finish this."},
        {error(std::out_of_range("vector::_M_range_check: __n (which is 5) >= this->size() (which is 2)")),
         kUnexpected},
        {error(std::bad_function_call()), kUnexpected},
        {error(42), "An unknown error occurred."},
    };
    for (const Case& c : cases) {
        const QString shown = CoreBridge::describe(c.error);
        // The expected text is compared first, then the words are checked separately, so a row
        // whose expected sentence itself let a code word through would still fail.
        EXPECT_EQ(shown, c.shown) << shown.toStdString();
        expectPlain(shown);
    }
}

TEST(FailureTexts, TheSameSentenceWhereverAFailureShows) {
    QTemporaryDir dir;
    // A real file with content on its page, shared by the three places that read from disk, so
    // that the injected error is the failure they meet. The edit alert uses a document in memory
    // instead.
    const QString file = fixtures::writtenFile(dir.path(), "a.pdf", fixtures::makeInkedPdf({"One"}));
    // Each place: the text it shows when the engine fails with the error.
    struct Place {
        const char* name;
        std::function<QString(std::exception_ptr)> shown;
        QString before;  // the place's own words before the reason
    } places[] = {
        {"edit alert",
         [](std::exception_ptr failure) {
             fixtures::Session s(fixtures::makePdf(2));
             s.model.edit("Rotate Clockwise", DocumentViewModel::EditKind::Pages,
                          [failure](const QByteArray&) -> QByteArray { std::rethrow_exception(failure); });
             // The error is recorded when the queued edit lands, so this has to come before the
             // list is read. value(0) gives an empty string if nothing was recorded, which fails
             // the comparison instead of crashing.
             fixtures::landEdits();
             return s.errors.value(0);
         },
         "Rotate Clockwise didn't work. "},
        {"compose preview",
         [&](std::exception_ptr failure) {
             fixtures::FakeEngine fake;
             // The preview meets the failure through composeLayout, while the command line below
             // meets it through compose, so each place replaces the function it depends on.
             CoreBridge::composeEngine().composeLayout =
                 [failure](const std::vector<ComposeSource>&,
                           const CoreBridge::ComposeOptions&) -> CoreBridge::ComposedSheets {
                 std::rethrow_exception(failure);
             };
             ComposeView view({}, {}, std::nullopt);
             // Has to be set before add(), so that the layout runs inside that call and the label
             // already holds the failure when it is read on the next line.
             view.model().setRunsInBackground(false);
             view.model().add({file});
             return view.errorLabel()->text();
         },
         ""},
        {"batch problem line",
         [&](std::exception_ptr failure) {
             BatchJob job;
             job.action = BatchAction::compress;
             // The batch takes its engine call from the job itself, so no shared engine is
             // replaced here. The exception doesn't leave runBatch; it comes back as an entry in
             // problems.
             job.compress = [failure](const QByteArray&, float, int) -> QByteArray { std::rethrow_exception(failure); };
             QTemporaryDir out;
             return runBatch({file}, job, out.path(), {}).problems.value(0);
         },
         "Couldn't change “a.pdf”: "},
        {"compose command line",
         [&](std::exception_ptr failure) {
             fixtures::FakeEngine fake;
             CoreBridge::composeEngine().compose = [failure](const std::vector<ComposeSource>&,
                                                             const CoreBridge::ComposeOptions&) -> QByteArray {
                 std::rethrow_exception(failure);
             };
             ComposeCLI::Request request;
             request.output = dir.filePath("out.pdf");
             request.inputs = {file};
             return ComposeCLI::run(request).standardError.chopped(1);  // the line's end
         },
         "error: compose failed: "},
    };
    // One message with a prefix from the PDF side, one from input checking, and one whose text is
    // replaced altogether. With four places this makes twelve combinations.
    const std::pair<std::exception_ptr, QString> failures[] = {
        {error(TavoCore::CoreError(Kind::Pdf, "PDF error: couldn't read page 3")), "Couldn't read page 3."},
        {error(TavoCore::CoreError(Kind::InvalidInput, "invalid input: the page size must be positive")),
         "The page size must be positive."},
        {error(TavoCore::BindingError(Binding::enginePanic, "std::bad_alloc")),
         "There isn't enough memory to finish this."},
    };
    for (const Place& place : places) {
        for (const auto& [failure, sentence] : failures) {
            // The same exception_ptr is rethrown in every place, which is allowed: it shares the
            // stored exception and isn't used up.
            const QString shown = place.shown(failure);
            // An exact match, so nothing may stand between or after the two parts: the edit alert
            // reads "Rotate Clockwise didn't work. Couldn't read page 3." and the preview, which
            // has no words of its own, just "Couldn't read page 3."
            EXPECT_EQ(shown, place.before + sentence) << place.name << ": " << shown.toStdString();
            expectPlain(shown);
        }
    }
}
