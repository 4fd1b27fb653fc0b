// Fault injection, the back-ends' side: each injectable call counts itself and asks whether it
// is the one to fail. Tests arm the countdowns through fault_control.cpp, in the host library.
#include <atomic>

#include "platform/internal.h"
#include "platform/platform.h"

namespace plat::internal {

FaultState faultState[static_cast<int>(Fault::kCount)];
std::atomic<std::uint32_t> bareCalls{0};
std::atomic<int> bareError{0};

SystemFault systemFaults[static_cast<int>(SystemCall::kCount)];
std::atomic<bool> pageViews{false};

int BareRefusal(std::uint32_t group) {
  return (bareCalls.load() & group) != 0 ? bareError.load() : 0;
}

}  // namespace plat::internal

namespace plat {
namespace {

// Only the caller that takes the count from 1 to 0 is chosen; the countdown then stays disarmed.
bool TakeTurn(std::atomic<std::uint32_t>& countdown) {
  std::uint32_t left = countdown.load();
  while (left != 0) {
    if (countdown.compare_exchange_weak(left, left - 1)) return left == 1;
  }
  return false;
}

}  // namespace

namespace internal {

// Every system call of the back-end asks, so a disarmed group costs one load.
int SystemRefusal(SystemCall call) {
  SystemFault& state = systemFaults[static_cast<int>(call)];
  if (state.countdown.load(std::memory_order_relaxed) == 0) return 0;
  return TakeTurn(state.countdown) ? state.error.load() : 0;
}

}  // namespace internal

bool ShouldFail(Fault kind) {
  internal::FaultState& state = internal::faultState[static_cast<int>(kind)];
  state.calls.fetch_add(1);
  if (TakeTurn(state.actionCountdown)) state.action.load()(state.actionContext.load());
  return TakeTurn(state.countdown);
}

}  // namespace plat
