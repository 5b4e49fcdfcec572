// The line and phone applications behind HLINEAPP and HPHONEAPP, shared by the files of the
// telephony functions.
#pragma once

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/handles.h"
#include "registry/registry.h"
#include "tapi/modems.h"
#include "tapi/tapi.h"

namespace qz::tapi {

// One line or phone application: its callback and the window of the thread that initialised it.
class Application : public HandleObject {
 public:
  Application(ObjectKind kind, LINECALLBACK callback, HWND window)
      : kind_(kind), callback_(callback), window_(window) {}
  ObjectKind Kind() const override { return kind_; }
  // Queues a callback for the application's thread; false when it cannot be delivered.
  bool Notify(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) const;

  // lineRegisterRequestRecipient's registration (kept; no request ever comes).
  std::mutex mutex;
  DWORD requestModes = 0;
  DWORD_PTR requestInstance = 0;

 private:
  ObjectKind kind_;
  LINECALLBACK callback_;
  HWND window_;
};

// The call states the exchange reports.
inline constexpr DWORD kReportedCallStates = LINECALLSTATE_IDLE | LINECALLSTATE_OFFERING | LINECALLSTATE_DIALTONE |
                                             LINECALLSTATE_DIALING | LINECALLSTATE_RINGBACK | LINECALLSTATE_BUSY |
                                             LINECALLSTATE_CONNECTED | LINECALLSTATE_PROCEEDING |
                                             LINECALLSTATE_DISCONNECTED;

std::shared_ptr<Application> FindLineApp(HLINEAPP app);
std::shared_ptr<Application> FindPhoneApp(HPHONEAPP app);
// linecalls.cpp: a number's registration with the exchange, held by each line and phone open of it
// (0, or the LINEERR_ code for lineOpen), and the process's asynchronous request identifiers.
LONG AcquireNumber(const Modem& modem);
void ReleaseNumber(const std::string& number);
LONG NextRequestId();
// phones.cpp: the exchange's report of a line's telephone set, and a lost exchange. Called without the
// lines' lock held.
void PhoneSetReported(const std::string& number, bool lifted);
void PhonesLost();

// Lists a new line application, so setting changes reach it.
void AddLineApp(const std::shared_ptr<Application>& app);
// Every live line application of the process.
std::vector<std::shared_ptr<Application>> LineApps();

// A registry key opened for reading, closed when it goes; null when it cannot be opened.
class Key {
 public:
  Key(HKEY parent, const std::string& path) {
    if (RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Lays out a variable-size record: the fixed part, then lists and texts appended after it.
class RecordWriter {
 public:
  explicit RecordWriter(size_t fixedSize) : bytes_(fixedSize, 0) {}
  DWORD Reserve(size_t size) {
    DWORD offset = static_cast<DWORD>(bytes_.size());
    bytes_.resize(bytes_.size() + size, 0);
    return offset;
  }
  // Appends a text with its terminator; (size, offset) are 0 for an empty text.
  void Text(const std::string& text, DWORD& size, DWORD& offset) {
    if (text.empty()) {
      size = offset = 0;
      return;
    }
    size = static_cast<DWORD>(text.size() + 1);
    offset = Reserve(size);
    std::memcpy(bytes_.data() + offset, text.data(), text.size());
  }
  // Appends raw bytes (device-specific data); (size, offset) are 0 when there are none.
  void Bytes(const std::vector<uint8_t>& data, DWORD& size, DWORD& offset) {
    if (data.empty()) {
      size = offset = 0;
      return;
    }
    size = static_cast<DWORD>(data.size());
    offset = Reserve(data.size());
    std::memcpy(bytes_.data() + offset, data.data(), data.size());
  }
  template <class T>
  void Put(DWORD offset, const T& value) {
    std::memcpy(bytes_.data() + offset, &value, sizeof(T));
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Hands a built record to the caller's buffer, or only its fixed part (lists empty) when it does not fit.
template <class Fixed>
void Deliver(const RecordWriter& record, Fixed fixed, Fixed empty, Fixed* out) {
  DWORD total = out->dwTotalSize;
  DWORD needed = static_cast<DWORD>(record.bytes().size());
  if (total >= needed) {
    std::memcpy(reinterpret_cast<uint8_t*>(out) + sizeof(Fixed), record.bytes().data() + sizeof(Fixed),
                needed - sizeof(Fixed));
    fixed.dwTotalSize = total;
    fixed.dwNeededSize = needed;
    fixed.dwUsedSize = needed;
    *out = fixed;
  } else {
    empty.dwTotalSize = total;
    empty.dwNeededSize = needed;
    empty.dwUsedSize = sizeof(Fixed);
    *out = empty;
  }
}

// A VARSTRING holding one 32-bit binary value (a device identifier).
inline void DeliverDword(DWORD value, VARSTRING* out) {
  RecordWriter record(sizeof(VARSTRING));
  VARSTRING fixed{};
  fixed.dwStringFormat = STRINGFORMAT_BINARY;
  VARSTRING empty = fixed;
  std::vector<uint8_t> bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  record.Bytes(bytes, fixed.dwStringSize, fixed.dwStringOffset);
  Deliver(record, fixed, empty, out);
}

}  // namespace qz::tapi
