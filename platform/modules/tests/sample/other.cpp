// A second module: its export must not be found through sample.dll's handle.
#include "modules/export.h"

QZ_EXPORT int OtherOnly() { return 7; }
