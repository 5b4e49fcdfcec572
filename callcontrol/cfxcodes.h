// The fixed code sets of the media layer: call events (CFX_CB_), the one result-code numbering of the
// call-control and media objects (VFX_ERR_/CFX_ERR_), channel media types and directions, and the
// vocabulary of the video communication control (ZQV_CNTL_, ZQV_CB_, ZQV_ERR_, STILL_). Each set is a
// plain enumeration from 0; the ZQV_ and STILL_ values are the video control's and pass through
// unchanged.
#pragma once

#include <cstddef>
#include <string_view>

#define QZ_CFX_ENUMERATOR(name) name,

#include "cfxlists.inc"

// Call events: wParam of a call control's notify message.
enum CfxCallback : int { QZ_CFX_CB_CODES(QZ_CFX_ENUMERATOR) CFX_CB_COUNT };
// Results of the call-control and media objects; 0 is success.
enum VfxError : int { QZ_VFX_ERR_CODES(QZ_CFX_ENUMERATOR) VFX_ERR_COUNT };
enum ZqvControl : int { QZ_ZQV_CNTL_CODES(QZ_CFX_ENUMERATOR) ZQV_CNTL_COUNT };
enum ZqvCallback : int { QZ_ZQV_CB_CODES(QZ_CFX_ENUMERATOR) ZQV_CB_COUNT };
enum ZqvError : int { QZ_ZQV_ERR_CODES(QZ_CFX_ENUMERATOR) ZQV_ERR_COUNT };
enum StillCode : int { QZ_STILL_CODES(QZ_CFX_ENUMERATOR) STILL_COUNT };

#undef QZ_CFX_ENUMERATOR

enum CfxMediaType : int { CFX_MT_ZERO, CFX_MT_AUDIO, CFX_MT_VIDEO, CFX_MT_DATA, CFX_MT_UNDEFINED };
enum CfxDirection : int { CFX_DIR_BIDIR, CFX_DIR_SEND, CFX_DIR_RECV, CFX_DIR_UNDEFINED };

static_assert(CFX_CB_COUNT == 43 && CFX_CB_VIDEO_RX_NEW_BIT_RATE == 42);
static_assert(VFX_ERR_COUNT == 93 && CFX_ERR_NO_INTERSECTING_AUDIO_CAPS == 92);
static_assert(ZQV_CNTL_COUNT == 63 && ZQV_CB_COUNT == 28 && ZQV_ERR_COUNT == 82 && STILL_COUNT == 9);

namespace cfx {

// A code set's names in value order, for traces.
struct NameTable {
  const char* const* names;
  size_t count;
};
NameTable ZqvCallbackNames();
NameTable ZqvErrorNames();
NameTable VfxErrorNames();

// The name of a code for a trace line; a value outside its set gives "<unknown>", never a stray read.
const char* ZqvCallbackName(int code);
const char* ZqvErrorName(int code);
const char* VfxErrorName(int code);

}  // namespace cfx
