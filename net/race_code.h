// A race's code as the machines prove they know it: the key made from the code word, and the answer to a server's
// challenge (HMAC-SHA256), compared in constant time; the word itself never travels.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "net/race_wire.h"

namespace korbalin {

using Challenge = std::array<std::uint8_t, kChallengeBytes>;
using Answer = std::array<std::uint8_t, kMacBytes>;

// The race's key from its code word (an empty word for a race without one).
RaceKey raceKey(std::string_view code);

// HMAC-SHA256 of the challenge under the key.
Answer answerChallenge(const RaceKey& key, const Challenge& challenge);

// Whether two answers are equal, in a time that depends on neither's content.
bool answersEqual(const Answer& a, const Answer& b);

}  // namespace korbalin
