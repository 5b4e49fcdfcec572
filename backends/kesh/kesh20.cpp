// kesh20.dll: the exports of the modem call control, each checked at compile time against the list the
// program binds (callcontrol/backendapi.h), and the extra exports of kesh_video.h for zqv.dll and of
// kesh_data.h for the data channel. Handles
// and registrations are handle-table tokens; every call returns at once and outcomes come as events on
// the event thread (engine.h).
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include "base/handles.h"
#include "callcontrol/backendapi.h"
#include "engine.h"
#include "kesh_data.h"
#include "kesh_video.h"
#include "modules/export.h"

namespace {

// Ceiling shared by volume, microphone gain and vox sensitivity. Their setters clamp to it, and
// KESH_GetVolumeRange reports it as the maximum.
constexpr DWORD kMaxLevel = 255;
constexpr size_t kMaxNumber = 127;  // a dialable address, without its terminator

// A handle is a 32-bit token widened to pointer size. A value above 32 bits gives 0, as a null
// handle does, instead of being cut down: truncation would turn 0x100000005 into token 5, which
// may belong to someone else.
uint32_t TokenOf(const void* handle) {
  const auto value = reinterpret_cast<uintptr_t>(handle);
  return value > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(value);
}

// The engine is a single object, and the handle serves just as a ticket to it. Since audio() takes
// no handle, callers with different valid handles change the same audio settings.
kesh::Engine* EngineFor(KESHHANDLE handle) {
  kesh::Engine& e = kesh::Engine::Get();
  return e.Valid(TokenOf(handle)) ? &e : nullptr;
}

template <class T>
int Put(T* out, T value) {
  // T is deduced from both arguments, so callers wrap the value in DWORD{} to match the pointer's
  // type; the braces also reject a narrowing conversion at compile time.
  if (out == nullptr) return -1;
  *out = value;
  return 0;
}

}  // namespace

QZ_EXPORT KESHHANDLE KESH_Open(KeshCallbackFn callback, void* context) {
  // Outcomes arrive through the callback, so an open without one is refused. A token of 0 from the
  // engine reaches the caller as a null handle too.
  if (callback == nullptr) return nullptr;
  return reinterpret_cast<KESHHANDLE>(static_cast<uintptr_t>(kesh::Engine::Get().Open(callback, context)));
}

QZ_EXPORT int KESH_Close(KESHHANDLE handle) { return kesh::Engine::Get().Close(TokenOf(handle)) ? 0 : -1; }

// The video calls and the state queries answer 1 for yes and 0 for no or refused, while most other
// exports answer 0 for success and -1 for failure.
QZ_EXPORT int KESH_StartVideo(KESHHANDLE handle, LPSTR number) {
  kesh::Engine* e = EngineFor(handle);
  if (e == nullptr || e->InSession()) return 0;
  // An empty number asks for video on the call already up.
  const size_t length = number == nullptr ? 0 : strnlen(number, kMaxNumber + 1);
  // strnlen looks at 128 bytes at most, so a result of 128 means too long or unterminated. A
  // number of exactly 127 characters still passes.
  if (length > kMaxNumber) return 0;
  // A null number has length 0 here, so it reaches the engine as the same empty string as "".
  return e->StartVideo(TokenOf(handle), std::string(number, length)) ? 1 : 0;
}

QZ_EXPORT int KESH_AnswerVideo(KESHHANDLE handle, BOOL accept) {
  kesh::Engine* e = EngineFor(handle);
  // Any nonzero BOOL counts as acceptance, not just TRUE.
  return e && e->AnswerVideo(TokenOf(handle), accept != FALSE) ? 1 : 0;
}

QZ_EXPORT int KESH_StopVideo(KESHHANDLE handle, DWORD how) {
  kesh::Engine* e = EngineFor(handle);
  // 1 is the one accepted way of stopping; other values are refused before the engine is asked.
  if (e == nullptr || how != 1) return 0;
  return e->StopVideo(TokenOf(handle)) ? 1 : 0;
}

QZ_EXPORT int KESH_IsVoiceCallActive(KESHHANDLE handle) {
  kesh::Engine* e = EngineFor(handle);
  // An invalid handle gives 0, which the caller cannot tell from there being no call.
  return e && e->VoiceCallActive() ? 1 : 0;
}

QZ_EXPORT int KESH_SetVolumeControl(KESHHANDLE handle, DWORD volume) {
  kesh::Engine* e = EngineFor(handle);
  if (e == nullptr) return -1;
  // Too large a value is clamped and still reported as success: 300 is stored as 255.
  e->audio().volume = std::min(volume, kMaxLevel);
  return 0;
}

QZ_EXPORT int KESH_GetVolume(KESHHANDLE handle, DWORD* volume) {
  kesh::Engine* e = EngineFor(handle);
  return e ? Put(volume, DWORD{e->audio().volume}) : -1;
}

