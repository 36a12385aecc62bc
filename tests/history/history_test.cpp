#include "history/history.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "tests/child_run.h"
#include "tests/history/race_fixture.h"

namespace korbalin {
namespace {

using test::fileBytes;
using test::kShaA;
using test::kShaB;
using test::kStart;
using test::makeRace;
using test::TempDir;
using test::writeBytes;

void expectSameRider(const RiderRecord& a, const RiderRecord& b, bool withTrace) {
  EXPECT_EQ(a.number, b.number);
  EXPECT_EQ(a.mass, b.mass);
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.deviceAddress, b.deviceAddress);
  EXPECT_EQ(a.distance, b.distance);
  EXPECT_EQ(a.raceTime, b.raceTime);
  EXPECT_EQ(a.energy, b.energy);
  EXPECT_EQ(a.averageSpeed, b.averageSpeed);
  EXPECT_EQ(a.finished, b.finished);
  EXPECT_EQ(a.place, b.place);
  if (!withTrace) return;
  ASSERT_EQ(a.devices.size(), b.devices.size()) << "rider " << a.number;
  for (std::size_t i = 0; i < a.devices.size(); ++i) {
    EXPECT_EQ(a.devices[i].role, b.devices[i].role);
    EXPECT_EQ(a.devices[i].address, b.devices[i].address);
    EXPECT_EQ(a.devices[i].name, b.devices[i].name);
  }
  ASSERT_EQ(a.trace.size(), b.trace.size());
  for (std::size_t i = 0; i < a.trace.size(); ++i) {
    const TraceSample& x = a.trace[i];
    const TraceSample& y = b.trace[i];
    auto same = [](double p, double q) { return p == q || (std::isnan(p) && std::isnan(q)); };
    EXPECT_TRUE(x.time == y.time && x.distance == y.distance && x.altitude == y.altitude && x.speed == y.speed &&
                x.power == y.power && x.heartRate == y.heartRate && x.cadence == y.cadence &&
                same(x.latitude, y.latitude) && same(x.longitude, y.longitude))
        << "rider " << a.number << " sample " << i;
  }
}

TEST(History, ARaceComesBackAsStoredWithEveryFigureAndSample) {
  TempDir folder;
  const std::string path = folder / "history.sqlite";
  RaceRecord race = makeRace(kStart, "TRASA4.CSV", kShaA);
  race.end = RaceEnd::WindowClosed;
  race.pace = 0;  // flat out
  const StoreOutcome outcome = storeRace(path, race);
  ASSERT_TRUE(outcome.stored) << outcome.problem;

  const std::optional<RaceRecord> back = readRace(path, outcome.raceId);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->id, outcome.raceId);
  EXPECT_EQ(back->startUtc, race.startUtc);
  EXPECT_EQ(back->end, RaceEnd::WindowClosed);
  EXPECT_EQ(back->routeName, race.routeName);
  EXPECT_EQ(back->routeSha256, race.routeSha256);
  EXPECT_EQ(back->routeLength, race.routeLength);
  EXPECT_EQ(back->timeStep, race.timeStep);
  EXPECT_EQ(back->pace, 0.0);
  ASSERT_EQ(back->riders.size(), 3u);
  // Rider 1 has heart rate and cadence (none in its first seconds), the others neither.
  ASSERT_EQ(back->riders[0].trace[0].heartRate, kNoReading);
  ASSERT_NE(back->riders[0].trace[10].heartRate, kNoReading);
  for (std::size_t r = 0; r < 3; ++r) expectSameRider(back->riders[r], race.riders[r], true);

  EXPECT_FALSE(readRace(path, outcome.raceId + 1).has_value());

  SQLite::Database db(path);
  EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), kHistorySchemaVersion);
  EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
}

