// Ghost start: before the countdown, the stored rides the ghost requests find on the loaded route, in the slots
// without a human; at the start, the ghosts in their places.
#pragma once

#include <cstdint>
#include <string>

#include "console/console.h"
#include "control/run.h"
#include "ghost/choice.h"

namespace korbalin {

// "best", "last" or "ID:R", as the request was given.
std::string ghostRequestText(const GhostRequest& request);

// Before the countdown, with the route loaded whose file has the content
// hash routeHash (empty when the file could not be read): each request's
// ride loaded into its slot, one without a human in raceLineup. A request that finds none says
// kNoGhostNotice in the window and on the error stream, and its slot rides
// at constant power; so does one left without a free slot. Also keeps the
// route's fastest stored finish for the record. A library that cannot be
// read is said once on the error stream and costs nothing else.
void loadGhosts(Simulation& sim, const ProgramOptions& options, const std::string& routeHash, Console& console);

// After the riders stand at the start, their sources chosen with the ghosts
// as replays: each ghost's rider where its ride began, with its recorded mass
// and power, labelled as a ghost.
void seatGhosts(Simulation& sim);

}  // namespace korbalin
