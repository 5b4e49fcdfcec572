// halvor.dll: the exports of the session manager, each checked at compile time against the list the
// program binds (callcontrol/backendapi.h). Session and call handles are generation-tagged tokens: a
// handle used after its session or call ended gives a negative HRESULT.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "backendapi.h"
#include "base/winerror.h"
#include "modules/export.h"
#include "session.h"

using halvor::Call;
using halvor::CallState;
using halvor::Field;
using halvor::Record;
using halvor::RecordType;
using halvor::Session;

namespace {

// Win32 error 122 (0x7A) in HRESULT form, returned when a caller's buffer is absent or too small.
constexpr HRESULT kInsufficientBuffer = static_cast<HRESULT>(0x8007007Au);
constexpr DWORD kMaxMediaTypes = 16;
constexpr DWORD kMaxVolume = 255;

// A handle carries a 32-bit token. A wider value becomes 0 instead of being cut down: on a 64-bit
// build 0x100000005 would otherwise turn into 5 and could name somebody else's session or call.
// Zero is also what smCreate treats as "no token was given out".
uint32_t TokenOf(const void* handle) {
  const auto value = reinterpret_cast<uintptr_t>(handle);
  return value > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(value);
}

// The shared pointer keeps the session object alive for the caller's whole use of it, even if
// another thread releases the handle meanwhile.
std::shared_ptr<Session> SessionOf(SMSESSION sm) { return halvor::Sessions().Find(TokenOf(sm)); }

// Common path of the identity getters and setters: find the session, take its lock, hand `f` a
// reference to the identity. The reference is covered by the lock only while `f` runs, so `f` must
// not keep it.
template <class F>
LONG WithIdentity(SMSESSION sm, F f) {
  std::shared_ptr<Session> s = SessionOf(sm);
  if (!s) return E_HANDLE;
  std::lock_guard lock(s->Lock());
  return f(s->IdentityLocked());
}

// Runs `f(session, call)` under the session's lock for a call that has not ended.
template <class F>
LONG WithCall(SMCALL handle, F f) {
  std::shared_ptr<Call> call = halvor::Calls().Find(TokenOf(handle));
  if (!call) return E_HANDLE;
  // The call does not keep its session alive, so this can come back empty once the session is
  // gone, even though the call's token was still found.
  std::shared_ptr<Session> s = call->session.lock();
  if (!s) return E_HANDLE;
  std::lock_guard lock(s->Lock());
  // Checked only after the lock is held, because the call can end between the lookup above and
  // this point. `f` may therefore rely on a live call for as long as it runs.
  if (call->state == CallState::Ended) return E_HANDLE;
  return f(*s, *call);
}

// At most 255 characters are looked at, so a longer text is cut there and needs no terminator
// within that range. Null is taken as an empty text, which is how a setter clears a value.
std::string BoundedText(LPCSTR text) {
  return text == nullptr ? std::string() : std::string(text, strnlen(text, halvor::kMaxText));
}

// `*size` counts bytes with the terminator, and comes back as the size needed whether or not the
// text fitted. For "abc" the need is 4: a buffer of 3, or a null buffer used to ask for the size,
// gets nothing copied, `*size` = 4 and kInsufficientBuffer.
LONG GetText(const std::string& text, LPSTR buffer, DWORD* size) {
  if (size == nullptr) return E_POINTER;
  const DWORD need = static_cast<DWORD>(text.size() + 1);
  if (buffer == nullptr || *size < need) {
    *size = need;
    return kInsufficientBuffer;
  }
  std::memcpy(buffer, text.c_str(), need);
  *size = need;
  return S_OK;
}

// T is deduced from both arguments, so the stored field must have exactly the type the out pointer
// points to; a mismatch does not compile.
template <class T>
LONG Put(T* out, T value) {
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

// `out` has no size beside it: the caller must provide room for the whole address record.
LONG WriteAddress(void* out, const sockaddr_in& a) {
  if (out == nullptr) return E_POINTER;
  // A sockaddr_in holds its numbers in network order and the record is built from host order, so
  // both are converted. Port bytes 06 B8, for example, become 1720.
  const cfx::SmAddress record = cfx::MakeIpv4Address(ntohl(a.sin_addr.s_addr), ntohs(a.sin_port));
  std::memcpy(out, record.bytes, sizeof record.bytes);
  return S_OK;
}

}  // namespace

// --- the session ---

QZ_EXPORT SMSESSION smCreate() {
  std::shared_ptr<Session> s = Session::Create();
  if (!s) return nullptr;
  const uint32_t token = halvor::Sessions().Add(s);
  // Without a token no handle could ever reach this session again, so it is shut down here and the
  // program sees a null handle.
  if (token == 0) {
    s->Shutdown();
    return nullptr;
  }
  return reinterpret_cast<SMSESSION>(static_cast<uintptr_t>(token));
}

QZ_EXPORT LONG smRelease(SMSESSION sm) {
  // The token is withdrawn before the shutdown starts, so new lookups fail from here on and a
  // second release gets E_HANDLE instead of shutting down twice.
  std::shared_ptr<Session> s = halvor::Sessions().Remove(TokenOf(sm));
  if (!s) return E_HANDLE;
  s->Shutdown();
  return S_OK;
}

QZ_EXPORT LONG smSetSessionAdvise(SMSESSION sm, SmAdviseFn advise) {
  std::shared_ptr<Session> s = SessionOf(sm);
  if (!s) return E_HANDLE;
  s->SetAdvise(advise);
  return S_OK;
}

// One use makes a pair: HALVOR_FLAG(AutoAnswer, autoAnswer) gives smSetAutoAnswer and
// smGetAutoAnswer. The value is kept as passed, not reduced to 0 or 1, so the getter returns the
// same number. The comma expression stores first and then yields S_OK as the result.
#define HALVOR_FLAG(Name, member)                                                            \
  QZ_EXPORT LONG smSet##Name(SMSESSION sm, DWORD value) {                                    \
    return WithIdentity(sm, [&](Session::Identity& id) { return id.member = value, S_OK; }); \
  }                                                                                          \
  QZ_EXPORT LONG smGet##Name(SMSESSION sm, DWORD* value) {                                   \
    return WithIdentity(sm, [&](Session::Identity& id) { return Put(value, id.member); });   \
  }
