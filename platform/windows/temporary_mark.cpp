// Windows keeps no mark that every file system the plug-ins meet would hold: FAT has no
// streams, and Wine keeps neither streams (a stream becomes a file of its own) nor the
// temporary attribute. Without a mark no leftover can be told from a user's file, so none is
// ever removed here.
#include "platform/platform.h"

namespace plat {

bool FileMarkTemporary(Handle, bool) { return false; }

bool FileMarkedTemporary(Handle) { return false; }

}  // namespace plat
