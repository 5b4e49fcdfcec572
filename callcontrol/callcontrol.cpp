/*
 * Gives the base answers for call-control operations that a derived class need not override: a
 * fixed code where there is nothing to do here, or the stored mode, range and indicator fields.
 * The audio-stack helpers instead call through the function table from cfx::Morvek(), and only
 * while m_hAudioStack is set and the wanted function is present.
 */
#include "callcontrol.h"

#include <cstring>

#include "bindings.h"
#include "cfxcodes.h"

int CCallControl::Create(HWND, int, DWORD, LPCSTR, LPCSTR) { return -1; }
int CCallControl::CreateWithFlags(DWORD, LPCSTR, LPCSTR) { return -1; }
int CCallControl::Create(LPCSTR, LPCSTR) { return -1; }
int CCallControl::Reserved13() { return 0; }
int CCallControl::SetCallType(DWORD) { return 0; }
int CCallControl::SetVoiceCallState(int) { return 0; }
void* CCallControl::GetCommHandle() { return m_pCommHandle; }
int CCallControl::IsCallConnected() { return 0; }

int CCallControl::SetCallMode(int mode) {
  m_nRequestedCallMode = mode;
  m_nCallMode = mode;
  return 0;
}

int CCallControl::GetVolumeRange(int* minimum, int* maximum) {
  if (minimum != nullptr) {
    *minimum = 0;
  }
  if (maximum != nullptr) {
    *maximum = 255;
  }
  return 0;
}

// The qualified call bypasses virtual dispatch, so a derived class that overrides GetVolumeRange
// still reports 0 to 255 for the microphone.
int CCallControl::GetMicGainRange(int* minimum, int* maximum) { return CCallControl::GetVolumeRange(minimum, maximum); }

int CCallControl::GetAudioMode(int* mode) {
  if (mode != nullptr) {
    *mode = m_nAudioMode;
  }
  return 0;
}

int CCallControl::GetVisualIndicators(BYTE* levels) {
  if (levels == nullptr) {
    return 0;
  }
  // The lock covers the copy as well as the null test, so the pointer cannot be changed under it
  // between the two. The caller's buffer must hold kIndicatorBlockSize bytes; without a block it
  // is zeroed.
  std::lock_guard lock(m_lock);
  if (m_pIndicators != nullptr) {
    std::memcpy(levels, m_pIndicators, kIndicatorBlockSize);
  } else {
    std::memset(levels, 0, kIndicatorBlockSize);
  }
  return 0;
}

int CCallControl::SetVoxSensitivity(int) { return -1; }
int CCallControl::SetAudioHalfDuplex(int) { return -1; }
int CCallControl::GetAudioHalfDuplex(int*) { return -1; }
int CCallControl::GetVoxSensitivity(int*) { return -1; }
int CCallControl::SetMicGain(int) { return -1; }
int CCallControl::GetMicGain(int*) { return -1; }
int CCallControl::SetForceHalfDuplex(int) { return -1; }
int CCallControl::Reserved41(int) { return 0; }
int CCallControl::GetForceHalfDuplex(int*) { return -1; }
int CCallControl::GetFullDuplex(int*) { return -1; }
int CCallControl::SetAudioDuplexMode(int) { return -1; }
int CCallControl::GetAudioDuplexMode() { return 0; }
int CCallControl::EnableT120(BOOL, HWND) { return -1; }
int CCallControl::EnableLipSync(BOOL, HWND) { return -1; }
int CCallControl::GetLipSync() { return 0; }
int CCallControl::CanRemoveVideo(CVideoBase*) { return 1; }

int CCallControl::GetAudioMediaStackType(int* type) const {
  // The binding is tested before the argument, so a null type yields VFX_ERR_BAD_PARAM only when
  // the stack is bound.
  if (m_hAudioStack == nullptr || cfx::Morvek().GetAudioMediaStackType == nullptr) {
    return VFX_ERR_CREATE_MORVEK_LOAD;
  }
  if (type == nullptr) {
    return VFX_ERR_BAD_PARAM;
  }
  *type = cfx::Morvek().GetAudioMediaStackType();
  return 0;
}

int CCallControl::SetAudioMediaOverride(int value) const {
  if (m_hAudioStack == nullptr || cfx::Morvek().SetAudioMediaOverride == nullptr) {
    return VFX_ERR_CREATE_MORVEK_LOAD;
  }
  // The module's own result, so a refused override is not reported as done.
  return cfx::Morvek().SetAudioMediaOverride(value);
}

bool CCallControl::IsAudioStackType1() const {
  // An unbound stack also gives false, since the helper then returns an error code.
  int type = 0;
  return GetAudioMediaStackType(&type) == 0 && type == 1;
}