HALVOR_FLAG(AutoAnswer, autoAnswer)
HALVOR_FLAG(AutoReject, autoReject)
HALVOR_FLAG(EnableMultipoint, multipoint)
HALVOR_FLAG(ForceHalfDuplex, forceHalfDuplex)
#undef HALVOR_FLAG

#define HALVOR_TEXT(Name, member)                                                                        \
  QZ_EXPORT LONG smSet##Name(SMSESSION sm, LPCSTR text) {                                                \
    return WithIdentity(sm, [&](Session::Identity& id) { return id.member = BoundedText(text), S_OK; }); \
  }                                                                                                      \
  QZ_EXPORT LONG smGet##Name(SMSESSION sm, LPSTR buffer, DWORD* size) {                                  \
    return WithIdentity(sm, [&](Session::Identity& id) { return GetText(id.member, buffer, size); });    \
  }
HALVOR_TEXT(UserName, userName)
HALVOR_TEXT(ProductID, productId)
HALVOR_TEXT(CanonicalName, canonicalName)
HALVOR_TEXT(AliasNames, aliasNames)
#undef HALVOR_TEXT

QZ_EXPORT LONG smSetVideoType(SMSESSION sm, DWORD value) {
  return WithIdentity(sm, [&](Session::Identity& id) { return id.videoType = value, S_OK; });
}

