// Fault injection: tests arm a countdown per kind of OS call; the back-ends ask before each call.
#include <atomic>

#include "platform/platform.h"

namespace plat {
namespace {

constexpr int kKinds = static_cast<int>(Fault::kCount);

std::atomic<std::uint32_t> countdowns[kKinds];
std::atomic<std::uint32_t> calls[kKinds];

struct ArmedAction {
  std::atomic<std::uint32_t> countdown;
  std::atomic<FaultAction> action;
  std::atomic<void*> context;
};
ArmedAction actions[kKinds];

// Only the caller that takes the count from 1 to 0 is chosen; the countdown then stays disarmed.
bool TakeTurn(std::atomic<std::uint32_t>& countdown) {
  std::uint32_t left = countdown.load();
  while (left != 0) {
    if (countdown.compare_exchange_weak(left, left - 1)) return left == 1;
  }
  return false;
}

}  // namespace

void InjectFault(Fault kind, std::uint32_t nth) {
  countdowns[static_cast<int>(kind)].store(nth);
}

void InjectAction(Fault kind, std::uint32_t nth, FaultAction action, void* context) {
  ArmedAction& armed = actions[static_cast<int>(kind)];
  armed.countdown.store(0);
  armed.action.store(action);
  armed.context.store(context);
  armed.countdown.store(action != nullptr ? nth : 0);
}

void ClearFaults() {
  for (auto& countdown : countdowns) countdown.store(0);
  for (auto& armed : actions) armed.countdown.store(0);
}

bool ShouldFail(Fault kind) {
  calls[static_cast<int>(kind)].fetch_add(1);
  ArmedAction& armed = actions[static_cast<int>(kind)];
  if (TakeTurn(armed.countdown)) armed.action.load()(armed.context.load());
  return TakeTurn(countdowns[static_cast<int>(kind)]);
}

std::uint32_t FaultCalls(Fault kind) { return calls[static_cast<int>(kind)].load(); }

void ResetFaultCalls() {
  for (auto& count : calls) count.store(0);
}

}  // namespace plat