// A history as the first layout wrote it: one race, rider 2 on the device
// at AA:BB:CC:00:00:02, two samples each.
void writeFirstLayoutHistory(const std::string& path) {
  SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec(R"sql(
CREATE TABLE races (id INTEGER PRIMARY KEY, start_utc INTEGER NOT NULL, ended TEXT NOT NULL,
  route_name TEXT NOT NULL, route_sha256 TEXT NOT NULL, route_length_m REAL NOT NULL, time_step_s REAL NOT NULL,
  pace REAL);
CREATE INDEX races_by_start ON races (start_utc, id);
CREATE TABLE riders (race_id INTEGER NOT NULL REFERENCES races (id) ON DELETE CASCADE, number INTEGER NOT NULL,
  mass_kg REAL NOT NULL, kind TEXT NOT NULL, device_address TEXT, distance_m REAL NOT NULL, time_s REAL NOT NULL,
  energy_j REAL NOT NULL, avg_speed_kmh REAL NOT NULL, finished INTEGER NOT NULL, place INTEGER NOT NULL,
  PRIMARY KEY (race_id, number)) WITHOUT ROWID;
CREATE TABLE samples (race_id INTEGER NOT NULL, rider INTEGER NOT NULL, seq INTEGER NOT NULL, time_s REAL NOT NULL,
  distance_m REAL NOT NULL, altitude_m REAL NOT NULL, speed_ms REAL NOT NULL, power_w INTEGER NOT NULL,
  heart_rate_bpm INTEGER, cadence_rpm INTEGER, PRIMARY KEY (race_id, rider, seq),
  FOREIGN KEY (race_id, rider) REFERENCES riders (race_id, number) ON DELETE CASCADE) WITHOUT ROWID;
INSERT INTO races VALUES (7, 1700000000, 'finish', 'TRASA4.CSV', 'aa', 1200, 0.01, 1);
INSERT INTO riders VALUES (7, 1, 75, 'joystick', NULL, 1203.8, 120.37, 24000, 36.0, 1, 1);
INSERT INTO riders VALUES (7, 2, 80, 'device', 'AA:BB:CC:00:00:02', 1203.8, 130.5, 26000, 33.2, 1, 2);
INSERT INTO samples VALUES (7, 1, 0, 0, 0, 100, 0, 300, NULL, NULL), (7, 1, 1, 120.37, 1203.8, 100, 10, 210, 140, 90);
INSERT INTO samples VALUES (7, 2, 0, 0, 0, 100, 0, 200, NULL, NULL), (7, 2, 1, 130.5, 1203.8, 100, 9, 190, NULL, 85);
PRAGMA user_version = 1;
)sql");
}

TEST(History, AFileOfTheFirstLayoutReadsAsItIsAndKeepsItsRacesWhenBroughtUpToDate) {
  TempDir folder;
  const std::string path = folder / "history.sqlite";
  writeFirstLayoutHistory(path);
  const std::string before = fileBytes(path);

  auto expectFirstRace = [&](const RaceRecord& race) {
    EXPECT_EQ(race.pace, 1.0);
    ASSERT_EQ(race.riders.size(), 2u);
    EXPECT_TRUE(race.riders[0].devices.empty());
    ASSERT_EQ(race.riders[1].devices.size(), 1u);
    EXPECT_EQ(race.riders[1].devices[0].role, DeviceRole::Power);
    EXPECT_EQ(race.riders[1].devices[0].address, "AA:BB:CC:00:00:02");
    EXPECT_EQ(race.riders[1].devices[0].name, "");
    ASSERT_EQ(race.riders[0].trace.size(), 2u);
    EXPECT_EQ(race.riders[0].trace[1].heartRate, 140);
    EXPECT_EQ(race.riders[1].trace[1].cadence, 85);
  };
  ASSERT_EQ(listRaces(path, {}).size(), 1u);
  EXPECT_EQ(bestTimes(path).size(), 2u);
  std::optional<RaceRecord> old = readRace(path, 7);
  ASSERT_TRUE(old.has_value());
  expectFirstRace(*old);
  EXPECT_EQ(fileBytes(path), before);  // reading changes nothing

  const RaceRecord race = makeRace(kStart + 60, "TRASA4.CSV", kShaA);
  const StoreOutcome outcome = storeRace(path, race);
  ASSERT_TRUE(outcome.stored) << outcome.problem;
  old = readRace(path, 7);
  ASSERT_TRUE(old.has_value());
  expectFirstRace(*old);
  const std::optional<RaceRecord> back = readRace(path, outcome.raceId);
  ASSERT_TRUE(back.has_value());
  for (std::size_t r = 0; r < 3; ++r) expectSameRider(back->riders[r], race.riders[r], true);
}

