#include "trace/keep.h"

#include <nettle/sha2.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "files/safe_file.h"
#include "ridefile/ridefile.h"
#include "riding/kinds.h"

namespace korbalin {

RaceRecord raceRecordOf(const RaceFacts& facts, const RiderTable& riders, const TraceRecorder& recorder) {
  RaceRecord race;
  race.startUtc = facts.startUtc;
  race.end = facts.end;
  race.routeName = facts.routeName;
  race.routeSha256 = facts.routeSha256;
  race.routeLength = facts.routeLength;
  race.timeStep = facts.timeStep;
  race.pace = facts.pace;
  for (int r = 1; r <= kRiderCount; ++r) {
    const auto slot = static_cast<std::size_t>(r);
    const Rider& rider = riders[slot];
    RiderRecord record;
    record.number = r;
    record.mass = rider.mass;
    record.kind = facts.kinds[slot];
    record.deviceAddress = facts.deviceAddresses[slot];
    record.devices = facts.devices[slot];
    record.distance = rider.odometer;
    record.raceTime = rider.riderTime;
    record.energy = rider.energy;
    record.averageSpeed = facts.averageSpeeds[slot];
    record.finished = rider.posX >= facts.routeLength;
    record.place = facts.places[slot];
    record.trace = recorder.samples[slot];
    race.riders.push_back(std::move(record));
  }
  return race;
}

void keepRace(const RaceRecord& race, const KeepSettings& settings, std::FILE* errors) {
  if (!settings.historyPath.empty()) {
    std::error_code ec;
    if (settings.createHistoryFolder) {
      std::filesystem::create_directories(std::filesystem::path(settings.historyPath).parent_path(), ec);
    }
    const StoreOutcome outcome = storeRace(settings.historyPath, race);
    if (!outcome.stored)
      std::fprintf(errors, "korbalin: the race is not in the history: %s\n", outcome.problem.c_str());
  }
  if (!settings.rideFolder.empty() && !ranInRealTime(race) && !settings.simulated) {
    std::fprintf(errors,
                 "korbalin: no ride files: the race ran %s, not in real time (--simulated writes them as simulated "
                 "rides)\n",
                 paceWords(race).c_str());
  } else if (!settings.rideFolder.empty()) {
    for (const RiderRecord& rider : race.riders) {
      // A replay or a peer's ride is not this player's.
      if (!riderKindRow(rider.kind).pedalledHere) continue;
      const std::string path =
          (std::filesystem::path(settings.rideFolder) / rideFileName(race, rider.number, RideFormat::Fit)).string();
      const RideFileOptions options{settings.laps, localUtcOffset(race.startUtc)};
      const FileWrite written = writeWholeFile(path, fitActivity(race, rider, options), ExistingFile::Keep);
      if (!written.written) {
        std::fprintf(errors, "korbalin: rider %d's ride file: %s\n", rider.number, written.problem.c_str());
      }
    }
  }
}

std::string fileSha256(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  sha256_ctx context;
  sha256_init(&context);
  char buffer[65536];
  while (in) {
    in.read(buffer, sizeof buffer);
    const std::streamsize n = in.gcount();
    if (n > 0) sha256_update(&context, static_cast<std::size_t>(n), reinterpret_cast<const std::uint8_t*>(buffer));
  }
  if (in.bad()) return {};
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xF];
  }
  return hex;
}

}  // namespace korbalin
