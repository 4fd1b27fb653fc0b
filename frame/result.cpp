#include "frame/result.h"

#include <atomic>

#include "frame/product.h"
#include "platform/host_kind.h"
#include "platform/platform.h"
#include "support/conversions.h"

namespace {

std::atomic<bool> hostShowsFailureCodes{false};

constexpr int kAborted = 21;  // E_EABORTED

}  // namespace

int ToHostCode(const Result& result) {
  if (!result.Failed()) return 0;
  if (result.HostCode() != 0) return result.HostCode();
  if (result.HasOsError() && result.osError == plat::kErrorNotEnoughMemory) return 11;  // E_NO_MEMORY
  return 1;
}

void ShowText(const char16_t* text) {
  // "Kavro error" and "Pelmo error" fit the 12 units with their terminator.
  char16_t title[12] = {};
  if (!AnsiToWide(kProduct.errorTitle, title, 12)) title[0] = 0;
  plat::ShowErrorBoxWide(plat::FindHostWindow(), text, title);
}

void ShowNarrowText(const char* text) {
  plat::ShowErrorBoxNarrow(plat::FindHostWindow(), text, kProduct.errorTitle);
}

bool ShowResult(const Result& result) {
  if (!result.Failed() || !result.Shown()) return false;
  bool shown = false;
  if (result.HasOsError()) {
    if (result.osError == plat::kErrorNotEnoughMemory) {
      ShowText(u"Not enough memory");
      shown = true;
    } else if (char16_t* text = plat::SystemErrorText(result.osError)) {
      ShowText(text);
      plat::FreeSystemErrorText(text);
      shown = true;
    }
  }
  if (result.message != nullptr) {
    if (result.WideText()) {
      ShowText(result.WideMessage());
    } else {
      ShowNarrowText(result.Text());
    }
    shown = true;
  }
  return shown;
}

void SetHostShowsFailureCodes(bool shows) { hostShowsFailureCodes.store(shows); }

int HostCodeAfterBoxes(int code, bool boxShown, bool hostShowsCodes) {
  // A failure without a box of ours keeps its code: the host's box is then the only word of it.
  return code != 0 && boxShown && hostShowsCodes ? kAborted : code;
}

int ReportToHost(const Result& result) {
  if (result.Ok()) return 0;
  const bool shown = ShowResult(result);
#if !WCX_DOUBLE_COMMANDER
  // Total Commander's codes stay as they are.
  (void)shown;
  return ToHostCode(result);
#else
  return HostCodeAfterBoxes(ToHostCode(result), shown, hostShowsFailureCodes.load());
#endif
}
