// Phone devices: CTapiTelephone over one TAPI phone device, and CModemPhone, the handset and
// speakerphone device of a voice modem, which tells its modem line when the handset is lifted or put
// down (message 1135).
//
// Threading: UI thread only, as the line classes (tapiclasses.h).
#pragma once

#include "tapiclasses.h"

class CModemLine;

class CTapiTelephone : public CObject {
  DECLARE_DYNAMIC(CTapiTelephone)
  CTapiTelephone();
  ~CTapiTelephone() override;

  virtual LONG Open(DWORD privilege);
  virtual LONG Close();
  virtual void OnEvent(DWORD message, DWORD device, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3);
  virtual const TapiPhoneEventMap* GetEventMap() const;

  BOOL SelectDevice(DWORD index);
  BOOL SelectDeviceByName(LPCSTR name);
  BOOL SelectDeviceByPermanentId(DWORD id);
  const PHONECAPS* GetDevCaps() const { return m_caps; }
  CString GetPhoneName() const;
  DWORD GetDeviceId() const { return m_deviceId; }
  HPHONE GetPhoneHandle() const { return m_hPhone; }

  LONG GetID(VARSTRING** out, LPCSTR deviceClass);
  LONG GetHookSwitch(DWORD* devices);
  LONG SetGain(DWORD device, DWORD gain, BOOL wait);
  LONG SetVolume(DWORD device, DWORD volume, BOOL wait);
  LONG SetHookSwitch(DWORD devices, DWORD mode, BOOL wait);
  LONG SetStatusMessages(DWORD phoneStates, DWORD buttonModes, DWORD buttonStates);
  // The cached PHONESTATUS, read on first use; null when TAPI refuses.
  const PHONESTATUS* GetStatus();
  BOOL WaitForReply(LONG requestId, LONG* result, DWORD timeoutMs);
  void OnPhoneState(DWORD states, DWORD detail);

 protected:
  LONG Waited(LONG result, BOOL wait);
  void TakeDevice(DWORD index, PHONECAPS* caps);
  template <class Match>
  BOOL SelectFirst(Match match);
  void DispatchEvent(const TapiEventEntry<CTapiTelephone>& entry, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3);

  DWORD m_deviceId = 0xFFFFFFFF;
  BOOL m_bWaiting = FALSE;
  HPHONE m_hPhone = nullptr;
  LONG m_awaitedRequest = 0;
  LONG m_replyResult = 0;
  bool m_bReplied = false;
  PHONECAPS* m_caps = nullptr;
  PHONESTATUS* m_status = nullptr;
};

class CModemPhone : public CTapiTelephone {
  DECLARE_DYNAMIC(CModemPhone)
  CModemPhone() = default;
  ~CModemPhone() override;

  const TapiPhoneEventMap* GetEventMap() const override;
  virtual BOOL IsOpen() const { return m_bOpened; }
  // Opens the phone device named as the line; records "PhoneHandle". 0 when none matches or it fails.
  virtual BOOL OpenForLine(CModemLine* line, DWORD privilege);
  virtual BOOL ClosePhone();
  void OnModemPhoneState(DWORD states, DWORD hookMode);

 private:
  BOOL m_bOpened = FALSE;
  CModemLine* m_line = nullptr;
};
