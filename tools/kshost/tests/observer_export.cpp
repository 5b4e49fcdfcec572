// The driver module as the end-to-end tests load it: hushwell.sys with one more export, which sets the
// echo-canceller interface's block observer.
#include "aecif/block_observer.h"
#include "modules/export.h"

extern "C" QZ_EXPORT void HwSetBlockObserver(hwframe::AecBlockObserver* observer) {
  hwframe::AecSetBlockObserver(observer);
}
