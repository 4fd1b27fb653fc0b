/*
 * Boxes are captured from construction to destruction; those captured earlier are thrown away
 * first, so Take returns new ones.
 */
#include "common/box_watch.h"

namespace testing_support {

BoxWatch::BoxWatch() {
  plat::SetHostMessageBox(plat::CaptureCallback);
  plat::BeginBoxCapture();
  (void)plat::TakeCapturedBoxes();
}

BoxWatch::~BoxWatch() {
  plat::EndBoxCapture();
  plat::SetHostMessageBox(nullptr);
}

std::vector<plat::CapturedBox> BoxWatch::Take() { return plat::TakeCapturedBoxes(); }

}  // namespace testing_support