QZ_EXPORT LONG smSetNonStandardData(SMSESSION sm, const void* parameter) {
  return WithIdentity(sm, [&](Session::Identity& id) -> LONG {
    // Null withdraws the data: both the bytes and the parameter block kept for the getter are
    // emptied.
    if (parameter == nullptr) {
      id.callData.clear();
      id.given = {};
      return S_OK;
    }
    cfx::SmNonStandardParam p;
    // The block arrives as an untyped pointer, so it is copied out and no alignment is assumed.
    std::memcpy(&p, parameter, sizeof p);
    // The length is checked before the bytes are touched, and a refusal leaves the earlier data in
    // place. A null data pointer is fine only with length 0.
    if (p.length > cfx::kMaxNonStandardData || (p.length > 0 && p.data == nullptr)) return E_INVALIDARG;
    id.callData.assign(p.data, p.data + p.length);
    id.given = p;
    // The kept block must point at the session's own copy, as the caller's buffer may be gone
    // after this call. This has to follow the assign, which can move the vector's storage.
    id.given.data = id.callData.empty() ? nullptr : id.callData.data();
    return S_OK;
  });
}

QZ_EXPORT LONG smGetNonStandardData(SMSESSION sm, void* parameter) {
  return WithIdentity(sm, [&](Session::Identity& id) -> LONG {
    if (parameter == nullptr) return E_POINTER;
    // Only the block is copied out. Its data pointer leads into the session's storage, so it must
    // not be freed by the caller, nor used after smSetNonStandardData has replaced the bytes.
    std::memcpy(parameter, &id.given, sizeof id.given);
    return S_OK;
  });
}

QZ_EXPORT LONG smSetVendorInfo(SMSESSION sm, const void* vendor) {
  return WithIdentity(sm, [&](Session::Identity& id) -> LONG {
    if (vendor == nullptr) return E_POINTER;
    cfx::SmVendorInfo v;
    std::memcpy(&v, vendor, sizeof v);
    id.vendorT35[0] = v.t35Country;
    id.vendorT35[1] = v.t35Extension;
    // The manufacturer is stored low byte first, the order the T35 field has on the wire: 0x1234
    // becomes 0x34, 0x12. smGetVendorInfo puts it together again the same way.
    id.vendorT35[2] = static_cast<uint8_t>(v.manufacturer);
    id.vendorT35[3] = static_cast<uint8_t>(v.manufacturer >> 8);
    id.vendorProduct = BoundedText(v.productName);
    id.vendorVersion = BoundedText(v.version);
    return S_OK;
  });
}

QZ_EXPORT LONG smGetVendorInfo(SMSESSION sm, void* vendor) {
  return WithIdentity(sm, [&](Session::Identity& id) -> LONG {
    if (vendor == nullptr) return E_POINTER;
    // The two text pointers lead into the session's strings and are not copies; setting the vendor
    // info again can invalidate them.
    const cfx::SmVendorInfo v{id.vendorT35[0],
                              id.vendorT35[1],
                              static_cast<uint16_t>(id.vendorT35[2] | id.vendorT35[3] << 8),
                              0,
                              id.vendorProduct.c_str(),
                              id.vendorVersion.c_str()};
    std::memcpy(vendor, &v, sizeof v);
    return S_OK;
  });
}

QZ_EXPORT LONG smSetMediaDataTypes(SMSESSION sm, const void* types, DWORD count) {
  return WithIdentity(sm, [&](Session::Identity& id) -> LONG {
    // Checked before the resize, so a refused list leaves the old one whole. A count of 0 clears
    // the list, and only then may `types` be null.
    if (count > kMaxMediaTypes || (count > 0 && types == nullptr)) return E_INVALIDARG;
    id.mediaTypes.resize(count);
    if (count > 0) std::memcpy(id.mediaTypes.data(), types, count * sizeof(cfx::SmMediaDataType));
    return S_OK;
  });
}

