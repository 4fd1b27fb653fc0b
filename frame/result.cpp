#include "frame/result.h"

#include "frame/product.h"
#include "platform/platform.h"
#include "support/conversions.h"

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

void ShowResult(const Result& result) {
  if (!result.Failed() || !result.Shown()) return;
  if (result.HasOsError()) {
    if (result.osError == plat::kErrorNotEnoughMemory) {
      ShowText(u"Not enough memory");
    } else if (char16_t* text = plat::SystemErrorText(result.osError)) {
      ShowText(text);
      plat::FreeSystemErrorText(text);
    }
  }
  if (result.message != nullptr) {
    if (result.WideText()) {
      ShowText(result.WideMessage());
    } else {
      ShowNarrowText(result.Text());
    }
  }
}