QZ_EXPORT int KESH_MuteAudio(KESHHANDLE handle) {
  kesh::Engine* e = EngineFor(handle);
  if (e == nullptr) return -1;
  // Muting is a flag apart from the volume, so the level survives and applies again after
  // KESH_UnMuteAudio.
  e->audio().muted = true;
  return 0;
}

QZ_EXPORT int KESH_GetMuteState(KESHHANDLE handle) {
  kesh::Engine* e = EngineFor(handle);
  return e && e->audio().muted ? 1 : 0;
}

QZ_EXPORT int KESH_UnMuteAudio(KESHHANDLE handle) {
  kesh::Engine* e = EngineFor(handle);
  if (e == nullptr) return -1;
  e->audio().muted = false;
  return 0;
}

// Registration needs no open handle. The token it returns is what KESH_DeRegisterVoiceApp and
// KESH_SetVoiceCallState expect, and null means that the engine gave none.
QZ_EXPORT KESHREG KESH_RegisterVoiceApp(HWND window, DWORD deviceId) {
  return reinterpret_cast<KESHREG>(static_cast<uintptr_t>(kesh::Engine::Get().Register(window, deviceId)));
}

QZ_EXPORT int KESH_SetModemType(DWORD type) {
  if (type > 1) return -1;
  // modemType() gives a reference into the engine, so this assignment sets the type for the whole
  // module and not for one handle.
  kesh::Engine::Get().modemType() = type;
  return 0;
}

QZ_EXPORT int KESH_HookSwitchControl(DWORD value) {
  // Just 0 and 1 are accepted, so that a stray value such as 2 is refused and not taken as either
  // hook position.
  if (value > 1) return -1;
  return kesh::Engine::Get().HookSwitch(value == 1) ? 0 : -1;
}

QZ_EXPORT int KESH_DeRegisterVoiceApp(KESHREG registration) {
  return kesh::Engine::Get().Deregister(TokenOf(registration)) ? 0 : -1;
}

QZ_EXPORT int KESH_SetVoiceCallState(KESHREG registration, DWORD state) {
  // The state is passed on unchecked; whether it is acceptable is the engine's decision.
  return kesh::Engine::Get().SetVoiceCallState(TokenOf(registration), state) ? 0 : -1;
}

// --- optional ---

QZ_EXPORT int KESH_GetMicGain(KESHHANDLE handle, DWORD* gain) {
  kesh::Engine* e = EngineFor(handle);
  return e ? Put(gain, DWORD{e->audio().micGain}) : -1;
}

QZ_EXPORT int KESH_SetMicGain(KESHHANDLE handle, DWORD gain) {
  kesh::Engine* e = EngineFor(handle);
  if (e == nullptr) return -1;
  e->audio().micGain = std::min(gain, kMaxLevel);
  return 0;
}

QZ_EXPORT int KESH_SetAudioDuplex(KESHHANDLE handle, DWORD value) {
  kesh::Engine* e = EngineFor(handle);
  // A value above 1 is refused, not clamped as the levels are: there is no nearest setting to fall
  // back on.
  if (e == nullptr || value > 1) return -1;
  e->audio().duplex = value;
  return 0;
}

QZ_EXPORT int KESH_GetAudioDuplex(KESHHANDLE handle, DWORD* value) {
  kesh::Engine* e = EngineFor(handle);
  return e ? Put(value, DWORD{e->audio().duplex}) : -1;
}

QZ_EXPORT int KESH_SetVoxSensitivity(KESHHANDLE handle, DWORD value) {
  kesh::Engine* e = EngineFor(handle);
  if (e == nullptr) return -1;
  e->audio().vox = std::min(value, kMaxLevel);
  return 0;
}

QZ_EXPORT int KESH_GetVoxSensitivity(KESHHANDLE handle, DWORD* value) {
  kesh::Engine* e = EngineFor(handle);
  return e ? Put(value, DWORD{e->audio().vox}) : -1;
}

QZ_EXPORT int KESH_GetCurrentLineSpeed(KESHHANDLE handle, DWORD* speed) {
  kesh::Engine* e = EngineFor(handle);
  return e ? Put(speed, DWORD{e->LineBps()}) : -1;
}

QZ_EXPORT int KESH_GetVolumeRange(KESHHANDLE handle, DWORD* minimum, DWORD* maximum) {
  // Both pointers are checked before either is written, so a failed call leaves the caller's
  // variables as they were.
  if (EngineFor(handle) == nullptr || minimum == nullptr || maximum == nullptr) return -1;
  *minimum = 0;
  *maximum = kMaxLevel;
  return 0;
}

QZ_EXPORT int KESH_GetAudioVisualIndicators(KESHHANDLE handle, const BYTE** block) {
  const kesh::Indicators* ind = kesh::Engine::Get().IndicatorsOf(TokenOf(handle));
  // The caller receives a pointer into the engine's own block, not a copy, and must neither free
  // it nor write to it.
  if (ind == nullptr || block == nullptr) return -1;
  *block = reinterpret_cast<const BYTE*>(ind->data());
  return 0;
}

