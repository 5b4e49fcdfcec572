// A second "machine" for two-process tests: a child role of the test program run under a root of its
// own (so its own registry, session and sound card) and driven over a pipe, a command a line. The child
// writes a line per answer and per event on its standard output (PrintLine); the test reads them back in
// order, waiting within a generous real-time limit that only ever fails a test, never times it.
#pragma once

#include <functional>
#include <string>
#include <memory>
#include <vector>

#include "child_side.h"

namespace qztest {

class ChildMachine {
 public:
  struct Options {
    std::string role;               // the QZTEST_CHILD_ROLE it runs
    std::string rootName;           // its root: this folder below the test's own root
    std::vector<std::string> args;  // the role's arguments
    // Lines for which this answers true (events) are read in their own order, apart from the answers
    // to commands: an event may come before the answer of the command that caused it. Null: one stream.
    std::function<bool(const std::string&)> isEvent;
  };

  ChildMachine(std::string label, Options options);
  // Lets a child the test stopped go on, tells it "quit" and waits for it. A child that does not leave in time is
  // killed, and one that ends with a failure status (a sanitizer's report, say) fails the test, unless
  // the test killed it.
  virtual ~ChildMachine();
  ChildMachine(const ChildMachine&) = delete;
  ChildMachine& operator=(const ChildMachine&) = delete;

  void Send(const std::string& command);
  // The next line that begins with `prefix`, from where the last Expect of its stream stopped; "" and a
  // test failure when none comes in time.
  std::string Expect(const std::string& prefix);
  // Sends `command` and expects its answer: a line that is the command's first word, or begins with it
  // and a space.
  std::string Do(const std::string& command);
  // Asks `command` again (a short pause between) until `done` holds for the answer; the last answer.
  // A bounded wait for something the child does on its own time, not a timing check.
  std::string Until(const std::string& command, const std::function<bool(const std::string&)>& done);

  bool Saw(const std::string& prefix) const { return Count(prefix) > 0; }
  int Count(const std::string& prefix) const;
  // Every line read so far.
  const std::vector<std::string>& Lines() const { return lines_; }
  void Signal(int signal);
  int pid() const { return child_.pid(); }
  const std::string& label() const { return label_; }

 private:
  std::string Expect(const std::string& prefix, const std::function<bool(const std::string&)>& matches);
  bool IsEvent(const std::string& line) const { return options_.isEvent && options_.isEvent(line); }

  std::string label_;
  Options options_;
  ChildProcess child_;
  bool killed_ = false;
  bool stopped_ = false;  // the test sent it SIGSTOP and no SIGCONT since
  std::vector<std::string> lines_;
  size_t eventCursor_ = 0, answerCursor_ = 0;
};

// A value from a line's "key=value" words ("" when absent).
std::string Word(const std::string& line, const std::string& key);
// The line's n-th word (from 0), "" when it has fewer.
std::string Nth(const std::string& line, size_t n);

}  // namespace qztest
