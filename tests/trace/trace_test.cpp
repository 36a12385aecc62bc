#include "trace/trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "history/history.h"
#include "riding/pass.h"
#include "route/route.h"
#include "tests/allocation_counter.h"
#include "tests/history/race_fixture.h"
#include "trace/keep.h"

namespace korbalin {
namespace {

using test::fileBytes;
using test::TempDir;
using test::writeBytes;

// A race as the race loop runs it, on a route 0 -> 400 m that climbs 8 m in
// its first 200 m; a trace pass after every loop pass.
struct Race {
  std::unique_ptr<RouteTable> route = std::make_unique<RouteTable>();
  RiderTable riders{};
  RaceState race;
  TraceRecorder recorder;

  explicit Race(std::size_t capacity = kTraceCapacity, double timeStep = 0.01,
                const char* routeText = "0,100\n200,108\n400,108\n401,108\n") {
    RouteLoadReport report;
    EXPECT_TRUE(parseRoute(*route, routeText, "test", report)) << report.error;
    recorder.route = route.get();
    race.timeStep = timeStep;
    race.rollForce = race.rollingFactor * 80;
    for (int r = 1; r <= kRiderCount; ++r) riders[static_cast<std::size_t>(r)].mass = 70.0 + 10 * r;
    startRiders(riders, *route);
    for (Rider& rider : riders) rider.odometer = 0.1;
    reserveTrace(recorder, capacity);
    startTrace(recorder, riders, race);
  }

