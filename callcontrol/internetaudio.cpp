// CInternetCallControl: the audio operations on the current call.
#include <algorithm>

#include "bindings.h"
#include "cfxcodes.h"
#include "internetcallcontrol.h"
#include "vfxtrace.h"

// Copies the call handle under m_lock and runs f after the lock is released, so a slow module
// entry does not hold up other users of the lock. With no current call f is not run and the
// no-session error is returned.
template <class F>
int CInternetCallControl::WithCall(F&& f) {
  SMCALL call = nullptr;
  {
    std::lock_guard lock(m_lock);
    call = m_hCall;
  }
  if (call == nullptr) {
    return VFX_ERR_NO_SESSION_CNTL_HANDLE;
  }
  return f(call);
}

namespace {

// Calls an entry of the session manager with the call: 83 without a call into the module when the
// (optional) entry is missing; a negative result is traced with the entry's name.
template <class Fn, class... A>
int CallEntry(Fn fn, const char* entry, A... args) {
  if (fn == nullptr) {
    return VFX_ERR_UNSUPPORTED;
  }
  LONG r = fn(args...);
  // Only negative results are traced. The missing-entry code 83 is positive, so callers that test
  // for success by sign must rule it out separately.
  if (r < 0) {
    VfxTrace(cfx::kTraceInfo, "VFX:%s failed with HRESULT = %d\n", entry, r);
  }
  return r;
}

// The conversion to unsigned comes before the limit, so a negative value turns into a huge one and
// ends at 255. Thus 40 stays 40, 300 becomes 255 and -1 becomes 255 too.
DWORD Capped(int v) { return std::min<DWORD>(static_cast<DWORD>(v), 255); }

// A 32-bit value read by the entry; the output receives its low 16 bits.
template <class Fn>
int GetLow16(Fn fn, const char* entry, SMCALL call, int* out) {
  DWORD value = 0;
  int r = CallEntry(fn, entry, call, &value);
  // The unsupported code passes the sign test, so it is excluded by name; otherwise a missing
  // entry would overwrite the output with 0. A null output is allowed and just drops the value.
  if (r >= 0 && r != VFX_ERR_UNSUPPORTED && out != nullptr) {
    *out = static_cast<int>(value & 0xFFFF);
  }
  return r;
}

}  // namespace

int CInternetCallControl::SetAudioVolume(int volume) {
  return WithCall([&](SMCALL c) {
    return CallEntry(cfx::Halvor().scSetAudioVolume, "SetAudioVolume", c,
                     Capped(volume));
  });
}

int CInternetCallControl::SetMicGain(int value) {
  return WithCall([&](SMCALL c) {
    return CallEntry(cfx::Halvor().scSetMicGain, "SetMicGain", c, Capped(value));
  });
}

// Unlike volume and microphone gain, the value is passed on without the limit of 255.
int CInternetCallControl::SetVoxSensitivity(int value) {
  return WithCall([&](SMCALL c) {
    return CallEntry(cfx::Halvor().scSetVoxSensitivity, "SetVoxSensitivity", c,
                     static_cast<DWORD>(value));
  });
}

int CInternetCallControl::IncreaseVolume(int step) {
  return WithCall([&](SMCALL c) {
    return CallEntry(cfx::Halvor().scIncreaseVolume, "pfscIncreaseVolume", c,
                     static_cast<DWORD>(step));
  });
}

int CInternetCallControl::DecreaseVolume(int step) {
  return WithCall([&](SMCALL c) {
    return CallEntry(cfx::Halvor().scDecreaseVolume, "pfscDecreaseVolume", c,
                     static_cast<DWORD>(step));
  });
}

int CInternetCallControl::MuteAudio(int value) {
  return WithCall([&](SMCALL c) {
    int r = CallEntry(cfx::Halvor().scMuteAudio, "pfscMuteAudio", c,
                      static_cast<DWORD>(value));
    // The remembered state changes only on an exact 0. A missing entry (83), an error or another
    // positive result leaves it as it was.
    if (r == 0) {
      m_nMuteState = 1;
    }
    return r;
  });
}

int CInternetCallControl::UnMuteAudio(int value) {
  return WithCall([&](SMCALL c) {
    int r = CallEntry(cfx::Halvor().scUnMuteAudio, "pfscUnMuteAudio", c,
                      static_cast<DWORD>(value));
    // Same rule as in MuteAudio: the state returns to 0 only when the module reports exactly 0.
    if (r == 0) {
      m_nMuteState = 0;
    }
    return r;
  });
}