TEST(History, ListsNewestFirstByRouteAndLimitWithoutTraces) {
  TempDir folder;
  const std::string path = folder / "history.sqlite";
  // Stored out of time order; two races share a start and go by id.
  const std::vector<std::pair<std::int64_t, std::string>> races = {
      {kStart + 100, "TRASA1.CSV"}, {kStart, "TRASA4.CSV"}, {kStart + 200, "TRASA4.CSV"}, {kStart + 100, "TRASA4.CSV"}};
  std::vector<std::int64_t> ids;
  for (const auto& [start, route] : races) ids.push_back(storeRace(path, makeRace(start, route, kShaA)).raceId);

  const std::vector<RaceRecord> all = listRaces(path, {});
  ASSERT_EQ(all.size(), 4u);
  const std::vector<std::int64_t> order = {ids[2], ids[3], ids[0], ids[1]};
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(all[i].id, order[i]) << i;
  ASSERT_EQ(all[0].riders.size(), 3u);
  expectSameRider(all[0].riders[1], makeRace(kStart, "", "").riders[1], false);
  EXPECT_TRUE(all[0].riders[0].trace.empty());

  const std::vector<RaceRecord> route4 = listRaces(path, {"TRASA4.CSV", 2});
  ASSERT_EQ(route4.size(), 2u);
  EXPECT_EQ(route4[0].id, ids[2]);
  EXPECT_EQ(route4[1].id, ids[3]);
  EXPECT_TRUE(listRaces(path, {"TRASA9.CSV", -1}).empty());
  EXPECT_TRUE(listRaces(path, {"", 0}).empty());
}

TEST(History, BestTimeIsPerRouteContentAndRiderKind) {
  TempDir folder;
  const std::string path = folder / "history.sqlite";
  RaceRecord slow = makeRace(kStart, "TRASA4.CSV", kShaA);
  RaceRecord fast = makeRace(kStart + 10, "TRASA4.CSV", kShaA);
  fast.riders[0].raceTime = 100.5;  // joystick, finished
  fast.riders[1].raceTime = 140;    // device, slower than in the first race
  fast.riders[2].finished = true;   // constant power, 130.5 s
  // Another file under the same name: its times are its own.
  RaceRecord other = makeRace(kStart + 20, "TRASA4.CSV", kShaB);
  other.riders[0].raceTime = 50;
  const std::int64_t slowId = storeRace(path, slow).raceId;
  const std::int64_t fastId = storeRace(path, fast).raceId;
  const std::int64_t otherId = storeRace(path, other).raceId;

  const std::vector<BestTime> bests = bestTimes(path);
  struct Expected {
    std::string sha;
    RiderKind kind;
    double time;
    std::int64_t race;
    int rider;
  };
  // Kinds in the order of their stored names.
  const std::vector<Expected> expected = {
      {kShaA, RiderKind::ConstantPower, 130.5, fastId, 3}, {kShaA, RiderKind::Device, 130.5, slowId, 2},
      {kShaA, RiderKind::Joystick, 100.5, fastId, 1},      {kShaB, RiderKind::Device, 130.5, otherId, 2},
      {kShaB, RiderKind::Joystick, 50, otherId, 1},
  };
  ASSERT_EQ(bests.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(bests[i].routeSha256, expected[i].sha) << i;
    EXPECT_EQ(bests[i].kind, expected[i].kind) << i;
    EXPECT_EQ(bests[i].raceTime, expected[i].time) << i;
    EXPECT_EQ(bests[i].raceId, expected[i].race) << i;
    EXPECT_EQ(bests[i].riderNumber, expected[i].rider) << i;
  }
}

