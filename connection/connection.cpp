#include "connection.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "base/handles.h"
#include "base/winerror.h"
#include "callcontrol/callcontrol.h"
#include "connection_store.h"
#include "shellbase/property_store.h"

IMPLEMENT_DYNAMIC(CConnectionAdvise, CObject)
IMPLEMENT_DYNAMIC(CCallOfferingConnectionAdvise, CConnectionAdvise)
IMPLEMENT_DYNAMIC(CConnectedConnectionAdvise, CConnectionAdvise)
IMPLEMENT_DYNAMIC(CLineStatusConnectionAdvise, CConnectionAdvise)
IMPLEMENT_DYNAMIC(CConnection, CObject)

namespace {

AppliedAudioSettings g_applied;

class CInertMixerControl : public IConnectionMixerControl {
 public:
  BOOL Open(int, LPCSTR) override { return FALSE; }
  DWORD SetValue(DWORD) override { return 0; }
};

ConnectionMixerFactory g_mixerFactory = nullptr;

int LittleEndianWord(const BYTE* block, int offset) {
  DWORD v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | block[offset + i];
  return static_cast<int>(v);
}

}  // namespace

void SetConnectionMixerFactory(ConnectionMixerFactory factory) { g_mixerFactory = factory; }

std::unique_ptr<IConnectionMixerControl> CreateConnectionMixerControl() {
  if (g_mixerFactory) {
    if (auto control = g_mixerFactory()) return control;
  }
  return std::make_unique<CInertMixerControl>();
}

AppliedAudioSettings& LastAppliedAudio() { return g_applied; }
void ResetLastAppliedAudio() { g_applied = AppliedAudioSettings{}; }

int ClampTimeOut(int seconds, int defaultSeconds) {
  if (seconds < 1) return defaultSeconds;
  return std::min(seconds, 3600);
}

int FailureReasonForCode(LPARAM code) {
  // Codes 1-15 in the order the failure table lists them; 30 is never used.
  static constexpr int kReasons[16] = {0, 21, 24, 22, 25, 23, 26, 27, 28, 29, 31, 32, 33, 34, 35, 36};
  if (code >= 1 && code <= 15) return kReasons[code];
  if (code == 91) return kReasonNoVideoCaps;
  if (code == 92) return kReasonNoAudioCaps;
  return kReasonOther;
}

// --- notifications ---

CCallOfferingConnectionAdvise::CCallOfferingConnectionAdvise(IConnectionListener* listener, CConnection* connection,
                                                             int kind, LPCSTR name, LPCSTR address, LPCSTR alias,
                                                             int media)
    : CConnectionAdvise(listener),
      m_pConnection(connection),
      m_nKind(kind),
      m_strName(name ? name : ""),
      m_strAddress(address ? address : ""),
      m_strAlias(alias ? alias : ""),
      m_nMedia(media) {}

void CCallOfferingConnectionAdvise::Fire() {
  if (m_pListener) m_pListener->OnCallOffered(m_pConnection, m_nKind, m_strName, m_strAddress, m_strAlias, m_nMedia);
}
void CConnectedConnectionAdvise::Fire() {
  if (m_pListener) m_pListener->OnConnected(m_pConnection, m_nKind);
}
void CLineStatusConnectionAdvise::Fire() {
  if (m_pListener) m_pListener->OnLineStatus(m_pConnection, m_nStatus);
}

// --- construction ---

CConnection::CConnection(IConnectionListener* listener) : m_pListener(listener) {
  for (size_t i = 0; i < m_mixers.size(); ++i) {
    m_mixers[i] = CreateConnectionMixerControl();
    m_mixers[i]->Open(kConnectionMixerKinds[i], "");
  }
  Write(connprop::kVideoEnding, 0);
  m_pWnd = std::make_unique<CConnectionWnd>(this);
}

CConnection::~CConnection() {
  // The owner waits until no change runs before it deletes a connection.
  assert(!m_bChanging && "connection deleted inside its own state change");
  m_pWnd.reset();
  for (auto& m : m_mixers) m.reset();
  m_queue.clear();  // never fired
  delete m_pCallControl;
  m_pCallControl = nullptr;
}

// --- overridable operations ---

HRESULT CConnection::SendDigit(char) { return E_FAIL; }
LPCSTR CConnection::GetLocalAddress() { return nullptr; }
LPCSTR CConnection::GetRemoteName() { return m_strRemoteName; }
LPCSTR CConnection::GetRemoteAddress() { return m_strRemoteAddress; }
LPCSTR CConnection::GetRemoteAlias() { return m_strRemoteAlias; }
int CConnection::CanRemoveVideo() { return ReadInt(connprop::kEnableRemoveVideo); }
int CConnection::IsLineFree() { return 1; }
int CConnection::IsWaveDeviceInUse() { return 1; }
int CConnection::CanAcceptVideoOffer() { return 1; }
int CConnection::OnRemoteRinging() { return 1; }
void CConnection::UpdateRemoteInfo() {}
DWORD CConnection::GetCommHandle() { return m_pCallControl ? qz::TokenOf(m_pCallControl->GetCommHandle()) : 0; }
int CConnection::RequiresVoiceSetup() { return 1; }

