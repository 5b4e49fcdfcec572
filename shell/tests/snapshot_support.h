// What the snapshot tests share: album pictures of one grey level, and a zqv.dll converter that turns
// 8 bits into 24 through the colour table and anything else into a flat grey.
#pragma once

#include <cstdlib>
#include <cstring>

#include "callcontrol/cfxcodes.h"
#include "callcontrol/stills.h"
#include "video_fixture.h"

namespace snapshottest {

inline VfxSnapshotNode* Picture(uint8_t level = 0x40) {
  auto* node = new VfxSnapshotNode;
  node->header = static_cast<BITMAPINFOHEADER*>(std::calloc(1, 40 + 1024));
  *node->header = {40, 320, 240, 1, 24, 0, 320 * 240 * 3, 0, 0, 0, 0};
  node->bits = std::malloc(320 * 240 * 3);
  std::memset(node->bits, level, 320 * 240 * 3);
  return node;
}

// Counts the conversions; refuses them while *refuse is set.
inline void InstallConverter(cfxtest::FakeBackends& fakes, int* conversions, const bool* refuse) {
  fakes.SetHandler(cfx::Backend::Zqv, "zqvControl", [conversions, refuse](const cfxtest::FakeCall& c) -> int64_t {
    const int code = static_cast<int>(c.args[1]);
    if (code == ZQV_CNTL_QUERY_RECV_ONLY) *c.Pointer<DWORD>(2) = 0;
    if (code != ZQV_CNTL_CONVERT_BITMAP) return 0;
    ++*conversions;
    if (*refuse) return ZQV_ERR_STATE;
    auto* r = c.Pointer<VfxConvertRecord>(2);
    const BITMAPINFOHEADER& s = *r->sourceHeader;
    BITMAPINFOHEADER& t = *r->targetHeader;
    const size_t pixels = static_cast<size_t>(s.biWidth) * static_cast<size_t>(s.biHeight);
    const size_t bytes = pixels * t.biBitCount / 8;
    auto* out = static_cast<uint8_t*>(std::malloc(bytes));
    if (t.biBitCount == 24 && s.biBitCount == 8) {
      const auto* table = reinterpret_cast<const uint8_t*>(r->sourceHeader + 1);
      const auto* in = static_cast<const uint8_t*>(r->sourceBits);
      for (size_t i = 0; i < pixels; ++i) std::memcpy(out + 3 * i, table + 4 * in[i], 3);
    } else {
      std::memset(out, 0x80, bytes);
    }
    t.biSizeImage = static_cast<DWORD>(bytes);
    r->targetBits = out;
    return 0;
  });
}

}  // namespace snapshottest