TEST(History, AnOlderLayoutIsBroughtUpToDateWhenARaceIsStored) {
  TempDir folder;
  const std::string path = folder / "history.sqlite";
  // A file of layout 0: an SQLite file without the program's tables, such as
  // an empty file.
  writeBytes(path, "");
  ASSERT_TRUE(listRaces(path, {}).empty());
  ASSERT_TRUE(storeRace(path, makeRace(kStart, "TRASA4.CSV", kShaA)).stored);
  EXPECT_EQ(listRaces(path, {}).size(), 1u);
}

TEST(History, DefaultPlaceFollowsXdgDataHomeThenHome) {
  EXPECT_EQ(defaultHistoryPath("/data", "/home/a"), "/data/korbalin/history.sqlite");
  EXPECT_EQ(defaultHistoryPath("", "/home/a"), "/home/a/.local/share/korbalin/history.sqlite");
  EXPECT_EQ(defaultHistoryPath(nullptr, "/home/a"), "/home/a/.local/share/korbalin/history.sqlite");
  EXPECT_EQ(defaultHistoryPath(nullptr, nullptr), "");
}

// Runs fn in a child process and returns the text it gave; for limits and
// identities the test process must not take on itself.
std::string inChild(const std::function<std::string()>& fn) {
  const test::ChildRun run = test::inChild(fn);
  EXPECT_TRUE(run.ran) << run.report;
  return run.report;
}

std::string integrity(const std::string& path) {
  SQLite::Database db(path, SQLite::OPEN_READONLY);
  return db.execAndGet("PRAGMA integrity_check").getString();
}

struct FaultCase {
  const char* name;
  // Sets the file up; returns the path to store to.
  std::function<std::string(const TempDir&)> prepare;
  // Stores there (in a child where the fault needs one) and returns the problem.
  std::function<std::string(const std::string&)> store;
  const char* reason;  // a part of the one-line problem
  bool keepsFile;      // the file's bytes are exactly as before
};

std::string storeHere(const std::string& path) {
  const StoreOutcome outcome = storeRace(path, makeRace(kStart, "TRASA4.CSV", kShaA), 200);
  return outcome.stored ? std::string("stored") : outcome.problem;
}

std::string historyWithOneRace(const TempDir& folder) {
  const std::string path = folder / "history.sqlite";
  EXPECT_TRUE(storeRace(path, makeRace(kStart - 1, "TRASA1.CSV", kShaB)).stored);
  // Folded back into the main file, so that its bytes are all there is.
  SQLite::Database(path, SQLite::OPEN_READWRITE).exec("PRAGMA wal_checkpoint(TRUNCATE)");
  return path;
}

