// Fault injection: tests arm a countdown per kind of OS call; the back-ends ask before each call.
#include <atomic>

#include "platform/platform.h"

namespace plat {
namespace {

std::atomic<std::uint32_t> countdowns[static_cast<int>(Fault::kCount)];
std::atomic<std::uint32_t> calls[static_cast<int>(Fault::kCount)];

}  // namespace

void InjectFault(Fault kind, std::uint32_t nth) {
  countdowns[static_cast<int>(kind)].store(nth);
}

void ClearFaults() {
  for (auto& countdown : countdowns) countdown.store(0);
}

bool ShouldFail(Fault kind) {
  calls[static_cast<int>(kind)].fetch_add(1);
  auto& countdown = countdowns[static_cast<int>(kind)];
  std::uint32_t left = countdown.load();
  while (left != 0) {
    // Only the caller that takes the count from 1 to 0 fails; the fault then stays disarmed.
    if (countdown.compare_exchange_weak(left, left - 1)) return left == 1;
  }
  return false;
}

std::uint32_t FaultCalls(Fault kind) { return calls[static_cast<int>(kind)].load(); }

void ResetFaultCalls() {
  for (auto& count : calls) count.store(0);
}

}  // namespace plat
