#pragma once
// The application: start-up, where new documents go (tabs or windows), the default
// size of document windows, and the launch step that replaces an empty start by the
// Open dialog.
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class DocumentView;

enum class OpenDocumentsIn { tabs, windows };
QString rawValue(OpenDocumentsIn);
QString title(OpenDocumentsIn);
const std::vector<OpenDocumentsIn>& allOpenDocumentsIn();
// Anything but the two raw values reads as tabs.
OpenDocumentsIn openDocumentsInFrom(const QString& raw);

// How a new document window joins others: preferred joins the front window's tabs,
// automatic opens on its own (this desktop has no tabbing preference of its own),
// disallowed never joins and is never joined.
enum class TabbingMode { preferred, automatic, disallowed };

// The default size of a document window for a screen's available area (without
// panels); no screen gives the size for a 1440 x 875 area.
QSize defaultDocumentWindowSize(std::optional<QSizeF> visibleFrame);
QSize defaultDocumentWindowSize();

namespace DocumentWindows {
// The "openDocumentsIn" setting.
OpenDocumentsIn preference();
// "Open in New Window…": the Open dialog, then each chosen PDF in a window of its own.
void openInNewWindow();
// Sets the tabbing mode of a new document window once, before it is placed.
void prepare(DocumentView* window);
// Documents chosen in "Open in New Window…" whose windows are not yet prepared.
int ownWindowsPending();
}  // namespace DocumentWindows

namespace LaunchOpenPanel {
// Registers the launch step: half a second after the event loop has started,
// untitled unchanged documents close and, when none remains, the Open dialog shows.
void install();
// The step itself.
void run();
}  // namespace LaunchOpenPanel

// File > Quit: the document windows close front first, each asking about its unsaved
// changes and running work; a document kept open stops the quitting.
void quitApplication();

// The bytes of a new document: one blank US-Letter page made by the engine.
// Throws the engine's error when it cannot make the page.
QByteArray newDocumentBytes();

class TavoPDFApp {
public:
    // The start-up steps: the launch step, then the one update controller.
    TavoPDFApp();
    // Opens the files named on the command line, or shows an empty window.
    void start(const QStringList& files);
};
