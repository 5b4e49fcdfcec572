// The session manager's record reader with every field reader below it, given what a peer might send.
#include <cstddef>
#include <cstdint>

#include "../framing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (at < size) {
    halvor::ReadResult r = halvor::ReadRecord(data + at, size - at);
    if (r.status != halvor::ReadStatus::Complete) break;
    const halvor::Record& record = r.record;
    record.TermValues();
    record.Capabilities();
    record.Address(halvor::Field::RtpAddress);
    record.Address(halvor::Field::AudioAddress);
    record.Text(halvor::Field::CallingName);
    record.U32(halvor::Field::Reason);
    halvor::Encode(record);
    at += r.consumed;
  }
  return 0;
}
