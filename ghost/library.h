// Ghost library: where the stored rides that ghosts replay come from, behind one small interface.
#pragma once

#include <string>
#include <vector>

#include "ghost/choice.h"
#include "ghost/replay.h"
#include "route/route.h"

namespace korbalin {

class GhostLibrary {
 public:
  virtual ~GhostLibrary() = default;
  // Every stored ride, without samples; false with a one-line problem when
  // the store cannot be read.
  virtual bool candidates(std::vector<GhostCandidate>& rides, std::string& problem) = 0;
  // The ride's samples on the route and its mass into trace, its buffer
  // reused, trimmed at the route's end distance (see trimAtFinish); false
  // with a one-line problem when they cannot be read or make no ride.
  virtual bool load(const GhostCandidate& ride, const RouteTable& route, GhostTrace& trace, std::string& problem) = 0;
};

}  // namespace korbalin