HRESULT CConnection::ApplySettings(BOOL force) {
  AppliedAudioSettings& a = g_applied;
  CCallControl* cc = m_pCallControl;
  const bool wave = m_nAudioDevice == 2;
  HRESULT result = 0;
  if (force || a.audioDevice != m_nAudioDevice) {
    if (cc) cc->SetAudioMediaOverride(wave ? 1 : 0);
    a.audioDevice = m_nAudioDevice;
  }
  if (force || a.volume != m_nVolume) {
    if (wave) {
      Mixer(0).SetValue(m_nVolume * 256u);
      Mixer(2).SetValue(m_nVolume * 256u);
    } else if (cc) {
      cc->SetAudioVolume(m_nVolume);
    }
    a.volume = m_nVolume;
  }
  if (force || a.micGain != m_nMicGain) {
    Mixer(3).SetValue(1);  // the microphone stays off the loudspeaker
    Mixer(5).SetValue(0);
    Mixer(1).SetValue(m_nMicGain * 256u);
    Mixer(4).SetValue(m_nMicGain * 256u);
    a.micGain = m_nMicGain;
  }
  if (force || a.micMute != m_nMicMute) {
    if (m_nMicMute == 0) {
      if (cc) cc->UnMuteAudio(0);
    } else if (m_nMicMute >= 1 && m_nMicMute <= 3) {
      if (cc) cc->MuteAudio(0);
    } else {
      result = E_FAIL;
    }
    a.micMute = m_nMicMute;
  }
  if (wave) {
    if (force || a.halfDuplex != m_bHalfDuplex) {
      if (cc) cc->SetAudioHalfDuplex(m_bHalfDuplex);
      a.halfDuplex = m_bHalfDuplex;
    }
    if (force || a.voxSensitivity != m_nVoxSensitivity) {
      if (cc) cc->SetVoxSensitivity(m_nVoxSensitivity);
      a.voxSensitivity = m_nVoxSensitivity;
    }
  } else {
    if (force || a.boardDuplexMode != m_nBoardDuplexMode) {
      if (cc) cc->SetAudioDuplexMode(m_nBoardDuplexMode);
      a.boardDuplexMode = m_nBoardDuplexMode;
    }
    if (force || a.lipSync != m_bLipSync) {
      if (cc) cc->EnableLipSync(m_bLipSync, qz::HandleOf<HWND>(static_cast<uint32_t>(ReadInt(connprop::kLocalWindowHandle))));
      a.lipSync = m_bLipSync;
    }
  }
  return result;
}

// --- requests ---

void CConnection::ClearAudioLevels() { m_nTxActive = m_nRxActive = m_nTxLevel = m_nRxLevel = 0; }

HRESULT CConnection::MakeCall(LPCSTR address, int kind) {
  ClearAudioLevels();
  m_nFailureReason = kReasonNone;
  m_strAddress = address ? address : "";
  m_nCallKind = kind;
  if (m_state != CONN_IDLE) return E_FAIL;
  if (kind == 1) return ChangeState(TRUE, RequiresVoiceSetup() == 1 ? CONN_VOICE_PLACING : CONN_VOICE_CONNECTED);
  return ChangeState(TRUE, CONN_VIDEO_PLACING);
}

HRESULT CConnection::AnswerCall(BOOL accept, BOOL asVideo) {
  ClearAudioLevels();
  m_nFailureReason = kReasonNone;
  HRESULT result = E_FAIL;
  if (accept) {
    // As-video answers only an offer: elsewhere it would fall back to hanging up a running call.
    const bool offered = m_state == CONN_VOICE_OFFERED || m_state == CONN_VIDEO_OFFERED;
    if (m_state == CONN_VIDEO_OFFERED || (asVideo && offered)) {
      result = ChangeState(TRUE, CONN_VIDEO_ANSWERING);
    } else if (m_state == CONN_VOICE_OFFERED) {
      result = ChangeState(TRUE, CONN_VOICE_ANSWERING);
    } else {
      return E_FAIL;
    }
    if (result == 0) return 0;
  }
  ChangeState(TRUE, CONN_IDLE);
  return result;
}

HRESULT CConnection::RequestVideo() {
  if (m_state != CONN_VOICE_CONNECTED) return E_FAIL;
  return ChangeState(TRUE, CONN_VIDEO_REQUESTING);
}

