// The serial-port functions: each hands the call to the device the handle names.
#include "kernel/comm.h"

namespace qz {

std::shared_ptr<CommDevice> CommFrom(HANDLE handle) {
  return HandleTable::Instance().LookupAs<CommDevice>(TokenOf(handle), ObjectKind::Comm);
}

namespace {

// The entry check of the functions below: it sets the last error, so a caller only returns FALSE
// on null. The shared pointer keeps the device alive for the whole call, even if its handle is
// closed meanwhile.
std::shared_ptr<CommDevice> DeviceOrFail(HANDLE handle) {
  auto device = CommFrom(handle);
  if (!device) SetLastError(ERROR_INVALID_HANDLE);
  return device;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace
}  // namespace qz

BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
  auto device = qz::DeviceOrFail(file);
  if (!device) return FALSE;
  if (!timeouts) return qz::Fail(ERROR_INVALID_PARAMETER);
  device->SetTimeouts(*timeouts);
  return TRUE;
}

BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
  auto device = qz::DeviceOrFail(file);
  if (!device) return FALSE;
  if (!timeouts) return qz::Fail(ERROR_INVALID_PARAMETER);
  *timeouts = device->Timeouts();
  return TRUE;
}

BOOL GetCommModemStatus(HANDLE file, LPDWORD modemStatus) {
  auto device = qz::DeviceOrFail(file);
  if (!device) return FALSE;
  if (!modemStatus) return qz::Fail(ERROR_INVALID_PARAMETER);
  *modemStatus = device->ModemStatus();
  return TRUE;
}

BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT status) {
  auto device = qz::DeviceOrFail(file);
  if (!device) return FALSE;
  // Status fills locals, so either output pointer may be null.
  DWORD e = 0, in = 0, out = 0;
  device->Status(e, in, out);
  if (errors) *errors = e;
  if (status) {
    *status = COMSTAT{};
    // The structure has just been zeroed, so the hold and flag bits read 0 and only the queue
    // counts carry data.
    status->cbInQue = in;
    status->cbOutQue = out;
  }
  return TRUE;
}

BOOL PurgeComm(HANDLE file, DWORD flags) {
  auto device = qz::DeviceOrFail(file);
  if (!device) return FALSE;
  // One unknown bit refuses the whole call before the device is touched: 0x000C passes, 0x0010
  // does not, and 0 goes through to Purge.
  if ((flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) != 0)
    return qz::Fail(ERROR_INVALID_PARAMETER);
  device->Purge(flags);
  return TRUE;
}