TEST(HistoryFaults, EachFaultStoresNothingAndSaysWhyInOneLine) {
  const std::vector<FaultCase> cases = {
      {"folder missing", [](const TempDir& f) { return f / "no-such-folder/history.sqlite"; }, storeHere,
       "unable to open", false},
      {"random bytes",
       [](const TempDir& f) {
         std::mt19937 random(18);
         std::string bytes(8192, '\0');
         for (char& c : bytes) c = static_cast<char>(random());
         writeBytes(f / "history.sqlite", bytes);
         return f / "history.sqlite";
       },
       storeHere, "not a database", true},
      {"newer layout",
       [](const TempDir& f) {
         SQLite::Database db(f / "history.sqlite", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
         db.exec("CREATE TABLE races (x); PRAGMA user_version = " + std::to_string(kHistorySchemaVersion + 1));
         return f / "history.sqlite";
       },
       storeHere, "newer version", true},
      {"read-only file",
       [](const TempDir& f) {
         const std::string path = historyWithOneRace(f);
         chmod(f.path().c_str(), 0755);
         chmod(path.c_str(), 0444);
         return path;
       },
       // Not as root, who may write any file.
       [](const std::string& path) {
         return inChild([&] {
           if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return std::string("no setuid");
           return storeHere(path);
         });
       },
       "readonly", true},
      {"file cannot grow", historyWithOneRace,
       [](const std::string& path) {
         return inChild([&] {
           signal(SIGXFSZ, SIG_IGN);
           const rlimit limit{16384, 16384};
           setrlimit(RLIMIT_FSIZE, &limit);
           return storeHere(path);
         });
       },
       "error", false},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const std::string path = c.prepare(folder);
    const std::string before = fileBytes(path);
    const std::string problem = c.store(path);
    EXPECT_NE(problem, "stored");
    EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
    EXPECT_EQ(problem.rfind(path, 0), 0u) << "names the file: " << problem;
    if (c.keepsFile) {
      EXPECT_TRUE(fileBytes(path) == before);
    }
  }
}

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Another program's SQLite file given as the history: refused by the store
// and the readers, and left byte for byte, with no journal, WAL or tables.
TEST(HistoryFaults, AnotherProgramsDatabaseIsRefusedAndLeftByteForByte) {
  const std::vector<std::pair<const char*, const char*>> files = {
      {"tables of its own",
       "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT); INSERT INTO notes VALUES (1, 'x');"},
      {"our layout number", "CREATE TABLE races (x); PRAGMA user_version = 1;"},
      {"a view alone", "CREATE VIEW v AS SELECT 1;"},
  };
  for (const auto& [name, sql] : files) {
    SCOPED_TRACE(name);
    TempDir folder;
    const std::string path = folder / "other.db";
    SQLite::Database(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE).exec(sql);
    const std::string before = fileBytes(path);
    const std::string problem = storeHere(path);
    EXPECT_EQ(problem, path + ": not a korbalin history (another program's database); left as it is");
    try {
      listRaces(path, {});
      ADD_FAILURE() << "listed";
    } catch (const HistoryError& e) {
      EXPECT_EQ(std::string(e.what()), problem);
    }
    EXPECT_THROW(readRace(path, 1), HistoryError);
    EXPECT_THROW(bestTimes(path), HistoryError);
    EXPECT_TRUE(fileBytes(path) == before);
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"other.db"});
  }
  // An empty file, or an empty database, becomes a history.
  TempDir folder;
  writeBytes(folder / "empty.sqlite", "");
  EXPECT_EQ(storeHere(folder / "empty.sqlite"), "stored");
  SQLite::Database(folder / "blank.sqlite", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE)
      .exec("PRAGMA user_version = 0");
  EXPECT_EQ(storeHere(folder / "blank.sqlite"), "stored");
}

// A history that is no regular file, here through a link: a FIFO (which would
// block), a device. Nothing is made beside what the link points to.
TEST(HistoryFaults, AHistoryThatIsNoRegularFileIsRefusedAndNothingIsMadeBesideIt) {
  TempDir folder;
  std::filesystem::create_directory(folder / "elsewhere");
  const std::string fifo = folder / "elsewhere/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::vector<std::string> devBefore = entries("/dev");
  struct Case {
    std::string target;
    std::string kind;
  };
  for (const Case& c : {Case{fifo, "a FIFO (named pipe)"}, Case{"/dev/full", "a device"}}) {
    SCOPED_TRACE(c.target);
    const std::string link = folder / "history.sqlite";
    std::filesystem::remove(link);
    std::filesystem::create_symlink(c.target, link);
    const std::string problem = link + ": it is " + c.kind + ", not a regular file; left as it is";
    EXPECT_EQ(storeHere(link), problem);
    try {
      listRaces(link, {});
      ADD_FAILURE() << "listed";
    } catch (const HistoryError& e) {
      EXPECT_EQ(std::string(e.what()), problem);
    }
    EXPECT_THROW(readRace(link, 1), HistoryError);
  }
  EXPECT_EQ(entries(folder / "elsewhere"), std::vector<std::string>{"pipe"});
  EXPECT_EQ(entries(folder.path()), (std::vector<std::string>{"elsewhere", "history.sqlite"}));
  EXPECT_EQ(entries("/dev"), devBefore);
}

