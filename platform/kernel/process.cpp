/*
 * Starts Linux programs for CreateProcessA and tracks them behind Win32 handles. A program name is
 * resolved to a host file, posix_spawn runs it, and a detached thread in Reap waits for the end
 * and passes the exit code to the process object and its main thread object. That state is shared
 * under KernelLock, which the exit code, termination and priority calls take as well. The calling
 * process has an object of its own, reached through the pseudo-handle -1. Priority classes are
 * only stored and reported.
 */
#include "kernel/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "kernel/cmdline.h"
#include "kernel/drivemap.h"
#include "kernel/waitable.h"

extern char** environ;

namespace qz::kernel {
namespace {

constexpr size_t kMaxCommandLine = 32767;
// Counts the strings of an environment block together with their zeros.
constexpr size_t kMaxEnvironment = 1 << 20;

class ProcessObject : public Waitable {
 public:
  ObjectKind Kind() const override { return ObjectKind::Process; }
  bool Ready(ThreadObject&) override { return ended; }
  // Takes nothing away: an ended process stays signalled, so any number of waits on it succeed.
  bool TryTake(ThreadObject& t, bool&) override { return Ready(t); }
  bool External() const override { return true; }

  pid_t pid = 0;
  // This and the fields below are read and written under the kernel lock once the object is
  // shared; pid is set before that and then stays.
  bool ended = false;
  DWORD exitCode = STILL_ACTIVE;
  // Set when TerminateProcess kills the child. SIGKILL carries no exit code, so the requested one
  // waits in terminateCode until ExitCodeOf reads the status.
  bool terminated = false;
  DWORD terminateCode = 0;
  DWORD priorityClass = NORMAL_PRIORITY_CLASS;
  // Under the kernel lock, from the reaper.
  void Ended(DWORD code) {
    exitCode = code;
    ended = true;
    // Comes last, when Ready already answers true and the exit code is in place.
    Signalled();
  }
};

std::shared_ptr<ProcessObject>& Self() {
  // Made on first use and never destroyed, so it stays usable while static destructors run.
  static auto* self = new std::shared_ptr<ProcessObject>([] {
    auto p = std::make_shared<ProcessObject>();
    p->pid = getpid();
    return p;
  }());
  return *self;
}

std::shared_ptr<ProcessObject> ProcessOf(HANDLE handle) {
  // The pseudo-handle has no entry in the handle table, so it must be recognised before the
  // lookup.
  if (reinterpret_cast<intptr_t>(handle) == -1) return Self();
  auto p = HandleTable::Instance().LookupAs<ProcessObject>(TokenOf(handle), ObjectKind::Process);
  if (!p) SetLastError(ERROR_INVALID_HANDLE);
  return p;
}

// Changes error only for a regular file that lacks execute permission. A search that meets such a
// file and then finds nothing else therefore reports access denied instead of file not found.
bool IsRunnable(const std::string& path, DWORD& error) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (access(path.c_str(), X_OK) != 0) {
    error = ERROR_ACCESS_DENIED;
    return false;
  }
  return true;
}

// The host program a Windows program name stands for; empty when there is none.
std::string FindProgram(const std::string& name, DWORD& error) {
  std::vector<std::string> names = {name};
  // A dot counts only after the last separator: in "C:\my.dir\tool" the last hit is the backslash,
  // so ".exe" is tried too.
  const size_t dot = name.find_last_of(".\\/");
  const bool hasExtension = dot != std::string::npos && name[dot] == '.';
  if (!hasExtension) names.push_back(name + ".exe");
  // Lets "setup.exe" also find a Linux program called "setup". The length test keeps a bare ".exe"
  // from giving an empty name.
  if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0) {
    names.push_back(name.substr(0, name.size() - 4));
  }
  std::vector<std::string> folders;
  if (name.find_first_of("\\/:") != std::string::npos) {
    // A name with a path in it is not searched for; the empty folder tells the loop below to
    // translate the name with ToHostPath.
    folders.push_back("");
  } else {
    char self[PATH_MAX];
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len > 0) {
      // readlink writes no terminating zero, so the string is built from the returned length.
      std::string exe(self, static_cast<size_t>(len));
      folders.push_back(exe.substr(0, exe.rfind('/') + 1));
    }
    const std::string current = ToHostPath(CurrentDirectory());
    if (!current.empty()) folders.push_back(current + "/");
    if (const char* path = std::getenv("PATH")) {
      std::string p = path;
      // Empty pieces, as in "/bin::/usr/bin", are skipped. The loop ends because start passes the
      // text's length after the last piece.
      for (size_t start = 0; start <= p.size();) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        if (end > start) folders.push_back(p.substr(start, end - start) + "/");
        start = end + 1;
      }
    }
  }
  // Folders form the outer loop, so any spelling in an earlier folder wins over the exact name in
  // a later one.
  for (const auto& folder : folders) {
    for (const auto& candidate : names) {
      std::string host = folder.empty() ? ToHostPath(candidate) : folder + candidate;
      if (!host.empty() && IsRunnable(host, error)) return host;
    }
  }
  return {};
}

