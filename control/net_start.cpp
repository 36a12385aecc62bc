#include "control/net_start.h"

#ifndef KORBALIN_VERSION
#define KORBALIN_VERSION "0"
#endif

namespace korbalin {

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
  if (host_) return {listen_, link_->port(), !code_.empty()};
  return {joinHost_, joinPort_, !code_.empty()};
}

}  // namespace korbalin
