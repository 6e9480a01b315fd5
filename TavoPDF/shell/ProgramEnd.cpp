#include "shell/ProgramEnd.hpp"

#include "display/DisplayDocument.hpp"
#include "ui/Workers.hpp"

namespace ProgramEnd {

int afterEventLoop(int status) {
    Workers::waitForWriting();
    if (!Workers::readersIdle()) Workers::leave(status);
    // Nothing long is out: the documents' own reading and closing end in order.
    DisplayDocument::finishBackgroundWork();
    return status;
}

}  // namespace ProgramEnd