QZ_EXPORT LONG smGetMediaDataTypes(SMSESSION sm, void* types, DWORD* count) {
  return WithIdentity(sm, [&](Session::Identity& id) -> LONG {
    if (count == nullptr) return E_POINTER;
    const DWORD have = static_cast<DWORD>(id.mediaTypes.size());
    // The count is in entries, not bytes, and is always set to the number held. With 3 types
    // stored and room for 2, nothing is copied, `*count` becomes 3 and the result is
    // kInsufficientBuffer. A null `types` gets that result too, even when the list is empty.
    const bool fits = types != nullptr && *count >= have;
    if (fits && have > 0) std::memcpy(types, id.mediaTypes.data(), have * sizeof(cfx::SmMediaDataType));
    *count = have;
    return fits ? S_OK : kInsufficientBuffer;
  });
}

QZ_EXPORT LONG smSetCallTimeouts(SMSESSION sm, DWORD connect, DWORD answer) {
  return WithIdentity(sm, [&](Session::Identity& id) {
    id.connectTimeout = connect;
    id.answerTimeout = answer;
    return S_OK;
  });
}

QZ_EXPORT LONG smGetCallTimeouts(SMSESSION sm, DWORD* connect, DWORD* answer) {
  return WithIdentity(sm, [&](Session::Identity& id) -> LONG {
    // Both pointers are checked before either is written, so a failure leaves the caller's
    // variables untouched.
    if (connect == nullptr || answer == nullptr) return E_POINTER;
    *connect = id.connectTimeout;
    *answer = id.answerTimeout;
    return S_OK;
  });
}

QZ_EXPORT LONG smStartListen(SMSESSION sm, const void* address) {
  // The listening and calling exports, from here to smHangupCall, enter the session without taking
  // its lock. Those going through WithCall already hold it and use the session's methods ending in
  // Locked.
  std::shared_ptr<Session> s = SessionOf(sm);
  return s ? s->StartListen(static_cast<const cfx::SmAddress*>(address)) : E_HANDLE;
}

QZ_EXPORT LONG smStopListen(SMSESSION sm, DWORD) {
  std::shared_ptr<Session> s = SessionOf(sm);
  return s ? s->StopListen() : E_HANDLE;
}

QZ_EXPORT LONG smGetListenAddrs(SMSESSION sm, void* addresses, DWORD* count) {
  std::shared_ptr<Session> s = SessionOf(sm);
  return s ? s->ListenAddresses(addresses, count) : E_HANDLE;
}

QZ_EXPORT LONG smMakeCall(SMSESSION sm, void* setupBlock) {
  std::shared_ptr<Session> s = SessionOf(sm);
  return s ? s->MakeCall(static_cast<cfx::SmCallSetupBlock*>(setupBlock)) : E_HANDLE;
}

QZ_EXPORT LONG smAcceptCall(SMSESSION sm, SMCALL offered, void* acceptBlock, BOOL accept, DWORD reason) {
  std::shared_ptr<Session> s = SessionOf(sm);
  // The offered call goes on as a token, so finding it is the session's part. Any nonzero `accept`
  // counts as yes, and `reason` is passed along in both cases.
  return s ? s->AcceptCall(TokenOf(offered), static_cast<cfx::SmAcceptBlock*>(acceptBlock), accept != 0, reason)
           : E_HANDLE;
}

QZ_EXPORT LONG smHangupCall(SMSESSION sm, SMCALL call, DWORD) {
  std::shared_ptr<Session> s = SessionOf(sm);
  return s ? s->Hangup(TokenOf(call)) : E_HANDLE;
}

// --- audio of a call ---

#define HALVOR_CALL_VALUE(Set, Get, member)                                           \
  QZ_EXPORT LONG Set(SMCALL call, DWORD value) {                                      \
    return WithCall(call, [&](Session&, Call& c) { return c.member = value, S_OK; }); \
  }                                                                                   \
  QZ_EXPORT LONG Get(SMCALL call, DWORD* value) {                                     \
    return WithCall(call, [&](Session&, Call& c) { return Put(value, c.member); });   \
  }