// The program of a command line without an application name: a quoted first token, else the
// shortest blank-ended prefix that names a program (so an unquoted "C:\Program Files\x" still works).
std::string ProgramOfCommandLine(const std::string& line, DWORD& error) {
  if (!line.empty() && line[0] == '"') {
    size_t close = line.find('"', 1);
    // Without a closing quote, the rest of the line is the name.
    return FindProgram(line.substr(1, close == std::string::npos ? std::string::npos : close - 1), error);
  }
  size_t pos = 0;
  while (true) {
    size_t blank = line.find_first_of(" \t", pos);
    // For "C:\My Tools\run.exe /q" the candidates are "C:\My" and then "C:\My Tools\run.exe"; the
    // first one that names a program ends the search.
    std::string candidate = line.substr(0, blank);
    if (!candidate.empty()) {
      std::string found = FindProgram(candidate, error);
      if (!found.empty() || blank == std::string::npos) return found;
    }
    if (blank == std::string::npos) return {};
    pos = blank + 1;
  }
}

DWORD ExitCodeOf(int status, const ProcessObject& p) {
  if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    // Needs both the request and the signal: a child that exited by itself just before the kill
    // keeps its real exit code.
    if (p.terminated && WTERMSIG(status) == SIGKILL) return p.terminateCode;
    // Any other signal gives 128 plus its number, as shells do: SIGSEGV (11) becomes 139.
    return 128u + static_cast<DWORD>(WTERMSIG(status));
  }
  return 1;
}

// Holds its own references, so both objects outlive handles that the caller closes early.
void Reap(std::shared_ptr<ProcessObject> process, std::shared_ptr<ThreadObject> mainThread) {
  // Wait without collecting, so the pid stays the child's until the object says it ended; then
  // TerminateProcess (which checks that under the same lock) can never signal a reused pid.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(process->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  // Taken only after the child has ended, so the long wait does not hold up other users of the
  // lock; the waitpid below then has a status ready to collect.
  std::lock_guard lock(KernelLock());
  int status = 0;
  while (waitpid(process->pid, &status, 0) < 0 && errno == EINTR) {
  }
  const DWORD code = ExitCodeOf(status, *process);
  process->Ended(code);
  mainThread->End(code);
}

bool ValidClass(DWORD c) {
  // Accepts exactly one class; a combination of two bits equals none of these and is refused.
  return c == NORMAL_PRIORITY_CLASS || c == IDLE_PRIORITY_CLASS || c == HIGH_PRIORITY_CLASS ||
         c == REALTIME_PRIORITY_CLASS || c == BELOW_NORMAL_PRIORITY_CLASS || c == ABOVE_NORMAL_PRIORITY_CLASS;
}

}  // namespace

std::shared_ptr<Waitable> SelfProcessObject() { return Self(); }

// Also true for a real handle whose object carries this process's pid. Unlike ProcessOf it leaves
// the last error alone when the handle is unknown.
bool IsSelfProcess(HANDLE handle) {
  if (reinterpret_cast<intptr_t>(handle) == -1) return true;
  auto p = HandleTable::Instance().LookupAs<ProcessObject>(TokenOf(handle), ObjectKind::Process);
  return p && p->pid == getpid();
}

}  // namespace qz::kernel

using namespace qz::kernel;

