#pragma once

struct ArchiveSession;

// Skips, tests or extracts the current entry and moves the session on.
int ProcessFile(ArchiveSession& session, int operation, const char16_t* destPath,
                const char16_t* destName);