HRESULT CConnection::AnswerVideo(BOOL accept) {
  if (m_state != CONN_VIDEO_OFFERED_IN_CALL) return E_FAIL;
  if (accept) {
    const HRESULT accepted = ChangeState(TRUE, CONN_VIDEO_ACCEPTING);
    if (accepted == 0) return 0;
    // Declined instead; the caller must not take the fall-back for the accept it asked for.
    ChangeState(TRUE, CONN_VOICE_CONNECTED);
    return accepted;
  }
  return ChangeState(TRUE, CONN_VOICE_CONNECTED);
}

namespace {
bool VideoBeingEnded(ConnectionState s) {
  return s == CONN_VIDEO_REQUESTING || s == CONN_VIDEO_ACCEPTING || s == CONN_VOICE_VIDEO_CONNECTED;
}
}  // namespace

HRESULT CConnection::BeginEndVideo() {
  if (!VideoBeingEnded(m_state)) return E_FAIL;
  Write(connprop::kVideoEnding, 1);
  return 0;
}

HRESULT CConnection::EndVideo() {
  if (!VideoBeingEnded(m_state)) return E_FAIL;
  const HRESULT result = ChangeState(TRUE, CONN_VOICE_CONNECTED);
  Write(connprop::kVideoEnding, 0);
  return result;
}

HRESULT CConnection::Hangup() {
  const HRESULT result = ChangeState(TRUE, CONN_IDLE);
  Write(connprop::kVideoEnding, 0);
  return result;
}

HRESULT CConnection::SetRejectIncoming(BOOL flag) {
  m_bRejectIncoming = flag;
  return 0;
}

HRESULT CConnection::Keep(int& field, int value) {
  if (field == value) return 0;
  field = value;
  return ApplySettings(FALSE);
}

HRESULT CConnection::SetVolume(int volume) {
  const BYTE v = static_cast<BYTE>(std::clamp(volume, 0, 255));
  if (v == m_nVolume) return 0;
  m_nVolume = v;
  return ApplySettings(FALSE);
}
HRESULT CConnection::SetMicGain(int gain) {
  const BYTE v = static_cast<BYTE>(std::clamp(gain, 0, 255));
  if (v == m_nMicGain) return 0;
  m_nMicGain = v;
  return ApplySettings(FALSE);
}
HRESULT CConnection::SetMicMute(int mute) { return Keep(m_nMicMute, mute); }
HRESULT CConnection::SetLipSync(int flag) { return Keep(m_bLipSync, flag); }
HRESULT CConnection::SetHalfDuplex(int flag) { return Keep(m_bHalfDuplex, flag); }
HRESULT CConnection::SetAudioDevice(int device) { return Keep(m_nAudioDevice, device); }
HRESULT CConnection::SetVoxSensitivity(int value) { return Keep(m_nVoxSensitivity, value); }
HRESULT CConnection::SetNoEchoCancel(int boardDuplexMode) { return Keep(m_nBoardDuplexMode, boardDuplexMode); }

namespace {
HRESULT Out(int* out, int value) {
  if (!out) return E_FAIL;
  *out = value;
  return 0;
}
}  // namespace

HRESULT CConnection::GetVolume(int* volume) const { return Out(volume, m_nVolume); }
HRESULT CConnection::GetMicGain(int* gain) const { return Out(gain, m_nMicGain); }
HRESULT CConnection::GetMicMute(int* mute) const { return Out(mute, m_nMicMute); }
HRESULT CConnection::GetLipSync(int* flag) const { return Out(flag, m_bLipSync); }
HRESULT CConnection::GetAudioDevice(int* device) const { return Out(device, m_nAudioDevice); }
HRESULT CConnection::GetNoEchoCancel(int* mode) const { return Out(mode, m_nBoardDuplexMode); }

// --- the frame ---

HRESULT CConnection::ChangeState(BOOL byUser, ConnectionState newState) {
  if (m_bChanging) return E_FAIL;
  m_bChanging = 1;
  const int ok = DoTransition(byUser, newState);
  m_bChanging = 0;
  if (!ok) return E_FAIL;
  m_state = newState;
  return 0;
}

void CConnection::PollAudioLevels() {
  if (ReadInt(connprop::kEnableAudioIndicators) == 0) return;
  BYTE block[kIndicatorBlockSize] = {};
  if (m_pCallControl) m_pCallControl->GetVisualIndicators(block);
  const int txActive = LittleEndianWord(block, 8);
  const int rxActive = LittleEndianWord(block, 12);
  const int txLevel = LittleEndianWord(block, 20);
  const int rxLevel = LittleEndianWord(block, 24);
  if (txActive != m_nTxActive || txLevel != m_nTxLevel) {
    m_nTxActive = txActive;
    m_nTxLevel = txLevel;
    if (m_pListener) m_pListener->OnAudioLevel(this, 1, txActive, static_cast<BYTE>(txLevel & 0xFF));
  }
  if (rxActive != m_nRxActive || rxLevel != m_nRxLevel) {
    m_nRxActive = rxActive;
    m_nRxLevel = rxLevel;
    if (m_pListener) m_pListener->OnAudioLevel(this, 0, rxActive, static_cast<BYTE>(rxLevel & 0xFF));
  }
}