TEST(HistoryFaults, AFileThatCannotGrowKeepsItsRacesAndTakesTheNextOneLater) {
  TempDir folder;
  const std::string path = historyWithOneRace(folder);
  const std::string problem = inChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16384, 16384};
    setrlimit(RLIMIT_FSIZE, &limit);
    return storeHere(path);
  });
  EXPECT_NE(problem, "stored");
  EXPECT_EQ(integrity(path), "ok");
  EXPECT_EQ(listRaces(path, {}).size(), 1u);
  EXPECT_EQ(storeHere(path), "stored");
  EXPECT_EQ(listRaces(path, {}).size(), 2u);
}

TEST(HistoryFaults, ALockHeldPastTheBusyTimeoutStoresNothingAndALockReleasedInTimeWaits) {
  TempDir folder;
  const std::string path = historyWithOneRace(folder);
  SQLite::Database other(path, SQLite::OPEN_READWRITE);
  other.exec("BEGIN IMMEDIATE");
  const auto start = std::chrono::steady_clock::now();
  const std::string problem = storeHere(path);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_NE(problem.find("locked"), std::string::npos) << problem;
  EXPECT_GE(waited, std::chrono::milliseconds(150));
  // Released within the timeout: the store waits for it.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    other.exec("COMMIT");
  });
  EXPECT_EQ(storeHere(path), "stored");
  release.join();
  EXPECT_EQ(listRaces(path, {}).size(), 2u);
}

TEST(HistoryFaults, TwoWritersAndAReaderAtOnceLoseNoRace) {
  TempDir folder;
  const std::string path = historyWithOneRace(folder);
  constexpr int kRacesEach = 15;
  std::vector<pid_t> writers;
  for (int w = 0; w < 2; ++w) {
    const pid_t child = fork();
    if (child == 0) {
      int stored = 0;
      for (int i = 0; i < kRacesEach; ++i) {
        stored += storeRace(path, makeRace(kStart + i, "TRASA4.CSV", kShaA)).stored ? 1 : 0;
      }
      _exit(stored == kRacesEach ? 0 : 1);
    }
    writers.push_back(child);
  }
  // Reading while they write: every race read is whole.
  for (int i = 0; i < 20; ++i) {
    for (const RaceRecord& race : listRaces(path, {})) EXPECT_EQ(race.riders.size(), 3u);
  }
  for (const pid_t child : writers) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(listRaces(path, {}).size(), 1u + 2 * kRacesEach);
}

TEST(HistoryFaults, KilledWhileWritingLeavesASoundFileWithEveryRaceStoredBefore) {
  // Kills at several moments of a stream of long races being stored.
  for (const int killAfterMs : {3, 15, 40, 90}) {
    SCOPED_TRACE(killAfterMs);
    TempDir folder;
    const std::string path = historyWithOneRace(folder);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(pipeEnds[0]);
      RaceRecord race = makeRace(kStart, "TRASA4.CSV", kShaA);
      for (RiderRecord& rider : race.riders) rider.trace = test::makeTrace(3600, true);
      for (;;) {
        const StoreOutcome outcome = storeRace(path, race);
        if (!outcome.stored) _exit(1);
        const std::int64_t id = outcome.raceId;
        if (write(pipeEnds[1], &id, sizeof id) != sizeof id) _exit(1);
      }
    }
    close(pipeEnds[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    std::set<std::int64_t> reported;
    for (std::int64_t id; read(pipeEnds[0], &id, sizeof id) == sizeof id;) reported.insert(id);
    close(pipeEnds[0]);

    EXPECT_EQ(integrity(path), "ok");
    std::set<std::int64_t> present;
    for (const RaceRecord& race : listRaces(path, {})) present.insert(race.id);
    for (const std::int64_t id : reported) EXPECT_TRUE(present.count(id)) << "race " << id << " lost";
    EXPECT_TRUE(present.count(1)) << "the race stored first is lost";
    // A race half written is not there at all.
    for (const std::int64_t id : present) {
      if (id == 1) continue;
      const std::optional<RaceRecord> race = readRace(path, id);
      ASSERT_TRUE(race.has_value());
      ASSERT_EQ(race->riders.size(), 3u);
      EXPECT_EQ(race->riders[2].trace.size(), 3602u);
    }
  }
}

}  // namespace
}  // namespace korbalin

