#include "control/net_start.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

#ifndef KORBALIN_VERSION
#define KORBALIN_VERSION "0"
#endif

namespace korbalin {
namespace {

// The first IPv4 address of an interface that is up and not the loopback:
// the one a player most likely tells the others. Empty when there is none.
std::string reachableAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string found;
  for (const ifaddrs* entry = list; entry && found.empty(); entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    sockaddr_in address{};
    std::memcpy(&address, entry->ifa_addr, sizeof address);
    if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text)) found = text;
  }
  freeifaddrs(list);
  return found;
}

}  // namespace

bool NetStart::open(const CommandLine& commandLine, std::string& error) {
  host_ = commandLine.host;
  code_ = commandLine.code;
  listen_ = commandLine.listen;
  const char* code = code_.empty() ? nullptr : code_.c_str();
  if (host_) {
    const char* listen = listen_.empty() ? nullptr : listen_.c_str();
    return link_->openHost(commandLine.port, KORBALIN_VERSION, code, error, listen);
  }
  slot_ = commandLine.ride;
  joinHost_ = commandLine.joinHost;
  joinPort_ = commandLine.joinPort;
  return join(error);
}

bool NetStart::join(std::string& error) {
  const char* code = code_.empty() ? nullptr : code_.c_str();
  // The race's first ticks, which no sample reaches, ride on the start powers.
  return link_->openJoin(joinHost_, joinPort_, makeHello(KORBALIN_VERSION, slot_, code), startPowers(), error);
}

bool NetStart::retryJoin(std::string& error) {
  // The old link goes first: its thread and its socket end before the new ones start.
  link_.reset();
  link_ = std::make_unique<NetLink>(errors_);
  return join(error);
}

NetAddress NetStart::address() const {
  if (host_ && listen_.empty()) return {reachableAddress(), link_->port(), !code_.empty(), true};
  if (host_) return {listen_, link_->port(), !code_.empty(), false};
  return {joinHost_, joinPort_, !code_.empty(), false};
}

}  // namespace korbalin