  // Passes until riders 1 and 2 are at the end, or the given time.
  void run(double until = 1e9) {
    // Each rider keeps the power the test set.
    struct Turn {
      const RiderTable& riders;
      void pointPassed(int) {}
      void beforeStep(int) {}
      std::int16_t power(int r) { return riders[static_cast<std::size_t>(r)].power; }
      void afterStep(int) {}
    } turn{riders};
    while (race.elapsed < until && !(riders[1].posX >= route->endDistance && riders[2].posX >= route->endDistance)) {
      stepPass(riders, race, *route, turn);
      recordPass(recorder, riders, race, route->endDistance);
    }
  }
};

// On a route that gives its points' places, each sample is where its rider
// was, between the points it rode between; elsewhere it has no place.
TEST(Trace, EachSampleIsWhereTheRiderWasOnARouteWithPlaces) {
  // Northwards 0.0018 degrees (about 200 m), then eastwards.
  Race race(kTraceCapacity, 0.01,
            "0,100,50.0,20.0\n200,108,50.0018,20.0\n400,108,50.0018,20.0028\n401,108,50.0018,20.0028\n");
  race.riders[3].power = 60;
  race.run();
  for (int r = 1; r <= kRiderCount; ++r) {
    for (const TraceSample& sample : race.recorder.samples[static_cast<std::size_t>(r)]) {
      ASSERT_FALSE(std::isnan(sample.latitude)) << r << " at " << sample.time;
      // Along S within the sub-metre the slope adds: the place at the sample's horizontal distance.
      EXPECT_GE(sample.latitude, 50.0);
      EXPECT_LE(sample.latitude, 50.0018 + 1e-12);
      if (sample.latitude < 50.0018) {
        EXPECT_EQ(sample.longitude, 20.0) << sample.time;
      }
    }
  }
  const TraceSample& finish = race.recorder.samples[1].back();
  EXPECT_NEAR(finish.latitude, 50.0018, 1e-12);
  EXPECT_NEAR(finish.longitude, 20.0028, 2e-5);  // at the finish, 400 m, give or take a step

  Race plain;
  plain.run(3);
  EXPECT_TRUE(std::isnan(plain.recorder.samples[1].back().latitude));
  EXPECT_TRUE(std::isnan(plain.recorder.samples[1].back().longitude));
}

TEST(Trace, ASampleEverySimulatedSecondAndOneAtTheFinishWithTheRidersLastFigures) {
  Race race;
  race.riders[3].power = 60;  // left far behind
  race.run();
  for (int r = 1; r <= 2; ++r) {
    SCOPED_TRACE(r);
    const Rider& rider = race.riders[static_cast<std::size_t>(r)];
    const std::vector<TraceSample>& samples = race.recorder.samples[static_cast<std::size_t>(r)];
    // The start, each whole second of the race time, the finish.
    const std::size_t seconds = static_cast<std::size_t>(std::floor(rider.riderTime));
    ASSERT_EQ(samples.size(), seconds + 2);
    EXPECT_EQ(samples[0].time, 0);
    EXPECT_EQ(samples[0].distance, 0.1);
    EXPECT_EQ(samples[0].altitude, 100);
    for (std::size_t i = 1; i <= seconds; ++i) {
      EXPECT_GE(samples[i].time, static_cast<double>(i) - 1e-9) << i;
      EXPECT_LT(samples[i].time, static_cast<double>(i) + race.race.timeStep) << i;
      EXPECT_GT(samples[i].distance, samples[i - 1].distance) << i;
    }
    const TraceSample& finish = samples.back();
    EXPECT_EQ(finish.time, rider.riderTime);
    EXPECT_EQ(finish.distance, rider.odometer);
    EXPECT_EQ(finish.power, rider.power);
    EXPECT_NEAR(finish.altitude, 108, 0.5);
    // Up the hill the trace climbs; the speed is the rider's own.
    EXPECT_NEAR(samples[seconds / 4].altitude, 100 + 8 * samples[seconds / 4].distance / 200, 0.5);
    EXPECT_GT(samples[seconds / 2].speed, 1);
  }
  // Rider 3 is still on the road: no finish sample, one per second.
  const std::vector<TraceSample>& third = race.recorder.samples[3];
  EXPECT_FALSE(race.recorder.finished[3]);
  EXPECT_EQ(third.size(), static_cast<std::size_t>(std::floor(race.race.elapsed)) + 1);

  // The race is ended there (Esc): rider 3 gets a last sample where it stopped, once.
  endTrace(race.recorder, race.riders, race.race);
  endTrace(race.recorder, race.riders, race.race);
  ASSERT_EQ(third.size(), static_cast<std::size_t>(std::floor(race.race.elapsed)) + 2);
  EXPECT_EQ(third.back().time, race.race.elapsed);
  EXPECT_EQ(third.back().distance, race.riders[3].odometer);
  EXPECT_EQ(race.recorder.samples[1].size(), static_cast<std::size_t>(std::floor(race.riders[1].riderTime)) + 2);
}

// A rider's heart rate and cadence go into each of its samples as they stand
// when it is taken; a rider without such devices keeps "no reading".
TEST(Trace, SamplesCarryTheReadingsOfTheRidersDevices) {
  Race race;
  std::atomic<std::int16_t> heartRate{120};
  std::atomic<std::int16_t> cadence{kNoSensorReading};
  race.recorder.heartRateFeeds[2] = &heartRate;
  race.recorder.cadenceFeeds[2] = &cadence;
  race.run(2.5);
  cadence = 88;
  heartRate = 142;
  race.run(4.5);
  const std::vector<TraceSample>& second = race.recorder.samples[2];
  ASSERT_GE(second.size(), 5u);
  // The start was taken before the feeds were set: no reading then.
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(second[i].heartRate, 120) << i;
    EXPECT_EQ(second[i].cadence, kNoReading) << i;
  }
  for (std::size_t i = 3; i < second.size(); ++i) {
    EXPECT_EQ(second[i].heartRate, 142) << i;
    EXPECT_EQ(second[i].cadence, 88) << i;
  }
  for (int r : {1, 3}) {
    for (const TraceSample& sample : race.recorder.samples[static_cast<std::size_t>(r)]) {
      EXPECT_EQ(sample.heartRate, kNoReading);
      EXPECT_EQ(sample.cadence, kNoReading);
    }
  }
}

// A rider on a device rides at what the device gives from the first step on: its start sample holds the device's
// watts too, not the start power the other riders get (a 300 W first sample of a ride at 200 W is a spike in
// every training log).
TEST(Trace, ARiderOnADeviceStartsAtTheDevicesPower) {
  Race race;
  std::atomic<std::int16_t> meter{200};
  std::atomic<std::int16_t> trainer{0};  // ready, nothing sent yet
  race.recorder.powerFeeds[1] = &meter;
  race.recorder.powerFeeds[3] = &trainer;
  ASSERT_NE(race.riders[1].power, 200);
  startTrace(race.recorder, race.riders, race.race);
  EXPECT_EQ(race.recorder.samples[1][0].power, 200);
  EXPECT_EQ(race.recorder.samples[2][0].power, race.riders[2].power) << "a rider without a device keeps its own";
  EXPECT_EQ(race.recorder.samples[3][0].power, 0);
}

TEST(Trace, RecordingTheRaceAllocatesNothingAndAFullBufferDropsTheRest) {
  Race race(12, 0.1);
  gAllocations = 0;
  gCounting = true;
  race.run();
  gCounting = false;
  EXPECT_EQ(gAllocations.load(), 0);
  for (int r = 1; r <= kRiderCount; ++r) EXPECT_EQ(race.recorder.samples[static_cast<std::size_t>(r)].size(), 12u);
  // Every second past the 11th (and each finish) is counted as dropped.
  EXPECT_GT(race.recorder.dropped, 3 * 10u);
  EXPECT_LT(race.recorder.samples[1][11].time, 11.1);

  // The next race starts empty with the same room.
  const TraceSample* room = race.recorder.samples[1].data();
  startTrace(race.recorder, race.riders, race.race);
  EXPECT_EQ(race.recorder.samples[1].size(), 1u);
  EXPECT_EQ(race.recorder.samples[1].data(), room);
  EXPECT_EQ(race.recorder.dropped, 0u);
}

TEST(FileSha256, KnownDigestsAndNoneForAMissingFile) {
  TempDir folder;
  writeBytes(folder / "abc", "abc");
  writeBytes(folder / "empty", "");
  // FIPS 180-2's example and the digest of no bytes.
  EXPECT_EQ(fileSha256(folder / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(fileSha256(folder / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Larger than one read.
  writeBytes(folder / "big", std::string(200000, 'a'));
  EXPECT_EQ(fileSha256(folder / "big").size(), 64u);
  EXPECT_NE(fileSha256(folder / "big"), fileSha256(folder / "abc"));
  EXPECT_EQ(fileSha256(folder / "missing"), "");
}

RaceFacts factsOf(const Race& race) {
  RaceFacts facts;
  facts.startUtc = test::kStart;
  facts.routeName = "TRASA4.CSV";
  facts.routeSha256 = std::string(64, 'c');
  facts.routeLength = race.route->endDistance;
  facts.timeStep = race.race.timeStep;
  facts.pace = 1;  // real time
  facts.kinds = {RiderKind::ConstantPower, RiderKind::Joystick, RiderKind::Device, RiderKind::ConstantPower};
  facts.deviceAddresses[2] = "AA:BB:CC:00:00:02";
  facts.places = {0, 1, 2, 3};
  facts.averageSpeeds = {0, 30, 29, 10};
  return facts;
}

TEST(KeepRace, StoresTheRaceAndWritesTheHumanRidersFilesNeverOverOldOnes) {
  Race race(kTraceCapacity, 0.1);
  race.riders[3].power = 60;
  race.run();
  const RaceRecord record = raceRecordOf(factsOf(race), race.riders, race.recorder);
  ASSERT_EQ(record.riders.size(), 3u);
  EXPECT_TRUE(record.riders[0].finished);
  EXPECT_FALSE(record.riders[2].finished);
  EXPECT_EQ(record.riders[1].deviceAddress, "AA:BB:CC:00:00:02");
  EXPECT_EQ(record.riders[0].raceTime, race.riders[1].riderTime);
  EXPECT_EQ(record.riders[0].trace.size(), race.recorder.samples[1].size());

  TempDir folder;
  KeepSettings settings;
  settings.historyPath = folder / "new/folder/history.sqlite";
  settings.createHistoryFolder = true;
  settings.rideFolder = folder.path();
  const std::string rider2 = folder / "2023-11-14_221320_TRASA4_rider2.fit";
  writeBytes(rider2, "old");
  std::FILE* errors = std::tmpfile();
  keepRace(record, settings, errors);
  std::rewind(errors);
  char line[512] = {};
  ASSERT_NE(std::fgets(line, sizeof line, errors), nullptr);
  EXPECT_NE(std::string(line).find("rider 2's ride file: " + rider2 + ": already there"), std::string::npos) << line;
  EXPECT_EQ(std::fgets(line, sizeof line, errors), nullptr) << "one line only: " << line;
  std::fclose(errors);

  EXPECT_EQ(fileBytes(rider2), "old");
  EXPECT_EQ(fileBytes(folder / "2023-11-14_221320_TRASA4_rider1.fit").substr(8, 4), ".FIT");
  EXPECT_FALSE(std::filesystem::exists(folder / "2023-11-14_221320_TRASA4_rider3.fit"));
  const std::vector<RaceRecord> stored = listRaces(settings.historyPath, {});
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].riders[0].raceTime, race.riders[1].riderTime);
}

// Only a ride pedalled on this machine is the player's to write as a ride
// file: neither a constant rider, a replay nor a peer's ride is.
TEST(KeepRace, WritesTheRideFileOfRidersPedalledHereOnly) {
  Race race(kTraceCapacity, 0.1);
  race.run();
  const struct {
    RiderKind kind;
    bool written;
  } cases[] = {{RiderKind::ConstantPower, false}, {RiderKind::Joystick, true}, {RiderKind::Mouse, true},
               {RiderKind::Device, true},         {RiderKind::Replay, false},  {RiderKind::Peer, false}};
  for (const auto& c : cases) {
    RaceFacts facts = factsOf(race);
    facts.kinds = {c.kind, c.kind, c.kind, c.kind};
    const RaceRecord record = raceRecordOf(facts, race.riders, race.recorder);
    TempDir folder;
    KeepSettings settings;
    settings.rideFolder = folder.path();
    std::FILE* errors = std::tmpfile();
    keepRace(record, settings, errors);
    std::fclose(errors);
    for (int r = 1; r <= kRiderCount; ++r) {
      const std::string file = folder / ("2023-11-14_221320_TRASA4_rider" + std::to_string(r) + ".fit");
      EXPECT_EQ(std::filesystem::exists(file), c.written) << riderKindText(c.kind) << ", rider " << r;
    }
  }
}

// A race on simulated time writes no ride file unless asked, and then one
// that says so; flat out or at a pace other than 1 alike.
TEST(KeepRace, ARaceNotInRealTimeWritesRideFilesOnlyWhenAskedAndSaysSo) {
  Race race(kTraceCapacity, 0.1);
  race.run(5);
  for (const double pace : {10.0, 0.0, 0.5}) {
    SCOPED_TRACE(pace);
    RaceFacts facts = factsOf(race);
    facts.pace = pace;
    const RaceRecord record = raceRecordOf(facts, race.riders, race.recorder);
    TempDir folder;
    KeepSettings settings;
    settings.rideFolder = folder.path();
    std::FILE* errors = std::tmpfile();
    keepRace(record, settings, errors);
    std::rewind(errors);
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, errors), nullptr);
    const std::string how = pace > 0 ? "at pace " + std::string(pace == 10 ? "10" : "0.5") : "flat out";
    EXPECT_EQ(std::string(line), "korbalin: no ride files: the race ran " + how +
                                     ", not in real time (--simulated writes them as simulated rides)\n");
    EXPECT_EQ(std::fgets(line, sizeof line, errors), nullptr);
    std::fclose(errors);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

    settings.simulated = true;
    keepRace(record, settings, stderr);
    const std::string fit = fileBytes(folder / "2023-11-14_221320_TRASA4_rider1.fit");
    EXPECT_NE(fit.find("czas symulowany"), std::string::npos);
  }
}

TEST(KeepRace, AHistoryThatCannotBeWrittenIsOneWarningLine) {
  Race race(kTraceCapacity, 0.1);
  race.run(5);
  TempDir folder;
  writeBytes(folder / "history.sqlite", std::string(5000, 'z'));
  KeepSettings settings;
  settings.historyPath = folder / "history.sqlite";
  std::FILE* errors = std::tmpfile();
  keepRace(raceRecordOf(factsOf(race), race.riders, race.recorder), settings, errors);
  std::rewind(errors);
  char line[512] = {};
  ASSERT_NE(std::fgets(line, sizeof line, errors), nullptr);
  EXPECT_EQ(std::string(line),
            "korbalin: the race is not in the history: " + settings.historyPath + ": file is not a database\n");
  EXPECT_EQ(std::fgets(line, sizeof line, errors), nullptr);
  std::fclose(errors);
}

}  // namespace
}  // namespace korbalin
