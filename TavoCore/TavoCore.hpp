#pragma once
// The application side of the engine interface.

namespace TavoCore {

// The version of the interface contract this side was made for.
int contractVersion();

}  // namespace TavoCore
