// The child's side of the connections' two-process tests: one connection driven a command a line from
// standard input, with its listener's reports and its store's writes printed as "log ..." lines.
#pragma once

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "connection.h"
#include "connection_fakes.h"

namespace conntest {

struct ConnectionChild {
  ConnectionChild();
  ~ConnectionChild();
  // Takes the connection and starts recording its store's writes.
  void Attach(std::unique_ptr<CConnection> connection);

  CallLog log;
  std::unique_ptr<RecordingListener> listener;
  std::unique_ptr<StoreRecorder> recorder;
  std::unique_ptr<CConnection> conn;
  bool quit = false;
};

// The calls the main dialog makes, a command each, answered with "<command> <result>": call <address>
// <kind>, attach, answer <accept> <as video>, hangup, requestvideo, answervideo <accept>, endvideo,
// volume <v>, mute <v>, digit <d>, state, prop <value name>, quit; and channels [<tx> <rx> <comm>]:
// what the stored video handles (or the values given) resolve to. False for any other command.
bool RunConnectionCommand(ConnectionChild& child, const std::string& command, std::istringstream& arguments);

// Runs each line of standard input on this thread through `run` until "quit" (or the input's end).
void ServeCommands(ConnectionChild& child, const std::function<void(const std::string&)>& run);

}  // namespace conntest
