#pragma once

#include "frame/result.h"

struct ArchiveSession;

// Appends one joined entry for every chain of large-file parts.
Result JoinLargeFiles(ArchiveSession& session);
