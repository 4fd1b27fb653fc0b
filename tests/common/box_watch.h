#pragma once

#include <vector>

#include "platform/host_support.h"

namespace testing_support {

// Records the boxes the plug-in's code opens while it lives (callback on POSIX, CBT hook on
// Windows), and dismisses them.
class BoxWatch {
 public:
  BoxWatch();
  ~BoxWatch();
  BoxWatch(const BoxWatch&) = delete;
  BoxWatch& operator=(const BoxWatch&) = delete;
  std::vector<plat::CapturedBox> Take();
};

}  // namespace testing_support