QZ_EXPORT int KESH_T120Enable(BOOL enable) { return kesh::Engine::Get().EnableData(enable != FALSE) ? 0 : -1; }

// --- for the data-conferencing module and zqv.dll ---

QZ_EXPORT DWORD KESH_DataAttach(const KeshDataSink* sink) {
  if (sink == nullptr) return 0;
  // The sink's fields are copied, so the caller's struct need not outlive the call. What its
  // context points to must stay valid until the sink is detached.
  return kesh::Engine::Get().AttachData(kesh::DataSink{sink->state, sink->data, sink->context});
}

QZ_EXPORT int KESH_DataDetach(DWORD token) { return kesh::Engine::Get().DetachData(token) ? 0 : -1; }

QZ_EXPORT int KESH_DataSend(DWORD token, const BYTE* bytes, DWORD size) {
  // The engine's result goes back unchanged because it is a count: 0 means nothing was taken,
  // which is not a failure.
  return kesh::Engine::Get().SendData(token, bytes, size);
}

// --- for zqv.dll ---

QZ_EXPORT int KESH_VideoAttach(DWORD link, const KeshVideoSink* sink) {
  if (sink == nullptr) return -1;
  // The fields are filled by position, so this order must follow the members of kesh::VideoSink.
  kesh::VideoSink s{sink->video, sink->control, sink->fastUpdate, sink->context};
  return kesh::Engine::Get().AttachSink(link, s) ? 0 : -1;
}

QZ_EXPORT int KESH_VideoDetach(DWORD link) { return kesh::Engine::Get().DetachSink(link) ? 0 : -1; }

QZ_EXPORT int KESH_VideoSend(DWORD link, const BYTE* sdu, DWORD size) {
  return kesh::Engine::Get().SendVideo(link, sdu, size) ? 0 : -1;
}

QZ_EXPORT int KESH_VideoControl(DWORD link, const BYTE* record, DWORD size) {
  return kesh::Engine::Get().SendControl(link, record, size) ? 0 : -1;
}

QZ_EXPORT int KESH_VideoFastUpdate(DWORD link) { return kesh::Engine::Get().RequestFastUpdate(link) ? 0 : -1; }

QZ_EXPORT int KESH_VideoCounters(DWORD link, KeshLinkCounters* counters) {
  kesh::LinkCounters c;
  // The counters are fetched into a local first, so the caller's struct stays untouched on
  // failure. The list below is positional: it must keep the order of KeshLinkCounters, and
  // swapping two counters of the same type would still compile.
  if (counters == nullptr || !kesh::Engine::Get().Counters(link, c)) return -1;
  *counters = {c.videoPayloadSent,     c.videoPayloadReceived, c.audioPayloadSent,
               c.audioPayloadReceived, c.framesDropped,        c.fastUpdatesAsked,
               c.lineBytesSent,        c.videoShareBps,        c.lineBps};
  return 0;
}

// The types must match exactly, result and parameters alike. The program binds these exports by
// name, so without this check a changed signature would first show as a bad call at run time.
#define KESH_CHECK(name, result, params) \
  static_assert(std::is_same_v<decltype(&::name), KeshApi::name##_fn>, #name " differs from backendapi.h");
QZ_KESH_REQUIRED(KESH_CHECK)
#undef KESH_CHECK
// The optional entries this module offers; the lip-sync ones are left out.
#define KESH_CHECK_OPTIONAL(name) \
  static_assert(std::is_same_v<decltype(&::name), KeshApi::name##_fn>, #name " differs from backendapi.h");
KESH_CHECK_OPTIONAL(KESH_GetMicGain)
KESH_CHECK_OPTIONAL(KESH_SetMicGain)
KESH_CHECK_OPTIONAL(KESH_SetAudioDuplex)
KESH_CHECK_OPTIONAL(KESH_GetAudioDuplex)
KESH_CHECK_OPTIONAL(KESH_SetVoxSensitivity)
KESH_CHECK_OPTIONAL(KESH_GetVoxSensitivity)
KESH_CHECK_OPTIONAL(KESH_GetCurrentLineSpeed)
KESH_CHECK_OPTIONAL(KESH_GetVolumeRange)
KESH_CHECK_OPTIONAL(KESH_GetAudioVisualIndicators)
KESH_CHECK_OPTIONAL(KESH_T120Enable)
#undef KESH_CHECK_OPTIONAL
#define KESH_VIDEO_CHECK(name, result, params) \
  static_assert(std::is_same_v<decltype(&::name), name##_fn>, #name " differs from kesh_video.h");
QZ_KESH_VIDEO(KESH_VIDEO_CHECK)
QZ_KESH_DATA(KESH_VIDEO_CHECK)
#undef KESH_VIDEO_CHECK
