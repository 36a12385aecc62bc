// Ghost library on the race history: the stored races' riders as ghost candidates, and a rider's trace as a
// ghost's samples.
#pragma once

#include <string>
#include <vector>

#include "ghost/library.h"

namespace korbalin {

// The history file at path, opened read-only at each call. A file that is
// not there yet holds no rides.
class HistoryGhostLibrary : public GhostLibrary {
 public:
  explicit HistoryGhostLibrary(std::string path) : path_(std::move(path)) {}
  bool candidates(std::vector<GhostCandidate>& rides, std::string& problem) override;
  bool load(const GhostCandidate& ride, const RouteTable& route, GhostTrace& trace, std::string& problem) override;

 private:
  std::string path_;
};

}  // namespace korbalin
