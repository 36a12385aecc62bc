/*
 * Turns a code word into a fixed-size SHA-256 key and uses that key to answer a challenge with
 * HMAC, so two machines holding the same word reach the same answer.
 */
#include "net/race_code.h"

#include <nettle/hmac.h>
#include <nettle/memops.h>
#include <nettle/sha2.h>

namespace korbalin {

RaceKey raceKey(std::string_view code) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, code.size(), reinterpret_cast<const std::uint8_t*>(code.data()));
  RaceKey key{};
  sha256_digest(&context, key.size(), key.data());
  return key;
}

Answer answerChallenge(const RaceKey& key, const Challenge& challenge) {
  hmac_sha256_ctx context;
  hmac_sha256_set_key(&context, key.size(), key.data());
  hmac_sha256_update(&context, challenge.size(), challenge.data());
  Answer answer{};
  hmac_sha256_digest(&context, answer.size(), answer.data());
  return answer;
}

bool answersEqual(const Answer& a, const Answer& b) {
  // memeql_sec gives nonzero for equal bytes, hence the test.
  return memeql_sec(a.data(), b.data(), a.size()) != 0;
}

}  // namespace korbalin
