// The serial-port functions on a communications device's handle. The platform's one such device is a
// line's data port (tapi/dataport.h); ReadFile, WriteFile and CloseHandle reach it as well. Errors are
// Win32 codes in GetLastError; a handle that names no communications device gives ERROR_INVALID_HANDLE.
#pragma once

#include <memory>
#include <mutex>

#include "base/handles.h"
#include "base/winerror.h"
#include "base/wintypes.h"

struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
};
using LPCOMMTIMEOUTS = COMMTIMEOUTS*;

struct COMSTAT {
  DWORD fCtsHold : 1;
  DWORD fDsrHold : 1;
  DWORD fRlsdHold : 1;
  DWORD fXoffHold : 1;
  DWORD fXoffSent : 1;
  DWORD fEof : 1;
  DWORD fTxim : 1;
  DWORD fReserved : 25;
  DWORD cbInQue;
  DWORD cbOutQue;
};
using LPCOMSTAT = COMSTAT*;
static_assert(sizeof(COMSTAT) == 12);

inline constexpr DWORD MAXDWORD = 0xFFFFFFFFu;

inline constexpr DWORD MS_CTS_ON = 0x0010;
inline constexpr DWORD MS_DSR_ON = 0x0020;
inline constexpr DWORD MS_RING_ON = 0x0040;
inline constexpr DWORD MS_RLSD_ON = 0x0080;

inline constexpr DWORD PURGE_TXABORT = 0x0001;
inline constexpr DWORD PURGE_RXABORT = 0x0002;
inline constexpr DWORD PURGE_TXCLEAR = 0x0004;
inline constexpr DWORD PURGE_RXCLEAR = 0x0008;

inline constexpr DWORD CE_RXOVER = 0x0001;
inline constexpr DWORD CE_OVERRUN = 0x0002;
inline constexpr DWORD CE_TXFULL = 0x0100;

// The timeouts as Win32 reads them: a read waits until its bytes came, or the total time
// (multiplier x bytes + constant; both 0: none) or the gap after a byte (interval; 0: none) passed;
// interval MAXDWORD with both totals 0 returns at once with what is there; interval and multiplier
// MAXDWORD with a constant returns as soon as a byte is there, or after the constant. A write waits
// for room until its bytes are queued or its total time passed. Either ends with what it has, as
// success, when its time is up.
BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);
BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);
// MS_RLSD_ON while the device has carrier.
BOOL GetCommModemStatus(HANDLE file, LPDWORD modemStatus);
// The errors since the last call (CE_), which it clears, and the bytes queued each way.
BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT status);
// PURGE_TXCLEAR and PURGE_RXCLEAR empty the queues; PURGE_TXABORT and PURGE_RXABORT end the writes and
// reads that wait, with what they have.
BOOL PurgeComm(HANDLE file, DWORD flags);

namespace qz {

// A communications device behind a handle (ObjectKind::Comm). Each operation answers a Win32 error
// code, 0 for success.
class CommDevice : public HandleObject {
 public:
  ObjectKind Kind() const override { return ObjectKind::Comm; }
  virtual DWORD Read(void* buffer, DWORD size, DWORD& read) = 0;
  virtual DWORD Write(const void* buffer, DWORD size, DWORD& written) = 0;
  virtual DWORD ModemStatus() = 0;
  virtual void Status(DWORD& errors, DWORD& inQueue, DWORD& outQueue) = 0;
  virtual void Purge(DWORD flags) = 0;

  void SetTimeouts(const COMMTIMEOUTS& timeouts) {
    std::lock_guard lock(timeoutsMutex_);
    timeouts_ = timeouts;
  }
  COMMTIMEOUTS Timeouts() const {
    std::lock_guard lock(timeoutsMutex_);
    return timeouts_;
  }

 private:
  mutable std::mutex timeoutsMutex_;
  COMMTIMEOUTS timeouts_{};
};

// The device a handle names; null (the last error untouched) for any other handle.
std::shared_ptr<CommDevice> CommFrom(HANDLE handle);

}  // namespace qz