namespace korbalin {
namespace {

// A race that rode a three-step workout (the middle one a free ride), with targets on some samples.
RaceRecord workoutRace() {
  RaceRecord race = test::makeRace(test::kStart, "TRASA4.CSV", test::kShaA);
  race.workoutName = "Interwaly 3x";
  race.workoutSteps = {{0, 40, false}, {40, 20, true}, {60, 60.5, false}};
  for (RiderRecord& rider : race.riders) {
    rider.ftp = 200 + 10 * rider.number;
    rider.steps = {{150, 148.5, 40, 40, 31.25}, {0, 180, 20, 0, 0}, {262.5, 240, 41.37, 41.37, 0}};
    for (std::size_t i = 0; i < rider.trace.size(); i += 3) {
      rider.trace[i].target = static_cast<std::int16_t>(150 + i);
      if (rider.number == 2) rider.trace[i].trainerTarget = static_cast<std::int16_t>(i % 2 == 0 ? 140 + i : 50);
    }
  }
  return race;
}

TEST(HistoryWorkouts, AWorkoutsNameStepsResultsAndTargetsComeBackAsStored) {
  test::TempDir folder;
  const std::string path = folder / "history.sqlite";
  const RaceRecord race = workoutRace();
  const StoreOutcome outcome = storeRace(path, race);
  ASSERT_TRUE(outcome.stored) << outcome.problem;
  const std::optional<RaceRecord> back = readRace(path, outcome.raceId);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->workoutName, "Interwaly 3x");
  ASSERT_EQ(back->workoutSteps.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back->workoutSteps[i].startSeconds, race.workoutSteps[i].startSeconds);
    EXPECT_EQ(back->workoutSteps[i].durationSeconds, race.workoutSteps[i].durationSeconds);
    EXPECT_EQ(back->workoutSteps[i].freeRide, race.workoutSteps[i].freeRide);
  }
  ASSERT_EQ(back->riders.size(), 3u);
  for (std::size_t r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    const RiderRecord& a = back->riders[r];
    const RiderRecord& b = race.riders[r];
    EXPECT_EQ(a.ftp, b.ftp);
    ASSERT_EQ(a.steps.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(a.steps[i].targetWatts, b.steps[i].targetWatts);
      EXPECT_EQ(a.steps[i].averagePower, b.steps[i].averagePower);
      EXPECT_EQ(a.steps[i].seconds, b.steps[i].seconds);
      EXPECT_EQ(a.steps[i].targetSeconds, b.steps[i].targetSeconds);
      EXPECT_EQ(a.steps[i].withinSeconds, b.steps[i].withinSeconds);
    }
    ASSERT_EQ(a.trace.size(), b.trace.size());
    for (std::size_t i = 0; i < a.trace.size(); ++i) {
      EXPECT_EQ(a.trace[i].target, b.trace[i].target) << i;
      EXPECT_EQ(a.trace[i].trainerTarget, b.trace[i].trainerTarget) << i;
      EXPECT_EQ(a.trace[i].power, b.trace[i].power) << i;
    }
  }
  EXPECT_DOUBLE_EQ(stepCompliance(back->riders[0].steps[0]), 31.25 / 40);
  EXPECT_TRUE(std::isnan(stepCompliance(back->riders[0].steps[1])));

  // A race without a workout next to it keeps none.
  const StoreOutcome plain = storeRace(path, test::makeRace(test::kStart + 10, "TRASA4.CSV", test::kShaA));
  const std::optional<RaceRecord> plainBack = readRace(path, plain.raceId);
  ASSERT_TRUE(plainBack.has_value());
  EXPECT_TRUE(plainBack->workoutName.empty());
  EXPECT_TRUE(plainBack->workoutSteps.empty());
  EXPECT_TRUE(plainBack->riders[0].steps.empty());
  EXPECT_EQ(plainBack->riders[0].trace[0].target, kNoReading);
  SQLite::Database db(path);
  EXPECT_EQ(
      db.execAndGet("SELECT count(*) FROM sample_targets WHERE race_id = " + std::to_string(plain.raceId)).getInt(), 0);
}

