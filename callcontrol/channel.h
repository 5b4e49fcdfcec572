// A logical channel of a call (CChannel) and its H.323 kind (CH323Channel), over a media stream of
// the comm module. The block is owned by the call control; the channel only points at it.
#pragma once

#include "base/wintypes.h"
#include "records.h"

class CChannel {
 public:
  CChannel(int direction, void* block) : m_nDirection(direction), m_pBlock(block) {}
  CChannel(const CChannel&) = delete;
  CChannel& operator=(const CChannel&) = delete;
  virtual ~CChannel() = default;

  virtual int OpenChannel(DWORD value, int mediaType, const void* capability) = 0;  // 1
  virtual int CloseChannel() = 0;                                                   // 2
  virtual BOOL IsVideo() const;                                                     // 3
  virtual BOOL IsAudio() const;                                                     // 4
  virtual BOOL IsSend() const;                                                      // 5
  virtual BOOL IsReceive() const;                                                   // 6
  virtual BOOL IsBidirectional() const;                                             // 7
  virtual void SetWindow(HWND window);                                              // 8
  // The number the channel is known by in its call (each kind keeps it in its own block).
  virtual DWORD ChannelNumber() const = 0;

  HWND Window() const { return m_hWindow; }
  int Direction() const { return m_nDirection; }
  int MediaType() const { return m_nMediaType; }
  DWORD Value() const { return m_dwValue; }
  void* Block() const { return m_pBlock; }

 protected:
  int m_nMediaType = 0;
  int m_nDirection;
  DWORD m_dwValue = 0;
  HWND m_hWindow = nullptr;
  void* m_pBlock;
};

class CH323Channel : public CChannel {
 public:
  CH323Channel(int direction, cfx::ChannelBlock* block) : CChannel(direction, block) {}

  int OpenChannel(DWORD value, int mediaType, const void* capability) override;
  int CloseChannel() override;
  DWORD ChannelNumber() const override;

  cfx::CommBlock* CallInformation() const;  // 9
  cfx::ChannelBlock* ChannelBlock() const;  // 10
  SMCALL CallHandle() const;                // 11
};
