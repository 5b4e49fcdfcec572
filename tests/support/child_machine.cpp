/*
 * Starts a role of this same executable as a child and matches what a test waits for against the
 * lines the child prints. Lines go into one list and stay there; two cursors walk it, one for
 * events and one for answers, so waiting for one kind does not use up the other. Nothing reads in
 * the background: the list grows only while an Expect waits. Signal notes stops and kills, which
 * the destructor needs to resume the child and judge its exit status.
 */
#include "child_machine.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include "test_check.h"
#include "test_env.h"

namespace qztest {
namespace {

// Failure limits only: under the sanitizers on a loaded machine a step may take seconds, and a child's
// exit runs its leak check. Both scaled by the wait factor.
constexpr auto kLineLimit = std::chrono::seconds(30);
constexpr auto kExitLimit = std::chrono::seconds(30);

std::string AllLines(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += "  " + l + "\n";
  return all;
}

}  // namespace

// The lambda reads options_, which must therefore stay declared before child_: members are
// initialised in declaration order.
ChildMachine::ChildMachine(std::string label, Options options)
    : label_(std::move(label)),
      options_(std::move(options)),
      child_(
          SelfPath(),
          [this] {
            std::vector<std::string> args = {"--qztest-role=" + options_.role};
            args.insert(args.end(), options_.args.begin(), options_.args.end());
            return args;
          }(),
          Root() + "/" + options_.rootName) {
  if (!child_.started()) ADD_FAILURE() << label_ << ": not started";
}

ChildMachine::~ChildMachine() {
  if (!child_.started()) return;
  // Only a child the test stopped is let go on: a SIGCONT discards a pending stop, and a child in its
  // exit's leak check is being stopped by its own tracer, which would then wait for it for ever.
  if (stopped_) child_.Signal(SIGCONT);
  Send("quit");
  const int status = child_.Finish(static_cast<int>(Scaled(kExitLimit).count()));
  if (status == -1) {
    ADD_FAILURE() << label_ << ": did not leave when told to; its threads then:\n" << child_.StallReport();
  } else if (!killed_ && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    ADD_FAILURE() << label_ << ": ended with status " << status;
  }
}

void ChildMachine::Send(const std::string& command) { child_.Send(command); }

std::string ChildMachine::Expect(const std::string& prefix) {
  return Expect(prefix, [&prefix](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

std::string ChildMachine::Expect(const std::string& prefix, const std::function<bool(const std::string&)>& matches) {
  // The prefix itself is classified, so it must look like an event to be searched for among the
  // events.
  const bool event = IsEvent(prefix);
  size_t& cursor = event ? eventCursor_ : answerCursor_;
  const auto until = std::chrono::steady_clock::now() + Scaled(kLineLimit);
  while (true) {
    for (; cursor < lines_.size(); ++cursor) {
      const std::string& line = lines_[cursor];
      // Moves past the match. Lines skipped on the way are not offered again: after answers a, b,
      // c, expecting c leaves b behind.
      if (IsEvent(line) == event && matches(line)) return lines_[cursor++];
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    std::string line;
    if (left.count() <= 0 || !child_.ReadLine(line, static_cast<int>(left.count()))) {
      ADD_FAILURE() << label_ << ": no line \"" << prefix << "\"; lines so far:\n" << AllLines(lines_);
      return "";
    }
    lines_.push_back(line);
  }
}

std::string ChildMachine::Do(const std::string& command) {
  Send(command);
  const std::string word = Nth(command, 0);
  // "flow 100" is answered by "flow 0" or a bare "flow", not by "flower 1".
  return Expect(word + " ", [&word](const std::string& line) {
    return line.rfind(word, 0) == 0 && (line.size() == word.size() || line[word.size()] == ' ');
  });
}

std::string ChildMachine::Until(const std::string& command, const std::function<bool(const std::string&)>& done) {
  std::string line;
  const auto until = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(5));
  do {
    line = Do(command);
    // An empty line means Expect has already failed the test, so asking again is pointless.
    // Running out of time adds no failure; the caller has to check the returned line.
    if (done(line) || line.empty()) break;
    usleep(25000);
  } while (std::chrono::steady_clock::now() < until);
  return line;
}

int ChildMachine::Count(const std::string& prefix) const {
  int n = 0;
  for (const auto& l : lines_) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

void ChildMachine::Signal(int signal) {
  if (signal == SIGKILL) killed_ = true;
  if (signal == SIGSTOP || signal == SIGTSTP) stopped_ = true;
  if (signal == SIGCONT) stopped_ = false;
  child_.Signal(signal);
}

std::string Word(const std::string& line, const std::string& key) {
  std::istringstream in(line);
  for (std::string w; in >> w;) {
    // The key must open the word: in "measure samples=480 peak=7", "peak" gives "7" and "eak"
    // gives nothing. Values end at the first space.
    if (w.rfind(key + "=", 0) == 0) return w.substr(key.size() + 1);
  }
  return "";
}

std::string Nth(const std::string& line, size_t n) {
  std::istringstream in(line);
  std::string w;
  for (size_t i = 0; i <= n; ++i) {
    if (!(in >> w)) return "";
  }
  return w;
}

}  // namespace qztest
