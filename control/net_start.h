// Start-up of a race over the network: opens the host's port or connects to the host before the title screen, and
// hands the run its network side.
#pragma once

#include <memory>
#include <string>

#include "control/command_line.h"
#include "control/net_race.h"
#include "net/link.h"

namespace korbalin {

class NetStart : public NetSession {
 public:
  explicit NetStart(std::FILE* errors) : errors_(errors), link_(std::make_unique<NetLink>(errors)) {}
  // Opens the race (--host) or connects to it (--join); false with the reason.
  bool open(const CommandLine& commandLine, std::string& error);

  bool isHost() const override { return host_; }
  int ownSlot() const override { return slot_; }
  NetAddress address() const override;
  NetShared& shared() override { return link_->shared(); }
  std::array<bool, kRiderSlots> joinerSlots() override { return link_->joinerSlots(); }
  StartRace beginRace(const std::string& routeText, const StartRace& start,
                      const std::array<std::int16_t, kRiderSlots>& startPowers) override {
    return link_->beginRace(routeText, start, startPowers);
  }
  JoinState joinState() override { return link_->joinState(); }
  RefusalReason refusal() override { return link_->refusal(); }
  bool retryJoin(std::string& error) override;
  void takeStart(std::string& routeText, StartRace& start) override { link_->takeStart(routeText, start); }
  void reportDrops() override { link_->reportDrops(); }

 private:
  bool join(std::string& error);

  std::FILE* errors_;
  std::unique_ptr<NetLink> link_;
  bool host_ = false;
  int slot_ = 0;
  std::string listen_;
  std::string joinHost_;
  std::uint16_t joinPort_ = 0;
  std::string code_;
};

}  // namespace korbalin
