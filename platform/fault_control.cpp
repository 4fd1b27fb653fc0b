// Fault injection, the tests' side: arming the countdowns that the back-ends' ShouldFail reads,
// and counting the calls. Only the host library holds it, so no plug-in can be armed.
#include <atomic>

#include "platform/internal.h"
#include "platform/platform.h"

namespace plat {

using internal::faultState;

void InjectFault(Fault kind, std::uint32_t nth) {
  faultState[static_cast<int>(kind)].countdown.store(nth);
}

void InjectAction(Fault kind, std::uint32_t nth, FaultAction action, void* context) {
  internal::FaultState& armed = faultState[static_cast<int>(kind)];
  armed.actionCountdown.store(0);
  armed.action.store(action);
  armed.actionContext.store(context);
  armed.actionCountdown.store(action != nullptr ? nth : 0);
}

void ClearFaults() {
  for (auto& state : faultState) {
    state.countdown.store(0);
    state.actionCountdown.store(0);
  }
  SimulateBareFileSystem(0, 0);
  for (auto& state : internal::systemFaults) state.countdown.store(0);
  internal::pageViews.store(false);
}

void InjectSystemError(SystemCall call, std::uint32_t nth, int error) {
  internal::SystemFault& state = internal::systemFaults[static_cast<int>(call)];
  state.countdown.store(0);
  state.error.store(error);
  state.countdown.store(error != 0 ? nth : 0);
}

void UsePageViews(bool pages) { internal::pageViews.store(pages); }

void SimulateBareFileSystem(std::uint32_t calls, int error) {
  internal::bareError.store(error);
  internal::bareCalls.store(error != 0 ? calls : 0);
}

std::uint32_t FaultCalls(Fault kind) { return faultState[static_cast<int>(kind)].calls.load(); }

void ResetFaultCalls() {
  for (auto& state : faultState) state.calls.store(0);
}

}  // namespace plat
