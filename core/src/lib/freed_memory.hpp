#pragma once
// Hands memory the process freed back to the system: the many small objects a large
// document's copy or save lets go of stay in the process otherwise, and what comes
// next (the joined file, its copy for the caller) lands on top of them.
namespace tavocore::freed_memory {

void give_back();

}  // namespace tavocore::freed_memory
