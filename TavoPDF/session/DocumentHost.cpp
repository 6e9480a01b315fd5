/*
 * Keeps one process-wide host pointer, not owned, which openAsNew() checks for null before
 * forwarding.
 */
#include "session/DocumentHost.hpp"

namespace {
DocumentHost* installed = nullptr;
}

DocumentHost* DocumentHost::shared() { return installed; }

void DocumentHost::install(DocumentHost* host) { installed = host; }

bool DocumentHost::openAsNew(const QByteArray& bytes) { return installed && installed->openNewDocument(bytes); }
