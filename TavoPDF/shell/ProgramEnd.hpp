#pragma once
// What the program does once its event loop has ended: the windows are closed and
// every change asked for has landed (the edit runner finishes them as the loop
// ends).

namespace ProgramEnd {

// Waits for the work that writes files (asked about before its window closed),
// then returns `status` for main to return when nothing else is out, or ends the
// process at once, leaving behind the work that only reads (a layout, a preview, a
// marks read), which may run for minutes more: the user quit.
int afterEventLoop(int status);

}  // namespace ProgramEnd
