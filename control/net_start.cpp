#include "control/net_start.h"

#ifndef KORBALIN_VERSION
#define KORBALIN_VERSION "0"
#endif

namespace korbalin {

bool NetStart::open(const CommandLine& commandLine, std::string& error) {
  host_ = commandLine.host;
  const char* code = commandLine.code.empty() ? nullptr : commandLine.code.c_str();
  if (host_) {
    const char* listen = commandLine.listen.empty() ? nullptr : commandLine.listen.c_str();
    return link_.openHost(commandLine.port, KORBALIN_VERSION, code, error, listen);
  }
  slot_ = commandLine.ride;
  // The race's first ticks, which no sample reaches, ride on the start powers.
  return link_.openJoin(commandLine.joinHost, commandLine.joinPort, makeHello(KORBALIN_VERSION, slot_, code),
                        startPowers(), error);
}

}  // namespace korbalin
