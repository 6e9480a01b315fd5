#include "shell/ProgramEnd.hpp"

#include "display/DisplayDocument.hpp"
#include "ui/Workers.hpp"

#include <QSettings>

namespace ProgramEnd {

int afterEventLoop(int status) {
    Workers::waitForWriting();
    // Leaving writes the settings itself.
    if (!Workers::readersIdle()) Workers::leave(status);
    // Settings objects that live on write only when synced; they share their files.
    QSettings().sync();
    // Nothing long is out: the documents' own reading and closing end in order.
    DisplayDocument::finishBackgroundWork();
    return status;
}

}  // namespace ProgramEnd