// These four pairs store the number in the call without a range check and without going through
// Apply. The last one writes the same field that scGetFullDuplex reads.
HALVOR_CALL_VALUE(scSetVoiceActThreshold, scGetVoiceActThreshold, voiceThreshold)
HALVOR_CALL_VALUE(scSetMicGain, scGetMicGain, micGain)
HALVOR_CALL_VALUE(scSetVoxSensitivity, scGetVoxSensitivity, voxSensitivity)
HALVOR_CALL_VALUE(scSetAudioHalfDuplex, scGetAudioHalfDuplex, halfDuplex)
#undef HALVOR_CALL_VALUE

// The call's audio settings, and the running audio told of them.
LONG Apply(Call& c) {
  // With no audio running, the settings just stay in the call's fields. All three are passed each
  // time, so a setter only has to change its own field and then come here, with the session's lock
  // still held through WithCall.
  if (c.audio) {
    c.audio->SetMuted(c.muted);
    c.audio->SetTransmitting(c.transmitting);
    c.audio->SetVolume(c.volume);
  }
  return S_OK;
}

QZ_EXPORT LONG scTransmitAudio(SMCALL call) {
  // The comma makes the store happen before Apply, which reads the field back from the call; the
  // other setters below depend on the same order.
  return WithCall(call, [](Session&, Call& c) { return c.transmitting = true, Apply(c); });
}
QZ_EXPORT LONG scStopTransmitAudio(SMCALL call) {
  return WithCall(call, [](Session&, Call& c) { return c.transmitting = false, Apply(c); });
}
QZ_EXPORT LONG scSetAudioVolume(SMCALL call, DWORD volume) {
  // Too loud a value is lowered rather than refused: 300 is stored as 255.
  return WithCall(call, [&](Session&, Call& c) { return c.volume = std::min(volume, kMaxVolume), Apply(c); });
}
QZ_EXPORT LONG scGetAudioVolume(SMCALL call, DWORD* volume) {
  return WithCall(call, [&](Session&, Call& c) { return Put(volume, c.volume); });
}
QZ_EXPORT LONG scIncreaseVolume(SMCALL call, DWORD step) {
  return WithCall(call, [&](Session&, Call& c) {
    // Added in 64 bits so that a huge step cannot wrap: 200 + 0xFFFFFFFF would be 199 in 32 bits,
    // but here it stops at 255.
    return c.volume = static_cast<DWORD>(std::min<uint64_t>(uint64_t{c.volume} + step, kMaxVolume)), Apply(c);
  });
}
QZ_EXPORT LONG scDecreaseVolume(SMCALL call, DWORD step) {
  // The comparison comes first because the numbers are unsigned: 10 less 20 would wrap to a huge
  // volume, and gives 0 instead.
  return WithCall(call, [&](Session&, Call& c) { return c.volume = c.volume > step ? c.volume - step : 0, Apply(c); });
}
QZ_EXPORT LONG scMuteAudio(SMCALL call, DWORD) {
  // Muting leaves `transmitting` alone, so unmuting brings back whichever transmit state was set
  // last.
  return WithCall(call, [](Session&, Call& c) { return c.muted = true, Apply(c); });
}
QZ_EXPORT LONG scUnMuteAudio(SMCALL call, DWORD) {
  return WithCall(call, [](Session&, Call& c) { return c.muted = false, Apply(c); });
}
QZ_EXPORT LONG scGetFullDuplex(SMCALL call, DWORD* value) {
  // The type is spelled out because the 0 or 1 is an int and would clash with the DWORD pointer in
  // deduction.
  return WithCall(call, [&](Session&, Call& c) { return Put<DWORD>(value, c.halfDuplex ? 0 : 1); });
}
QZ_EXPORT LONG scGetVisualIndicatorPointer(SMCALL call, const BYTE** block) {
  return WithCall(call, [&](Session& s, Call&) { return Put(block, s.IndicatorsLocked()); });
}
QZ_EXPORT LONG scGetPeerAddress(SMCALL call, void* address) {
  return WithCall(call, [&](Session&, Call& c) { return WriteAddress(address, c.peer); });
}
QZ_EXPORT LONG scGetLocalAddress(SMCALL call, void* address) {
  return WithCall(call, [&](Session&, Call& c) { return WriteAddress(address, c.local); });
}

