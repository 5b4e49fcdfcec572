// The class library's bounded readers over any record a TAPI32.DLL may write: the input is the record,
// its total size the input's length (as the fetch loop guarantees). Every (size, offset) pair and list
// of the fixed parts is read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../tapireader.h"

namespace {

template <class T>
void ReadAll(const std::vector<uint8_t>& block) {
  const void* record = block.data();
  if (!tapirec::Usable(record, sizeof(T))) return;
  DWORD words[sizeof(T) / 4];
  std::memcpy(words, record, sizeof words);
  for (size_t i = 3; i + 1 < sizeof(T) / 4; ++i) {
    tapirec::Text(record, sizeof(T), words[i], words[i + 1]);
    DWORD entry = 0;
    tapirec::Entry(record, sizeof(T), words[i], words[i + 1], words[i] ? words[i] - 1 : 0, entry);
    LINELOCATIONENTRY location;
    tapirec::Entry(record, sizeof(T), words[i], words[i + 1], 0, location);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12 || size > tapirec::kMaxRecordBytes) return 0;
  std::vector<uint8_t> block(data, data + size);
  const DWORD total = static_cast<DWORD>(size);
  std::memcpy(block.data(), &total, 4);
  ReadAll<LINEDEVCAPS>(block);
  ReadAll<LINEADDRESSCAPS>(block);
  ReadAll<LINEADDRESSSTATUS>(block);
  ReadAll<LINECALLINFO>(block);
  ReadAll<LINECALLSTATUS>(block);
  ReadAll<LINECALLLIST>(block);
  ReadAll<VARSTRING>(block);
  ReadAll<LINETRANSLATECAPS>(block);
  ReadAll<LINETRANSLATEOUTPUT>(block);
  ReadAll<PHONECAPS>(block);
  ReadAll<PHONESTATUS>(block);
  if (size >= sizeof(VARSTRING)) tapirec::BinaryHandle(reinterpret_cast<const VARSTRING*>(block.data()));
  if (size >= sizeof(LINEDEVCAPS))
    tapirec::DeviceKeyBelow(reinterpret_cast<const LINEDEVCAPS*>(block.data()),
                            "System\\CurrentControlSet\\Services\\Class\\Modem");
  return 0;
}
