#include "shell/ProgramEnd.hpp"

#include "display/DisplayDocument.hpp"
#include "ui/Workers.hpp"

#include <QSettings>

namespace ProgramEnd {

int afterEventLoop(int status) {
    Workers::waitForWriting();
    // Settings objects that live on write only when synced; they share their files.
    QSettings().sync();
    if (!Workers::readersIdle()) Workers::leave(status);
    // Nothing long is out: the documents' own reading and closing end in order.
    DisplayDocument::finishBackgroundWork();
    return status;
}

}  // namespace ProgramEnd