// The first layout, as the first program wrote it.
constexpr const char* kFirstLayout = R"sql(
CREATE TABLE races (id INTEGER PRIMARY KEY, start_utc INTEGER NOT NULL, ended TEXT NOT NULL,
  route_name TEXT NOT NULL, route_sha256 TEXT NOT NULL, route_length_m REAL NOT NULL, time_step_s REAL NOT NULL,
  pace REAL);
CREATE INDEX races_by_start ON races (start_utc, id);
CREATE TABLE riders (race_id INTEGER NOT NULL REFERENCES races (id) ON DELETE CASCADE, number INTEGER NOT NULL,
  mass_kg REAL NOT NULL, kind TEXT NOT NULL, device_address TEXT, distance_m REAL NOT NULL, time_s REAL NOT NULL,
  energy_j REAL NOT NULL, avg_speed_kmh REAL NOT NULL, finished INTEGER NOT NULL, place INTEGER NOT NULL,
  PRIMARY KEY (race_id, number)) WITHOUT ROWID;
CREATE TABLE samples (race_id INTEGER NOT NULL, rider INTEGER NOT NULL, seq INTEGER NOT NULL, time_s REAL NOT NULL,
  distance_m REAL NOT NULL, altitude_m REAL NOT NULL, speed_ms REAL NOT NULL, power_w INTEGER NOT NULL,
  heart_rate_bpm INTEGER, cadence_rpm INTEGER, PRIMARY KEY (race_id, rider, seq),
  FOREIGN KEY (race_id, rider) REFERENCES riders (race_id, number) ON DELETE CASCADE) WITHOUT ROWID;
INSERT INTO races VALUES (7, 1700000000, 'finish', 'TRASA1.CSV', 'ab', 1000, 0.01, NULL);
INSERT INTO riders VALUES (7, 1, 80, 'joystick', NULL, 1000, 100, 20000, 36, 1, 1);
INSERT INTO samples VALUES (7, 1, 0, 0, 0.1, 100, 0.1, 300, NULL, NULL);
INSERT INTO samples VALUES (7, 1, 1, 1, 10.1, 100, 10, 210, 130, 85);
PRAGMA user_version = 1;
)sql";

TEST(HistoryWorkouts, AHistoryOfTheFirstLayoutIsReadAsItIsAndBroughtUpToDateByTheNextStore) {
  test::TempDir folder;
  const std::string path = folder / "history.sqlite";
  {
    SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(kFirstLayout);
  }
  const auto expectOldRace = [&path] {
    const std::vector<RaceRecord> races = listRaces(path, {});
    ASSERT_FALSE(races.empty());
    EXPECT_EQ(races.back().id, 7);
    const std::optional<RaceRecord> old = readRace(path, 7);
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->routeName, "TRASA1.CSV");
    EXPECT_TRUE(old->workoutName.empty());
    ASSERT_EQ(old->riders.size(), 1u);
    EXPECT_EQ(old->riders[0].ftp, 0);
    ASSERT_EQ(old->riders[0].trace.size(), 2u);
    EXPECT_EQ(old->riders[0].trace[1].power, 210);
    EXPECT_EQ(old->riders[0].trace[1].target, kNoReading);
    EXPECT_FALSE(bestTimes(path).empty());
  };
  expectOldRace();
  {
    SQLite::Database db(path);
    EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), 1) << "reading changed the file";
  }
  const StoreOutcome outcome = storeRace(path, workoutRace());
  ASSERT_TRUE(outcome.stored) << outcome.problem;
  expectOldRace();
  const std::optional<RaceRecord> back = readRace(path, outcome.raceId);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->workoutName, "Interwaly 3x");
  EXPECT_EQ(back->riders[2].steps.size(), 3u);
  SQLite::Database db(path);
  EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), kHistorySchemaVersion);
}

}  // namespace
}  // namespace korbalin
