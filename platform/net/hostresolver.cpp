// The host's own resolver. This file alone of the Winsock stand-in meets the host's socket headers.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "base/codepage.h"
#include "net/resolver.h"
#include "net/rootaddress.h"

namespace qz::net {
namespace {

// The Winsock codes, repeated here since winsock.h cannot meet the host's headers.
constexpr int kHostNotFound = 11001;
constexpr int kTryAgain = 11002;
constexpr int kNoRecovery = 11003;
constexpr int kNoData = 11004;

// Names longer than DNS allows are refused before they reach the host's resolver.
constexpr size_t kMaxName = 255;

// Has no data members: calls work on their arguments and locals, so concurrent lookups share
// nothing in this object.
class HostResolverImpl : public Resolver {
 public:
  bool HostName(std::string& name) override {
    char buffer[HOST_NAME_MAX + 1] = {};
    // One byte less is offered than the zeroed buffer holds, so the name stays terminated even if
    // it is cut.
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return false;
    name = Utf8ToCp1252(buffer);
    return !name.empty();
  }

  int Resolve(const std::string& name, std::string& canonical, std::vector<uint32_t>& addresses) override {
    addresses.clear();
    canonical = name;
    if (name.empty() || name.size() > kMaxName) return kHostNotFound;
    std::string own;
    // A host name that cannot be read is no error here; the lookup goes on as for any other name.
    if (HostName(own) && CompareNoCase1252(own, name) == 0) {
      // A root with an address of its own is a machine of its own: that address is its one address.
      uint32_t root = 0;
      if (RootAddress(root)) {
        addresses.push_back(root);
        return 0;
      }
      InterfaceAddresses(addresses);
      // With no usable interface the machine's own name falls through to the delay, the table and
      // getaddrinfo.
      if (!addresses.empty()) return 0;
    }
    // Comes before the table, so names answered from there wait as well.
    WaitRootLookupDelay();
    // True means the table holds the name. An empty list then is a final "not found", and the host
    // is not asked.
    if (RootHostAddresses(name, addresses)) return addresses.empty() ? kHostNotFound : 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(Cp1252ToUtf8(name).c_str(), nullptr, &hints, &list);
    if (rc != 0) {
      switch (rc) {
        case EAI_AGAIN:
          return kTryAgain;
        case EAI_FAIL:
          return kNoRecovery;
        case EAI_NODATA:
          return kNoData;
        default:
          return kHostNotFound;
      }
    }
    for (addrinfo* a = list; a; a = a->ai_next) {
      // getaddrinfo puts the canonical name in the first entry only.
      if (a->ai_canonname && a == list) canonical = Utf8ToCp1252(a->ai_canonname);
      if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in)) continue;
      // Already in network byte order, as Resolver promises, so it is not swapped.
      uint32_t address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
      bool seen = false;
      // Duplicates are dropped while the order of first appearance is kept.
      for (uint32_t known : addresses) seen = seen || known == address;
      if (!seen) addresses.push_back(address);
    }
    freeaddrinfo(list);
    return addresses.empty() ? kNoData : 0;
  }

 private:
  // Read only: the machine's interfaces are never changed.
  static void InterfaceAddresses(std::vector<uint32_t>& addresses) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return;
    std::vector<uint32_t> loopback;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
      // An interface without an address has a null ifa_addr, so that test must come first.
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
      uint32_t address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
      ((i->ifa_flags & IFF_LOOPBACK) ? loopback : addresses).push_back(address);
    }
    freeifaddrs(list);
    // Resolve passes an empty list, so empty here means that only loopback, or nothing, was up.
    if (addresses.empty()) addresses = loopback;
  }
};

std::mutex& ResolverMutex() {
  // Built on first use, so it is ready even for calls made during static initialization.
  static std::mutex m;
  return m;
}

// Call only with ResolverMutex held; null stands for the host's resolver.
std::shared_ptr<Resolver>& Current() {
  static std::shared_ptr<Resolver> current;
  return current;
}

}  // namespace

std::shared_ptr<Resolver> HostResolver() {
  static const std::shared_ptr<Resolver> host = std::make_shared<HostResolverImpl>();
  return host;
}

void SetResolver(std::shared_ptr<Resolver> resolver) {
  std::lock_guard<std::mutex> lock(ResolverMutex());
  // Dropping the last reference destroys the old resolver under the lock, so its destructor must
  // not call SetResolver or CurrentResolver.
  Current() = std::move(resolver);
}

std::shared_ptr<Resolver> CurrentResolver() {
  std::lock_guard<std::mutex> lock(ResolverMutex());
  // The copy is made before the lock is released, so the caller's reference keeps the resolver
  // alive if SetResolver replaces it meanwhile.
  return Current() ? Current() : HostResolver();
}

}  // namespace qz::net