int CInternetCallControl::SetAudioHalfDuplex(int value) {
  return WithCall([&](SMCALL c) {
    return CallEntry(cfx::Halvor().scSetAudioHalfDuplex, "pfscSetAudioHalfDuplex", c,
                     static_cast<DWORD>(value));
  });
}

int CInternetCallControl::GetAudioVolume(int* volume) {
  return WithCall([&](SMCALL c) {
    return GetLow16(cfx::Halvor().scGetAudioVolume, "pfscGetAudioVolume", c, volume);
  });
}

int CInternetCallControl::GetVoxSensitivity(int* value) {
  return WithCall([&](SMCALL c) {
    return GetLow16(cfx::Halvor().scGetVoxSensitivity, "pfscGetVoxSensitivity", c,
                    value);
  });
}

int CInternetCallControl::GetMicGain(int* value) {
  return WithCall([&](SMCALL c) {
    return GetLow16(cfx::Halvor().scGetMicGain, "pfscGetMicGain", c, value);
  });
}

int CInternetCallControl::GetAudioHalfDuplex(int* value) {
  return WithCall([&](SMCALL c) {
    DWORD v = 0;
    int r =
        CallEntry(cfx::Halvor().scGetAudioHalfDuplex, "pfscGetAudioHalfDuplex", c, &v);
    // The whole 32-bit value is handed out here, not just the low 16 bits as for the volume and
    // gain getters.
    if (r >= 0 && r != VFX_ERR_UNSUPPORTED && value != nullptr) {
      *value = static_cast<int>(v);
    }
    return r;
  });
}

// Uses the half-duplex entry with the meaning turned round: 0 here asks for half duplex (1), and
// any other value asks for full duplex (0).
int CInternetCallControl::SetAudioDuplexMode(int value) {
  return WithCall([&](SMCALL c) {
    return CallEntry(cfx::Halvor().scSetAudioHalfDuplex, "pfscSetAudioHalfDuplex", c,
                     static_cast<DWORD>(value == 0 ? 1 : 0));
  });
}

int CInternetCallControl::GetAudioDuplexMode() {
  // The half-duplex value the entry gives; a failed call counts as full duplex off.
  int halfDuplex = 1;
  const int r = GetAudioHalfDuplex(&halfDuplex);
  // Both tests are needed. A missing entry returns 83 and no call returns an error, and in either
  // case the answer is 0. Only a result of 0 with a half-duplex value of 0 gives 1.
  return r == 0 && halfDuplex == 0 ? 1 : 0;
}

int CInternetCallControl::GetFullDuplex(int* value) {
  return WithCall([&](SMCALL c) {
    DWORD v = 0;
    int r = CallEntry(cfx::Halvor().scGetFullDuplex, "smGetForceHalfDuplex", c, &v);
    if (r >= 0 && r != VFX_ERR_UNSUPPORTED && value != nullptr) {
      *value = static_cast<int>(v);
    }
    return r;
  });
}

// Reports what the last successful mute or unmute left behind; the module is not asked.
int CInternetCallControl::GetMuteState() { return m_nMuteState; }

// This setting belongs to the session and not to a call, so it bypasses WithCall and works with no
// call present, provided Create has made the session.
int CInternetCallControl::SetForceHalfDuplex(int value) {
  if (m_hSession == nullptr) {
    return VFX_ERR_NO_SESSION_MANAGER_HANDLE;
  }
  return CallEntry(cfx::Halvor().smSetForceHalfDuplex, "smSetForceHalfDuplex",
                   m_hSession, static_cast<DWORD>(value));
}

// Needs the session but no call. The output keeps its old value when the entry is missing or
// fails.
int CInternetCallControl::GetForceHalfDuplex(int* value) {
  if (m_hSession == nullptr) {
    return VFX_ERR_NO_SESSION_MANAGER_HANDLE;
  }
  DWORD v = 0;
  int r = CallEntry(cfx::Halvor().smGetForceHalfDuplex, "smGetForceHalfDuplex",
                    m_hSession, &v);
  if (r >= 0 && r != VFX_ERR_UNSUPPORTED && value != nullptr) {
    *value = static_cast<int>(v);
  }
  return r;
}
