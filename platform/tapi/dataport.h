// The lines' data ports: what a call in data mode carries, as a serial port.
//
// How a back end opens and uses one:
//   1. Open the line (lineOpen) and bring a call to data mode: a call made or answered with bearer mode
//      LINEBEARERMODE_PASSTHROUGH, or a voice call switched by lineSetCallParams(PASSTHROUGH) at both
//      ends. The exchange then trains; the carrier comes up at both ends (LINE_CALLINFO with
//      LINECALLINFOSTATE_RATE, and dwRate in LINECALLINFO).
//   2. lineGetID(line, 0, call, LINECALLSELECT_CALL, varstring, "comm/datamodem"), or with
//      LINECALLSELECT_LINE on the line itself, answers a VARSTRING of STRINGFORMAT_BINARY: a 32-bit
//      handle (read it with memcpy), then the port's name (the modem's) with its terminator. Each call
//      gives a new handle to the line's one port; close it with CloseHandle. A VARSTRING too small for
//      the whole answer gets only its needed size, and no handle is made.
//   3. GetCommModemStatus gives MS_RLSD_ON while there is carrier. WriteFile queues up to 4 KiB, which
//      the line sends at its rate (a writer waits for room as with a real port); without carrier what
//      is written is dropped (the training call's probe goes nowhere). ReadFile gives the far
//      end's bytes, waiting as SetCommTimeouts says (all zero: until every byte asked for came).
//      ClearCommError gives the bytes queued each way, PurgeComm empties the queues.
//   4. When the far end hangs up, the line drops or either end goes back to voice, the carrier goes
//      (MS_RLSD_ON clears): bytes not yet sent are lost, and a read or write that waits ends with what
//      it has. Received bytes stay readable. The port carries only the far end's bytes: there is no
//      command interpreter.
//
// Threading: any thread; reads and writes wait on the platform clock for their time-outs. The line
// sends at its rate on a pacing thread of its own, in real time (as the exchange keeps it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/wintypes.h"

namespace qz::tapi {

inline constexpr size_t kPortTransmitBytes = 4096;
inline constexpr size_t kPortReceiveBytes = 64 * 1024;

// A new handle to the port of the line with that number; null when the handle table is full.
HANDLE OpenDataPort(const std::string& number);

// The exchange's reports for a line of this process.
void DataPortCarrier(const std::string& number, uint32_t call, uint32_t rate);
void DataPortReceived(const std::string& number, uint32_t call, const std::vector<uint8_t>& data);
// The call went idle or was disconnected at this line: its carrier, if it had one, is lost.
void DataPortCallEnded(const std::string& number, uint32_t call);
// The exchange went away: every carrier is lost.
void DataPortsLost();

}  // namespace qz::tapi
