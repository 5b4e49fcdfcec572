// A directory server for tests: slapd with our schema and the dynamic-entry overlay, its
// configuration and database in a folder of the test's root, listening on a free port of 127.0.0.1
// in the foreground. Tests stop it (SIGTERM), kill it (SIGKILL) and make it slow (SIGSTOP, SIGCONT),
// and read and write entries with libldap. Never touches a system slapd or its port.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qztest {

using LdapEntry = std::map<std::string, std::vector<std::string>>;

class SlapdServer {
 public:
  // `name` names its folder in the root ($QZ_ROOT) (made anew, with an empty directory); `purgeSeconds` is the
  // overlay's purge interval.
  explicit SlapdServer(const std::string& name, int purgeSeconds = 1);
  ~SlapdServer();
  SlapdServer(const SlapdServer&) = delete;
  SlapdServer& operator=(const SlapdServer&) = delete;

  // Starts it (again, with the same database and port) and waits until a search of the suffix
  // answers; false when it does not within 10 s.
  bool Start();
  void Stop();    // SIGTERM, and waits for it
  void Kill();    // SIGKILL, and waits for it
  void Pause();   // SIGSTOP, and waits until it has stopped
  void Resume();  // SIGCONT
  bool Running() const { return pid_ > 0; }

  int Port() const { return port_; }
  // "127.0.0.1:<port>"
  std::string Address() const;

  // The entries under "ou=users,o=qzdir" matching the filter (with their operational entryTtl).
  std::vector<LdapEntry> Search(const std::string& filter) const;
  // Adds an entry under "ou=users,o=qzdir" with the given values; the LDAP result code.
  int Add(const std::string& rdn, const LdapEntry& values) const;
  // Deletes the entry under "ou=users,o=qzdir"; true when it is gone.
  bool Delete(const std::string& rdn) const;

 private:
  std::string folder_;
  std::string config_;
  int port_ = 0;
  int reserve_ = -1;  // holds the port (see ReservePort)
  int pid_ = 0;
  bool paused_ = false;
};

// The schema file the component and the servers share.
std::string QzdirSchemaPath();

}  // namespace qztest