// The program opens its video channels through the H.245 entries below; these older ones are not
// carried.
#define HALVOR_NOT_CARRIED(name)                                      \
  QZ_EXPORT LONG name(SMCALL call, DWORD) {                           \
    return WithCall(call, [](Session&, Call&) { return E_NOTIMPL; }); \
  }
// These still look the call up first, so a stale handle gets E_HANDLE and only a live call gets
// E_NOTIMPL.
HALVOR_NOT_CARRIED(scRequestVideoChannel)
HALVOR_NOT_CARRIED(scOpenVideoChannel)
HALVOR_NOT_CARRIED(scOpenVideoChannelRequest)
HALVOR_NOT_CARRIED(scCloseVideoChannel)
#undef HALVOR_NOT_CARRIED

// --- H.245 ---

QZ_EXPORT LONG scRegisterSessCallback(SMCALL call, void* context, SmSessionCallbackFn callback) {
  return WithCall(call, [&](Session& s, Call& c) { return s.RegisterCallbackLocked(c, context, callback); });
}

QZ_EXPORT LONG scH245OpenChannel(SMCALL call, SMCALL, DWORD* channel, DWORD mediaType, DWORD, DWORD,
                                 const void* capability, const void* address, DWORD, DWORD maxBitRate,
                                 void* channelBlock) {
  return WithCall(call, [&](Session& s, Call& c) {
    // The unnamed parameters exist to match the signature the program binds and have no effect on
    // the channel.
    return s.OpenChannelLocked(c, channel, mediaType, capability, address, maxBitRate, channelBlock);
  });
}

QZ_EXPORT LONG scH245AcceptChannel(SMCALL call, DWORD channel, const void* rtpAddress, const void* rtcpAddress,
                                   DWORD maxBitRate) {
  return WithCall(call, [&](Session& s, Call& c) {
    return s.AcceptChannelLocked(c, channel, rtpAddress, rtcpAddress, maxBitRate);
  });
}

QZ_EXPORT LONG scH245RejectChannel(SMCALL call, DWORD channel, DWORD cause) {
  return WithCall(call, [&](Session& s, Call& c) { return s.RejectChannelLocked(c, channel, cause); });
}

QZ_EXPORT LONG scH245CloseChannel(SMCALL call, DWORD channel) {
  return WithCall(call, [&](Session& s, Call& c) { return s.CloseChannelLocked(c, channel); });
}

// The close of a receive channel is the close itself (scH245CloseChannel); the response carries nothing.
QZ_EXPORT LONG scH245CloseChannelResponse(SMCALL call, DWORD, DWORD) {
  return WithCall(call, [](Session&, Call&) { return S_OK; });
}

QZ_EXPORT LONG scH245FlowControl(SMCALL call, DWORD channel, DWORD bitRate) {
  return WithCall(call, [&](Session& s, Call& c) -> LONG {
    auto it = c.channels.find(channel);
    if (it == c.channels.end() || it->second.mine) return E_INVALIDARG;  // asked of the peer's channel
    Record r(RecordType::FlowControl);
    // The record goes to SendLocked without a CallId, as do the other records built in this file.
    r.SetU32(Field::Channel, channel).SetU32(Field::BitRate, bitRate);
    return s.SendLocked(c, std::move(r));
  });
}