// Checks the arguments, finds the program and prepares folder, environment and arguments before it
// spawns, so a failure in those steps leaves no child behind. Afterwards it creates the two
// objects, starts the reaper and hands out the handles.
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION info) {
  if ((!applicationName && !commandLine) || !info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // These requests are refused openly, because a child started without them would not behave as
  // the caller asked.
  if ((creationFlags & (CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT)) ||
      (startupInfo && (startupInfo->dwFlags & STARTF_USESTDHANDLES))) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const DWORD priorityClass =
      creationFlags & (NORMAL_PRIORITY_CLASS | IDLE_PRIORITY_CLASS | HIGH_PRIORITY_CLASS | REALTIME_PRIORITY_CLASS |
                       BELOW_NORMAL_PRIORITY_CLASS | ABOVE_NORMAL_PRIORITY_CLASS);
  std::string line;
  if (commandLine) {
    // Reads at most one character past the limit, enough to tell that the text is too long.
    const size_t len = strnlen(commandLine, kMaxCommandLine + 1);
    if (len > kMaxCommandLine) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return FALSE;
    }
    line.assign(commandLine, len);
  } else {
    line = applicationName;
  }
  // The answer when nothing is found, unless FindProgram replaces it with access denied.
  DWORD error = ERROR_FILE_NOT_FOUND;
  const std::string program = applicationName ? FindProgram(applicationName, error) : ProgramOfCommandLine(line, error);
  if (program.empty()) {
    SetLastError(error);
    return FALSE;
  }
  // The child starts in the given folder, else in this process's current directory (which the
  // platform keeps apart from the Linux working folder).
  std::string folder = qz::ToHostPath(currentDirectory ? std::string(currentDirectory) : qz::CurrentDirectory());
  // Only a folder named by the caller must exist.
  if (currentDirectory) {
    struct stat st {};
    if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
  }
  std::vector<std::string> envStore;
  if (environment) {
    const char* p = static_cast<const char*>(environment);
    size_t total = 0;
    // The block is a run of zero-terminated strings closed by an empty one: "A=1" and "B=2" make
    // two entries and a total of 8.
    while (*p) {
      // Looks no further than the room left. If no zero turns up there, total exceeds the limit
      // and the block is refused.
      const size_t len = strnlen(p, kMaxEnvironment - total);
      total += len + 1;
      if (total >= kMaxEnvironment) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      envStore.emplace_back(p, len);
      p += len + 1;
    }
  }
  std::vector<std::string> args = qz::SplitCommandLine(line);
  std::vector<char*> argv;
  // argv and envp point into the strings of args and envStore, so neither vector may change until
  // posix_spawn has returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // An empty folder means the current directory has no host path; the child then inherits the
  // Linux working folder.
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // Whatever a library may have opened without close-on-exec, the child sees only 0 to 2.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals survive exec, so the child would otherwise inherit this process's
  // choices. It starts with nothing blocked and default handling.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  // Without a block from the caller the child gets this process's environment. Failure comes back
  // as the return value, not through errno.
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environment ? envp.data() : environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    SetLastError(rc == ENOENT    ? ERROR_FILE_NOT_FOUND
                 : rc == EACCES  ? ERROR_ACCESS_DENIED
                 : rc == ENOEXEC ? ERROR_BAD_EXE_FORMAT
                 : rc == ENOTDIR ? ERROR_DIRECTORY
                                 : ERROR_GEN_FAILURE);
    return FALSE;
  }
  auto process = std::make_shared<ProcessObject>();
  process->pid = pid;
  process->priorityClass = priorityClass ? priorityClass : NORMAL_PRIORITY_CLASS;
  auto mainThread = std::make_shared<ThreadObject>();
  // On Linux the main thread's id equals the process id, so pid serves for both.
  mainThread->tid = static_cast<DWORD>(pid);
  mainThread->external = true;
  auto& table = qz::HandleTable::Instance();
  const uint32_t processToken = table.Insert(process);
  const uint32_t threadToken = table.Insert(mainThread);
  // Started before the tokens are checked, so the child is collected even when no handle could be
  // given out.
  std::thread(Reap, process, mainThread).detach();
  if (!processToken || !threadToken) {
    if (processToken) table.Remove(processToken);
    if (threadToken) table.Remove(threadToken);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;  // the child runs on unobserved; its reaper still collects it
  }
  info->hProcess = qz::HandleOf(processToken);
  info->hThread = qz::HandleOf(threadToken);
  info->dwProcessId = static_cast<DWORD>(pid);
  info->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE handle, LPDWORD exitCode) {
  auto p = ProcessOf(handle);
  if (!p) return FALSE;
  if (!exitCode) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  std::lock_guard lock(KernelLock());
  *exitCode = p->ended ? p->exitCode : STILL_ACTIVE;
  return TRUE;
}

BOOL TerminateProcess(HANDLE handle, UINT exitCode) {
  auto p = ProcessOf(handle);
  if (!p) return FALSE;
  // Ends at once, without exit handlers or static destructors, which ExitProcess does run.
  if (p->pid == getpid()) _exit(static_cast<int>(exitCode & 0xFF));
  std::lock_guard lock(KernelLock());
  // Once ended is set, the child has been collected and its pid may belong to another process, so
  // it must not be signalled.
  if (p->ended) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The reaper collects the child only under this lock, after marking it ended.
  p->terminated = true;
  // Reap cannot read this before the lock is released. The process still counts as running until
  // Reap records its end.
  p->terminateCode = exitCode;
  kill(p->pid, SIGKILL);
  return TRUE;
}

DWORD GetPriorityClass(HANDLE handle) {
  auto p = ProcessOf(handle);
  if (!p) return 0;
  std::lock_guard lock(KernelLock());
  return p->priorityClass;
}

BOOL SetPriorityClass(HANDLE handle, DWORD priorityClass) {
  auto p = ProcessOf(handle);
  if (!p) return FALSE;
  if (!ValidClass(priorityClass)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(KernelLock());
  p->priorityClass = priorityClass;
  return TRUE;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

// The value that ProcessOf and IsSelfProcess recognise without a table entry.
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

// Linux passes on only the low eight bits of an exit code, so 259 ends as 3.
void ExitProcess(UINT exitCode) { std::exit(static_cast<int>(exitCode & 0xFF)); }
