/*
 * Runs a private slapd as a child process and talks to it over LDAP on a loopback port.
 * Constructing a SlapdServer reserves the port, rebuilds the folder, fills in the configuration
 * template and loads the base entries offline; Start then launches the daemon on that port, and
 * Stop or Kill ends and reaps it. A pid_ above zero means there is a child to signal and reap.
 * Search, Add and Delete each open their own connection and close it before returning, so none
 * outlives a restart.
 */
#include "slapd_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ldap.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <thread>


namespace qztest {
namespace {

constexpr char kSlapd[] = "/usr/sbin/slapd";
constexpr char kSlapadd[] = "/usr/sbin/slapadd";

// A free port of 127.0.0.1, held by a socket bound to it (not listening) for as long as the server
// owns the port, so that no other program's bind, and no outgoing connection's own port, takes it
// while the server is stopped: a server started again must find its port. Both that socket and
// slapd's listener allow the address's reuse, so slapd can bind beside it.
int ReservePort(int& port) {
  port = 0;
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  const int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // sin_port is still 0 here, which asks the kernel for any free port; getsockname then reads back
  // the one it chose.
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  return s;
}

int Spawn(const std::vector<std::string>& args, const std::string& log) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which would otherwise run or be written twice.
    _exit(127);
  }
  return pid;
}

// ldap_initialize only prepares the handle and the first operation connects, so a non-null result
// does not show that the server is up. The caller releases it with ldap_unbind_ext_s.
LDAP* Open(int port) {
  LDAP* ld = nullptr;
  const std::string uri = "ldap://127.0.0.1:" + std::to_string(port);
  if (ldap_initialize(&ld, uri.c_str()) != LDAP_SUCCESS) return nullptr;
  int version = LDAP_VERSION3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  timeval t{2, 0};
  // Bounds the connecting, and the next option the wait for an answer; without them a paused
  // server could block a caller for good.
  ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &t);
  ldap_set_option(ld, LDAP_OPT_TIMEOUT, &t);
  return ld;
}

}  // namespace

std::string QzdirSchemaPath() { return QZDIR_SCHEMA; }

// Members are initialised in the order they are declared: folder_ before config_, which is built
// from it, and port_ before reserve_, so the port ReservePort writes is not reset to 0 afterwards.
SlapdServer::SlapdServer(const std::string& name, int purgeSeconds)
    : folder_(std::string(std::getenv("QZ_ROOT") ? std::getenv("QZ_ROOT") : "/tmp") + "/" + name), config_(folder_ + "/slapd.conf"), reserve_(ReservePort(port_)) {
  // A fresh database each time: nothing of an earlier server under the same name is left.
  std::filesystem::remove_all(folder_);
  std::filesystem::create_directories(folder_ + "/db");
  std::ifstream in(QZDIR_SLAPD_CONF);
  std::string conf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::pair<std::string, std::string> fills[] = {
      {"@FOLDER@", folder_}, {"@SCHEMA@", QzdirSchemaPath()}, {"@PURGE@", std::to_string(purgeSeconds)}};
  for (const auto& [mark, value] : fills) {
    // Each search starts again from the beginning, so a value must not contain its own mark or the
    // loop would not end.
    for (size_t at; (at = conf.find(mark)) != std::string::npos;) conf.replace(at, mark.size(), value);
  }
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // slapadd reads it.
  std::ofstream(config_) << conf;
  const int pid = Spawn({kSlapadd, "-q", "-f", config_, "-l", QZDIR_SLAPD_BASE}, folder_ + "/slapadd.log");
  int status = 0;
  // slapadd writes the database files directly, so it must have ended before Start runs slapd on
  // them.
  waitpid(pid, &status, 0);
}

SlapdServer::~SlapdServer() {
  if (paused_) Resume();
  Stop();
  if (reserve_ >= 0) close(reserve_);
}

std::string SlapdServer::Address() const { return "127.0.0.1:" + std::to_string(port_); }

bool SlapdServer::Start() {
  if (pid_ > 0) return true;
  // With -d slapd stays in the foreground, so pid_ is the server itself and not a parent that has
  // already exited.
  pid_ = Spawn({kSlapd, "-f", config_, "-h", "ldap://127.0.0.1:" + std::to_string(port_) + "/", "-d", "0"},
               folder_ + "/slapd.log");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (LDAP* ld = Open(port_)) {
      LDAPMessage* answer = nullptr;
      timeval t{1, 0};
      const int rc = ldap_search_ext_s(ld, "o=qzdir", LDAP_SCOPE_BASE, "(objectClass=*)", nullptr, 0, nullptr,
                                       nullptr, &t, 1, &answer);
      if (answer) ldap_msgfree(answer);
      ldap_unbind_ext_s(ld, nullptr, nullptr);
      // The answer must be our own server's: one that could not take the port has ended.
      int status = 0;
      // waitpid gives 0 while our child still runs. Otherwise it has just been reaped here, so
      // pid_ is cleared and the result is false, even though something answered on the port.
      if (rc == LDAP_SUCCESS) return waitpid(pid_, &status, WNOHANG) == 0 || (pid_ = 0, false);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // pid_ is kept, so Stop, Kill or the destructor still ends a child that did not answer in time.
  return false;
}

void SlapdServer::Stop() {
  if (pid_ <= 0) return;
  // A stopped process does not act on SIGTERM until it is continued, so the waitpid below would
  // block.
  if (paused_) Resume();
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = 0;
}

// SIGKILL ends even a stopped process, so no Resume is needed; paused_ is cleared by hand for the
// next Start.
void SlapdServer::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = 0;
  paused_ = false;
}