void CConnection::DeliverNotifications() {
  while (!m_bChanging && !m_queue.empty()) {
    std::unique_ptr<CConnectionAdvise> advise = std::move(m_queue.front());
    m_queue.pop_front();
    advise->Fire();
  }
}

void CConnection::QueueAdvise(std::unique_ptr<CConnectionAdvise> advise) {
  if (advise) m_queue.push_back(std::move(advise));
}

// --- the actions' steps ---

int VersionClass(DWORD version) {
  const DWORD major = version & 0xFFFF;
  const DWORD minor = version >> 16;
  if (major == 1) return 1;
  if (major != 2) return 0;
  if (minor < 10) return 2;
  return minor == 10 ? 3 : 4;
}

int CConnection::VersionClassNow() {
  return m_pCallControl ? VersionClass(m_pCallControl->GetRemoteVelorVersion(nullptr)) : 0;
}

int CConnection::TableAction(const TransitionTable& table, ConnectionState newState) const {
  if (m_state < 0 || m_state >= kConnectionStateCount || newState < 0 || newState >= kConnectionStateCount) return 0;
  return table[m_state][newState];
}

CPropertyStore* CConnection::Store() { return GetConnectionStore(); }

int CConnection::ReadInt(WORD id) {
  CPropertyStore* store = Store();
  return store ? store->GetInt(id) : 0;
}

void CConnection::Write(WORD id, int value) {
  if (CPropertyStore* store = Store()) store->SetInt(this, id, value);
}

bool CConnection::GuardedCallState(int value, int* old) {
  CPropertyStore* store = Store();
  if (!store) return false;
  *old = store->GetInt(connprop::kCallState);
  return store->SetInt(this, connprop::kCallState, value) != 0;
}

void CConnection::Countdown(int seconds, ConnectionState target) { m_pWnd->StartCountdown(seconds, target); }
void CConnection::Cancel() { m_pWnd->StartCountdown(0, CONN_IDLE); }

BOOL CConnection::TakeTimedOut() {
  const BOOL timedOut = m_pWnd->HasTimedOut();
  Cancel();
  return timedOut;
}

int CConnection::Reason(BOOL byUser) const {
  if (byUser) return kReasonByUser;
  return m_nFailureReason != kReasonNone ? m_nFailureReason : kReasonOther;
}

void CConnection::QueueOffer(int kind, int media) {
  QueueAdvise(std::make_unique<CCallOfferingConnectionAdvise>(m_pListener, this, kind, m_strRemoteName,
                                                              m_strRemoteAddress, m_strRemoteAlias, media));
}
void CConnection::QueueConnected(int kind) {
  QueueAdvise(std::make_unique<CConnectedConnectionAdvise>(m_pListener, this, kind));
}
void CConnection::QueueLineStatus(int status) {
  QueueAdvise(std::make_unique<CLineStatusConnectionAdvise>(m_pListener, this, status));
}
void CConnection::ReportLineStatus(int status) {
  if (m_pListener) m_pListener->OnLineStatus(this, status);
}
void CConnection::ReportDisconnected(int kind, int reason) {
  if (m_pListener) m_pListener->OnDisconnected(this, kind, reason);
}

void CConnection::ClearVideoHandles() {
  Write(connprop::kVidTxChanHandle, 0);
  Write(connprop::kVidRxChanHandle, 0);
  Write(connprop::kCommHandle, 0);
}

void CConnection::ReadTimeOuts(WORD connectId, int connectDefault, WORD requestId, int requestDefault, WORD setupId,
                               int setupDefault) {
  m_nConnectTimeOut = ClampTimeOut(ReadInt(connectId), connectDefault);
  m_nRequestTimeOut = ClampTimeOut(ReadInt(requestId), requestDefault);
  m_nSetupTimeOut = setupId ? ClampTimeOut(ReadInt(setupId), setupDefault) : 0;
}

void CConnection::HangUp() {
  if (m_pCallControl) m_pCallControl->HangupCall();
}

void CConnection::VideoDownBackToVoice() {
  HangUp();
  ReportLineStatus(kLineVideoEnded);
  Write(connprop::kVideoEnding, 0);
  Write(connprop::kCallState, 5);
  ApplySettings(TRUE);
  QueueLineStatus(kLineBackToVoice);
}

void CConnection::FinishCallEnd() {
  Write(connprop::kVideoEnding, 0);
  Write(connprop::kCallState, 1);
}
