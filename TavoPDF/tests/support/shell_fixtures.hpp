#pragma once
// Helpers for the application-shell tests: dialogs answered by the test, and a
// clean slate of windows between tests.
#include "shell/DocumentController.hpp"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

struct ShellFixture {
    QStringList filesToOpen;      // what the Open dialog answers
    QString saveAnswer;           // what the Save dialog answers
    QStringList errors;           // every error presented
    QStringList openPrompts;      // the accept label of every Open dialog shown
    // What the question about a file changed on disk answers, and the names it was asked for.
    DocumentController::ChangedFileAnswer changedFileAnswer = DocumentController::ChangedFileAnswer::cancel;
    QStringList changedFilePrompts;
    // What the question about running background work answers (true: stop and close),
    // and the questions asked.
    bool stopWorkAnswer = false;
    QStringList stopWorkPrompts;
    QStringList stopWorkConsequences;  // what each prompt said closing does
    std::function<bool()> stopWorkRunning;  // whether the work last asked about still runs

    ShellFixture();
    ~ShellFixture();
};

class DocumentView;

// The document in a new untitled window of this size, shown; none when it can't be read.
DocumentView* showInNewWindow(const QByteArray& pdf, int width, int height);

// Deletes every document window without asking.
void closeAllDocumentWindows();