void SlapdServer::Pause() {
  if (pid_ <= 0 || kill(pid_, SIGSTOP) != 0) return;
  paused_ = true;
  // The signal stops it a moment later: wait until it has, so no request slips through.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string pid, name, state;
    // The line begins like "412 (slapd) T": the third word is the state, T when stopped by a
    // signal.
    if (stat >> pid >> name >> state && (state == "T" || state == "t")) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void SlapdServer::Resume() {
  if (pid_ > 0 && kill(pid_, SIGCONT) == 0) paused_ = false;
}

// An empty result can mean no match or a failed search.
std::vector<LdapEntry> SlapdServer::Search(const std::string& filter) const {
  std::vector<LdapEntry> out;
  LDAP* ld = Open(port_);
  if (!ld) return out;
  LDAPMessage* answer = nullptr;
  char all[] = "*";
  char ttl[] = "entryTtl";
  // "*" covers the user attributes only; an operational one such as entryTtl has to be asked for
  // by name.
  char* attrs[] = {all, ttl, nullptr};
  timeval t{2, 0};
  if (ldap_search_ext_s(ld, "ou=users,o=qzdir", LDAP_SCOPE_ONELEVEL, filter.c_str(), attrs, 0, nullptr, nullptr, &t,
                        0, &answer) == LDAP_SUCCESS) {
    for (LDAPMessage* e = ldap_first_entry(ld, answer); e; e = ldap_next_entry(ld, e)) {
      LdapEntry entry;
      BerElement* ber = nullptr;
      for (char* a = ldap_first_attribute(ld, e, &ber); a; a = ldap_next_attribute(ld, e, ber)) {
        berval** v = ldap_get_values_len(ld, e, a);
        for (int i = 0; v && v[i]; ++i) entry[a].emplace_back(v[i]->bv_val, v[i]->bv_len);
        ldap_value_free_len(v);
        ldap_memfree(a);
      }
      // The 0 frees the BerElement alone, as its buffer belongs to the message.
      ber_free(ber, 0);
      out.push_back(entry);
    }
  }
  if (answer) ldap_msgfree(answer);
  ldap_unbind_ext_s(ld, nullptr, nullptr);
  return out;
}

int SlapdServer::Add(const std::string& rdn, const LdapEntry& values) const {
  LDAP* ld = Open(port_);
  if (!ld) return LDAP_SERVER_DOWN;
  std::vector<std::vector<berval>> vals;
  std::vector<std::vector<berval*>> ptrs;
  std::vector<LDAPMod> mods;
  vals.reserve(values.size());
  ptrs.reserve(values.size());
  for (const auto& [name, list] : values) {
    vals.emplace_back();
    for (const auto& v : list) vals.back().push_back(berval{v.size(), const_cast<char*>(v.data())});
    ptrs.emplace_back();
    // Pointers are taken only once the value list is complete, since a growing vector would move
    // the bervals. Two values give three pointers, the last null.
    for (auto& b : vals.back()) ptrs.back().push_back(&b);
    ptrs.back().push_back(nullptr);
    LDAPMod m{};
    m.mod_op = LDAP_MOD_ADD | LDAP_MOD_BVALUES;
    m.mod_type = const_cast<char*>(name.c_str());
    m.mod_bvalues = ptrs.back().data();
    mods.push_back(m);
  }
  std::vector<LDAPMod*> list;
  for (auto& m : mods) list.push_back(&m);
  list.push_back(nullptr);
  const std::string dn = rdn + ",ou=users,o=qzdir";
  const int rc = ldap_add_ext_s(ld, dn.c_str(), list.data(), nullptr, nullptr);
  ldap_unbind_ext_s(ld, nullptr, nullptr);
  return rc;
}

bool SlapdServer::Delete(const std::string& rdn) const {
  LDAP* ld = Open(port_);
  if (!ld) return false;
  const int rc = ldap_delete_ext_s(ld, (rdn + ",ou=users,o=qzdir").c_str(), nullptr, nullptr);
  ldap_unbind_ext_s(ld, nullptr, nullptr);
  // An entry that is already gone, perhaps expired, counts as deleted.
  return rc == LDAP_SUCCESS || rc == LDAP_NO_SUCH_OBJECT;
}

}  // namespace qztest
