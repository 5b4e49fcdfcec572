// A dropped block's file list, read within the block: any bytes give a list or a refusal, never a read
// past the end.
#include <cstddef>
#include <cstdint>

#include "shell/drop_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (auto names = dropfiles::Read(data, size)) (void)dropfiles::Join(*names);
  return 0;
}