QZ_EXPORT LONG scH245MiscellaneousCommand(SMCALL call, SMCALL, DWORD value, const void* command, DWORD size) {
  return WithCall(call, [&](Session& s, Call& c) -> LONG {
    // Size 0 with a null pointer is a valid command without data.
    if (size > cfx::kMaxNonStandardData || (size > 0 && command == nullptr)) return E_INVALIDARG;
    Record r(RecordType::MiscCommand);
    r.SetU32(Field::Value, value).SetBytes(Field::Data, command, size);
    return s.SendLocked(c, std::move(r));
  });
}

// Not carried to the peer: the program's peer acts on no indication.
QZ_EXPORT LONG scH245MiscellaneousIndication(SMCALL call, SMCALL, DWORD, const void*, DWORD) {
  return WithCall(call, [](Session&, Call&) { return S_OK; });
}

QZ_EXPORT LONG scH245RequestMode(SMCALL call, SMCALL, DWORD value, const void* modes, DWORD size) {
  return WithCall(call, [&](Session& s, Call& c) -> LONG {
    // The size must reach the entries' offset before the count in the first bytes may be read.
    if (modes == nullptr || size < cfx::kModeEntriesOffset) return E_INVALIDARG;
    const auto* bytes = static_cast<const uint8_t*>(modes);
    const size_t count = bytes[0] | bytes[1] << 8;
    // The count is a 16-bit number, so this product cannot overflow even before the limit is
    // checked. With the wire's 4 bytes in front and 108 bytes an entry, 3 modes use 328 bytes.
    // Only that much is sent; whatever follows in the caller's block is left out.
    const size_t used = cfx::kModeEntriesOffset + count * cfx::kModeEntrySize;
    if (count > cfx::kMaxModeEntries || size < used) return E_INVALIDARG;
    Record r(RecordType::RequestMode);
    r.SetU32(Field::Value, value).SetBytes(Field::Modes, bytes, used);
    return s.SendLocked(c, std::move(r));
  });
}

QZ_EXPORT LONG scH245RequestModeResponse(SMCALL call, SMCALL, DWORD answer) {
  return WithCall(call, [&](Session& s, Call& c) {
    Record r(RecordType::ModeResponse);
    r.SetU32(Field::Value, answer);
    return s.SendLocked(c, std::move(r));
  });
}

QZ_EXPORT LONG scH245SendNonStandardMessage(SMCALL call, SMCALL, DWORD kind, const void* parameter) {
  return WithCall(call, [&](Session& s, Call& c) -> LONG {
    if (parameter == nullptr) return E_INVALIDARG;
    cfx::SmNonStandardParam p;
    std::memcpy(&p, parameter, sizeof p);
    if (p.length > cfx::kMaxNonStandardData || (p.length > 0 && p.data == nullptr)) return E_INVALIDARG;
    // Same four-byte layout as the identity's vendorT35: country, extension, then the manufacturer
    // low byte first.
    const uint8_t t35[4] = {p.t35Country, p.t35Extension, static_cast<uint8_t>(p.manufacturer),
                            static_cast<uint8_t>(p.manufacturer >> 8)};
    Record r(RecordType::NonStandard);
    r.SetU32(Field::Value, kind).SetBytes(Field::Data, p.data, p.length).SetBytes(Field::T35, t35, sizeof t35);
    return s.SendLocked(c, std::move(r));
  });
}

// Every export of the program's list is here with the signature it binds.
#define HALVOR_CHECK(name, result, params) \
  static_assert(std::is_same_v<decltype(&::name), HalvorApi::name##_fn>, #name " differs from backendapi.h");
// The list macro applies the check to each of its entries. A name with no function here fails to
// compile, and a changed signature trips the assertion. Optional exports are held to this as
// strictly as required ones.
QZ_HALVOR_REQUIRED(HALVOR_CHECK)
QZ_HALVOR_OPTIONAL(HALVOR_CHECK)
#undef HALVOR_CHECK
