#include "history/history.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

#include "files/safe_file.h"

namespace korbalin {
namespace {

// kMigrations[v] brings a file from user_version v to v + 1, so a file of any
// earlier layout is brought up to date step by step, in one transaction with
// the race it is opened for.
constexpr std::array<const char*, kHistorySchemaVersion> kMigrations = {
    R"sql(
CREATE TABLE races (
  id INTEGER PRIMARY KEY,
  start_utc INTEGER NOT NULL,
  ended TEXT NOT NULL,
  route_name TEXT NOT NULL,
  route_sha256 TEXT NOT NULL,
  route_length_m REAL NOT NULL,
  time_step_s REAL NOT NULL,
  pace REAL
);
CREATE INDEX races_by_start ON races (start_utc, id);
CREATE TABLE riders (
  race_id INTEGER NOT NULL REFERENCES races (id) ON DELETE CASCADE,
  number INTEGER NOT NULL,
  mass_kg REAL NOT NULL,
  kind TEXT NOT NULL,
  device_address TEXT,
  distance_m REAL NOT NULL,
  time_s REAL NOT NULL,
  energy_j REAL NOT NULL,
  avg_speed_kmh REAL NOT NULL,
  finished INTEGER NOT NULL,
  place INTEGER NOT NULL,
  PRIMARY KEY (race_id, number)
) WITHOUT ROWID;
CREATE TABLE samples (
  race_id INTEGER NOT NULL,
  rider INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  time_s REAL NOT NULL,
  distance_m REAL NOT NULL,
  altitude_m REAL NOT NULL,
  speed_ms REAL NOT NULL,
  power_w INTEGER NOT NULL,
  heart_rate_bpm INTEGER,
  cadence_rpm INTEGER,
  PRIMARY KEY (race_id, rider, seq),
  FOREIGN KEY (race_id, rider) REFERENCES riders (race_id, number) ON DELETE CASCADE
) WITHOUT ROWID;
)sql",
    // Every device a rider rode with, named; the power devices the first
    // layout kept by their address alone come along. Each sample's place on
    // a route that gives its points' places.
    R"sql(
CREATE TABLE devices (
  race_id INTEGER NOT NULL,
  rider INTEGER NOT NULL,
  role TEXT NOT NULL,
  address TEXT NOT NULL,
  name TEXT,
  PRIMARY KEY (race_id, rider, role),
  FOREIGN KEY (race_id, rider) REFERENCES riders (race_id, number) ON DELETE CASCADE
) WITHOUT ROWID;
INSERT INTO devices (race_id, rider, role, address)
  SELECT race_id, number, 'power', device_address FROM riders WHERE device_address IS NOT NULL;
ALTER TABLE samples ADD COLUMN latitude_deg REAL;
ALTER TABLE samples ADD COLUMN longitude_deg REAL;
)sql",
    // The structured workout a race rode: its name and steps, each rider's FTP and result a step, and the targets
    // at each sample (only where there was one, so a race without a workout stores nothing more).
    R"sql(
ALTER TABLE races ADD COLUMN workout_name TEXT;
ALTER TABLE riders ADD COLUMN ftp_w REAL;
CREATE TABLE workout_steps (
  race_id INTEGER NOT NULL REFERENCES races (id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  start_s REAL NOT NULL,
  duration_s REAL NOT NULL,
  free_ride INTEGER NOT NULL,
  PRIMARY KEY (race_id, seq)
) WITHOUT ROWID;
CREATE TABLE rider_steps (
  race_id INTEGER NOT NULL,
  rider INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  target_w REAL NOT NULL,
  avg_power_w REAL NOT NULL,
  ridden_s REAL NOT NULL,
  target_s REAL NOT NULL,
  within_s REAL NOT NULL,
  PRIMARY KEY (race_id, rider, seq),
  FOREIGN KEY (race_id, rider) REFERENCES riders (race_id, number) ON DELETE CASCADE
) WITHOUT ROWID;
CREATE TABLE sample_targets (
  race_id INTEGER NOT NULL,
  rider INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  target_w INTEGER,
  trainer_target_w INTEGER,
  PRIMARY KEY (race_id, rider, seq),
  FOREIGN KEY (race_id, rider) REFERENCES riders (race_id, number) ON DELETE CASCADE
) WITHOUT ROWID;
)sql",
};

constexpr std::array<const char*, 3> kRaceEndTexts = {"finish", "escape", "window_closed"};
constexpr std::array<const char*, 3> kDeviceRoleTexts = {"power", "heart_rate", "cadence"};

// The first layout with the devices table and the samples' places.
constexpr int kDevicesLayout = 2;
// The first layout that keeps workouts.
constexpr int kWorkoutsLayout = 3;

int userVersion(SQLite::Database& db) {
  return db.execAndGet("PRAGMA user_version").getInt();
}

// Why a file of a later layout than this program's is left alone.
std::string newerLayoutProblem(const std::string& path, int version) {
  return path + ": written by a newer version of korbalin (layout " + std::to_string(version) + ")";
}

// Why a file is no history of this program's: empty for one that is, or for
// an empty database that becomes one. Another program's database is known by
// tables of its own with no layout of ours, or a layout without our tables.
std::string foreignProblem(SQLite::Database& db, const std::string& path, int version) {
  const int objects = db.execAndGet("SELECT count(*) FROM sqlite_master").getInt();
  if (version == 0 && objects == 0) return {};
  const int ours =
      db.execAndGet(
            "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('races', 'riders', 'samples')")
          .getInt();
  if (version > 0 && ours == 3) return {};
  return path + ": not a korbalin history (another program's database); left as it is";
}

// A history is a regular file (or none yet): SQLite would put its journal
// beside a device or a FIFO, and wait on a FIFO for ever.
std::string notAFileProblem(const std::string& path) {
  const std::string why = notARegularFile(path);
  return why.empty() ? why : path + ": " + why + "; left as it is";
}

void migrate(SQLite::Database& db, int from) {
  for (int v = from; v < kHistorySchemaVersion; ++v) db.exec(kMigrations[static_cast<std::size_t>(v)]);
  // A pragma takes no bound parameter; the value is the program's own constant.
  if (from < kHistorySchemaVersion) db.exec("PRAGMA user_version = " + std::to_string(kHistorySchemaVersion));
}

void bindReading(SQLite::Statement& statement, int index, std::int16_t value) {
  if (value == kNoReading) {
    statement.bind(index);
  } else {
    statement.bind(index, value);
  }
}

void bindPosition(SQLite::Statement& statement, int index, double degrees) {
  if (std::isnan(degrees)) {
    statement.bind(index);
  } else {
    statement.bind(index, degrees);
  }
}

std::int16_t readingFrom(const SQLite::Column& column) {
  return column.isNull() ? kNoReading : static_cast<std::int16_t>(column.getInt());
}

// The workout the race rode, if it rode one.
void insertWorkout(SQLite::Database& db, std::int64_t raceId, const RaceRecord& race) {
  if (race.workoutName.empty() && race.workoutSteps.empty()) return;
  SQLite::Statement name(db, "UPDATE races SET workout_name = ? WHERE id = ?");
  name.bind(1, race.workoutName);
  name.bind(2, raceId);
  name.exec();
  SQLite::Statement stepRow(
      db, "INSERT INTO workout_steps (race_id, seq, start_s, duration_s, free_ride) VALUES (?, ?, ?, ?, ?)");
  std::int64_t seq = 0;
  for (const WorkoutStepRecord& step : race.workoutSteps) {
    stepRow.bind(1, raceId);
    stepRow.bind(2, seq++);
    stepRow.bind(3, step.startSeconds);
    stepRow.bind(4, step.durationSeconds);
    stepRow.bind(5, step.freeRide ? 1 : 0);
    stepRow.exec();
    stepRow.reset();
  }
  SQLite::Statement ftp(db, "UPDATE riders SET ftp_w = ? WHERE race_id = ? AND number = ?");
  SQLite::Statement resultRow(
      db,
      "INSERT INTO rider_steps (race_id, rider, seq, target_w, avg_power_w, ridden_s, target_s, "
      "within_s) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  SQLite::Statement targetRow(
      db, "INSERT INTO sample_targets (race_id, rider, seq, target_w, trainer_target_w) VALUES (?, ?, ?, ?, ?)");
  for (const RiderRecord& rider : race.riders) {
    ftp.bind(1, rider.ftp);
    ftp.bind(2, raceId);
    ftp.bind(3, rider.number);
    ftp.exec();
    ftp.reset();
    seq = 0;
    for (const StepResultRecord& result : rider.steps) {
      resultRow.bind(1, raceId);
      resultRow.bind(2, rider.number);
      resultRow.bind(3, seq++);
      resultRow.bind(4, result.targetWatts);
      resultRow.bind(5, result.averagePower);
      resultRow.bind(6, result.seconds);
      resultRow.bind(7, result.targetSeconds);
      resultRow.bind(8, result.withinSeconds);
      resultRow.exec();
      resultRow.reset();
    }
    seq = 0;
    for (const TraceSample& sample : rider.trace) {
      const std::int64_t index = seq++;
      if (sample.target == kNoReading && sample.trainerTarget == kNoReading) continue;
      targetRow.bind(1, raceId);
      targetRow.bind(2, rider.number);
      targetRow.bind(3, index);
      bindReading(targetRow, 4, sample.target);
      bindReading(targetRow, 5, sample.trainerTarget);
      targetRow.exec();
      targetRow.reset();
    }
  }
}

// The workout of race id, read into race and its riders (their traces read already), from a file that keeps them.
void readWorkout(SQLite::Database& db, std::int64_t id, RaceRecord& race) {
  SQLite::Statement name(db, "SELECT workout_name FROM races WHERE id = ?");
  name.bind(1, id);
  if (name.executeStep() && !name.getColumn(0).isNull()) race.workoutName = name.getColumn(0).getString();
  SQLite::Statement steps(db,
                          "SELECT start_s, duration_s, free_ride FROM workout_steps WHERE race_id = ? ORDER BY seq");
  steps.bind(1, id);
  while (steps.executeStep()) {
    race.workoutSteps.push_back(
        {steps.getColumn(0).getDouble(), steps.getColumn(1).getDouble(), steps.getColumn(2).getInt() != 0});
  }
  SQLite::Statement ftp(db, "SELECT ftp_w FROM riders WHERE race_id = ? AND number = ?");
  SQLite::Statement results(db,
                            "SELECT target_w, avg_power_w, ridden_s, target_s, within_s FROM rider_steps"
                            " WHERE race_id = ? AND rider = ? ORDER BY seq");
  SQLite::Statement targets(
      db, "SELECT seq, target_w, trainer_target_w FROM sample_targets WHERE race_id = ? AND rider = ? ORDER BY seq");
  for (RiderRecord& rider : race.riders) {
    ftp.bind(1, id);
    ftp.bind(2, rider.number);
    if (ftp.executeStep() && !ftp.getColumn(0).isNull()) rider.ftp = ftp.getColumn(0).getDouble();
    ftp.reset();
    results.bind(1, id);
    results.bind(2, rider.number);
    while (results.executeStep()) {
      rider.steps.push_back({results.getColumn(0).getDouble(), results.getColumn(1).getDouble(),
                             results.getColumn(2).getDouble(), results.getColumn(3).getDouble(),
                             results.getColumn(4).getDouble()});
    }
    results.reset();
    targets.bind(1, id);
    targets.bind(2, rider.number);
    while (targets.executeStep()) {
      const std::int64_t seq = targets.getColumn(0).getInt64();
      if (seq < 0 || seq >= static_cast<std::int64_t>(rider.trace.size())) continue;
      TraceSample& sample = rider.trace[static_cast<std::size_t>(seq)];
      sample.target = readingFrom(targets.getColumn(1));
      sample.trainerTarget = readingFrom(targets.getColumn(2));
    }
    targets.reset();
  }
}

std::int64_t insertRace(SQLite::Database& db, const RaceRecord& race) {
  SQLite::Statement raceRow(db,
                            "INSERT INTO races (start_utc, ended, route_name, route_sha256, route_length_m, "
                            "time_step_s, pace) VALUES (?, ?, ?, ?, ?, ?, ?)");
  raceRow.bind(1, static_cast<std::int64_t>(race.startUtc));
  raceRow.bind(2, raceEndText(race.end));
  raceRow.bind(3, race.routeName);
  raceRow.bind(4, race.routeSha256);
  raceRow.bind(5, race.routeLength);
  raceRow.bind(6, race.timeStep);
  if (race.pace > 0) {
    raceRow.bind(7, race.pace);
  } else {
    raceRow.bind(7);
  }
  raceRow.exec();
  const std::int64_t raceId = db.getLastInsertRowid();

  SQLite::Statement riderRow(
      db,
      "INSERT INTO riders (race_id, number, mass_kg, kind, device_address, distance_m, "
      "time_s, energy_j, avg_speed_kmh, finished, place) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  SQLite::Statement deviceRow(db, "INSERT INTO devices (race_id, rider, role, address, name) VALUES (?, ?, ?, ?, ?)");
  SQLite::Statement sampleRow(db,
                              "INSERT INTO samples (race_id, rider, seq, time_s, distance_m, altitude_m, speed_ms, "
                              "power_w, heart_rate_bpm, cadence_rpm, latitude_deg, longitude_deg) "
                              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  for (const RiderRecord& rider : race.riders) {
    riderRow.bind(1, raceId);
    riderRow.bind(2, rider.number);
    riderRow.bind(3, rider.mass);
    riderRow.bind(4, riderKindText(rider.kind));
    if (rider.deviceAddress.empty()) {
      riderRow.bind(5);
    } else {
      riderRow.bind(5, rider.deviceAddress);
    }
    riderRow.bind(6, rider.distance);
    riderRow.bind(7, rider.raceTime);
    riderRow.bind(8, rider.energy);
    riderRow.bind(9, rider.averageSpeed);
    riderRow.bind(10, rider.finished ? 1 : 0);
    riderRow.bind(11, rider.place);
    riderRow.exec();
    riderRow.reset();

    for (const DeviceRecord& device : rider.devices) {
      deviceRow.bind(1, raceId);
      deviceRow.bind(2, rider.number);
      deviceRow.bind(3, deviceRoleText(device.role));
      deviceRow.bind(4, device.address);
      if (device.name.empty()) {
        deviceRow.bind(5);
      } else {
        deviceRow.bind(5, device.name);
      }
      deviceRow.exec();
      deviceRow.reset();
    }

    std::int64_t seq = 0;
    for (const TraceSample& sample : rider.trace) {
      sampleRow.bind(1, raceId);
      sampleRow.bind(2, rider.number);
      sampleRow.bind(3, seq++);
      sampleRow.bind(4, sample.time);
      sampleRow.bind(5, sample.distance);
      sampleRow.bind(6, sample.altitude);
      sampleRow.bind(7, sample.speed);
      sampleRow.bind(8, sample.power);
      bindReading(sampleRow, 9, sample.heartRate);
      bindReading(sampleRow, 10, sample.cadence);
      bindPosition(sampleRow, 11, sample.latitude);
      bindPosition(sampleRow, 12, sample.longitude);
      sampleRow.exec();
      sampleRow.reset();
    }
  }
  insertWorkout(db, raceId, race);
  return raceId;
}

// An open history and the layout it was written in.
struct ReadableHistory {
  SQLite::Database db;
  int layout = 0;
};

// The file for reading, or a HistoryError; nullopt for a file that holds no
// races yet (no tables). A file of an earlier layout is read as it is: the
// next race stored brings it up to date.
std::optional<ReadableHistory> openForReading(const std::string& path) {
  if (const std::string problem = notAFileProblem(path); !problem.empty()) throw HistoryError(problem);
  try {
    SQLite::Database db(path, SQLite::OPEN_READONLY, kHistoryBusyTimeoutMs);
    const int version = userVersion(db);
    if (version > kHistorySchemaVersion) {
      throw HistoryError(newerLayoutProblem(path, version));
    }
    if (const std::string problem = foreignProblem(db, path, version); !problem.empty()) throw HistoryError(problem);
    if (version == 0) return std::nullopt;
    return ReadableHistory{std::move(db), version};
  } catch (const SQLite::Exception& e) {
    throw HistoryError(path + ": " + e.what());
  }
}

template <typename Reader>
auto readOrThrow(const std::string& path, Reader reader) {
  try {
    return reader();
  } catch (const SQLite::Exception& e) {
    throw HistoryError(path + ": " + e.what());
  }
}

// Columns 0 to 7 of a races row.
constexpr const char* kRaceColumns =
    "ra.id, ra.start_utc, ra.ended, ra.route_name, ra.route_sha256, ra.route_length_m, ra.time_step_s, ra.pace";
// Columns 0 to 9 from the given index of a riders row.
constexpr const char* kRiderColumns =
    "ri.number, ri.mass_kg, ri.kind, ri.device_address, ri.distance_m, ri.time_s, ri.energy_j, ri.avg_speed_kmh, "
    "ri.finished, ri.place";

RaceRecord raceFrom(SQLite::Statement& row) {
  RaceRecord race;
  race.id = row.getColumn(0).getInt64();
  race.startUtc = row.getColumn(1).getInt64();
  race.end = raceEndFromText(row.getColumn(2).getString()).value_or(RaceEnd::Finish);
  race.routeName = row.getColumn(3).getString();
  race.routeSha256 = row.getColumn(4).getString();
  race.routeLength = row.getColumn(5).getDouble();
  race.timeStep = row.getColumn(6).getDouble();
  race.pace = row.getColumn(7).isNull() ? 0.0 : row.getColumn(7).getDouble();
  return race;
}

RiderRecord riderFrom(SQLite::Statement& row, int first) {
  RiderRecord rider;
  rider.number = row.getColumn(first).getInt();
  rider.mass = row.getColumn(first + 1).getDouble();
  rider.kind = riderKindFromText(row.getColumn(first + 2).getString()).value_or(RiderKind::ConstantPower);
  rider.deviceAddress = row.getColumn(first + 3).getString();
  rider.distance = row.getColumn(first + 4).getDouble();
  rider.raceTime = row.getColumn(first + 5).getDouble();
  rider.energy = row.getColumn(first + 6).getDouble();
  rider.averageSpeed = row.getColumn(first + 7).getDouble();
  rider.finished = row.getColumn(first + 8).getInt() != 0;
  rider.place = row.getColumn(first + 9).getInt();
  return rider;
}

double positionFrom(const SQLite::Column& column) {
  return column.isNull() ? kNoPosition : column.getDouble();
}

}  // namespace

double stepCompliance(const StepResultRecord& step) {
  return step.targetSeconds > 0 ? step.withinSeconds / step.targetSeconds : std::nan("");
}

std::string defaultHistoryPath(const char* xdgDataHome, const char* home) {
  constexpr const char* kFile = "/korbalin/history.sqlite";
  if (xdgDataHome != nullptr && *xdgDataHome != '\0') return std::string(xdgDataHome) + kFile;
  if (home != nullptr && *home != '\0') return std::string(home) + "/.local/share" + kFile;
  return {};
}

const char* raceEndText(RaceEnd end) {
  return kRaceEndTexts[static_cast<std::size_t>(end)];
}
const char* deviceRoleText(DeviceRole role) {
  return kDeviceRoleTexts[static_cast<std::size_t>(role)];
}

std::optional<RaceEnd> raceEndFromText(const std::string& text) {
  for (std::size_t i = 0; i < kRaceEndTexts.size(); ++i) {
    if (text == kRaceEndTexts[i]) return static_cast<RaceEnd>(i);
  }
  return std::nullopt;
}

std::optional<DeviceRole> deviceRoleFromText(const std::string& text) {
  for (std::size_t i = 0; i < kDeviceRoleTexts.size(); ++i) {
    if (text == kDeviceRoleTexts[i]) return static_cast<DeviceRole>(i);
  }
  return std::nullopt;
}

StoreOutcome storeRace(const std::string& path, const RaceRecord& race, int busyTimeoutMs) {
  StoreOutcome outcome;
  outcome.problem = notAFileProblem(path);
  if (!outcome.problem.empty()) return outcome;
  try {
    SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, busyTimeoutMs);
    // Looked at before anything is written: a newer program's file, or
    // another program's, is never touched, not even its journal mode.
    const int version = userVersion(db);
    if (version > kHistorySchemaVersion) {
      outcome.problem = newerLayoutProblem(path, version) + "; the race is not stored";
      return outcome;
    }
    outcome.problem = foreignProblem(db, path, version);
    if (!outcome.problem.empty()) return outcome;
    // WAL lets two games store at once and the results tool read while a
    // game writes; a commit is kept when the process is killed, and NORMAL
    // syncing loses nothing then (only a power cut may drop the last race).
    db.exec("PRAGMA journal_mode = WAL");
    db.exec("PRAGMA synchronous = NORMAL");
    // IMMEDIATE takes the write lock at once, so two stores never both
    // read the old layout and then both migrate it.
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    const int current = userVersion(db);
    if (current > kHistorySchemaVersion) {
      outcome.problem = newerLayoutProblem(path, current) + "; the race is not stored";
      return outcome;
    }
    migrate(db, current);
    outcome.raceId = insertRace(db, race);
    transaction.commit();
    outcome.stored = true;
  } catch (const SQLite::Exception& e) {
    outcome.problem = path + ": " + e.what();
  } catch (const std::bad_alloc&) {
    outcome.problem = path + ": out of memory";
  }
  return outcome;
}

std::vector<RaceRecord> listRaces(const std::string& path, const RaceFilter& filter) {
  std::optional<ReadableHistory> history = openForReading(path);
  if (!history) return {};
  return readOrThrow(path, [&] {
    SQLite::Statement rows(history->db, std::string("SELECT ") + kRaceColumns + ", " + kRiderColumns +
                                            " FROM races ra LEFT JOIN riders ri ON ri.race_id = ra.id"
                                            " WHERE ra.id IN (SELECT id FROM races WHERE ?1 = '' OR route_name = ?1"
                                            "   ORDER BY start_utc DESC, id DESC LIMIT ?2)"
                                            " ORDER BY ra.start_utc DESC, ra.id DESC, ri.number");
    rows.bind(1, filter.routeName);
    rows.bind(2, filter.limit < 0 ? -1 : filter.limit);
    std::vector<RaceRecord> races;
    while (rows.executeStep()) {
      const std::int64_t id = rows.getColumn(0).getInt64();
      if (races.empty() || races.back().id != id) races.push_back(raceFrom(rows));
      if (!rows.getColumn(8).isNull()) races.back().riders.push_back(riderFrom(rows, 8));
    }
    return races;
  });
}

std::optional<RaceRecord> readRace(const std::string& path, std::int64_t id) {
  std::optional<ReadableHistory> history = openForReading(path);
  if (!history) return std::nullopt;
  SQLite::Database* db = &history->db;
  return readOrThrow(path, [&]() -> std::optional<RaceRecord> {
    SQLite::Statement raceRow(*db, std::string("SELECT ") + kRaceColumns + " FROM races ra WHERE ra.id = ?");
    raceRow.bind(1, static_cast<std::int64_t>(id));
    if (!raceRow.executeStep()) return std::nullopt;
    RaceRecord race = raceFrom(raceRow);

    SQLite::Statement riderRows(
        *db, std::string("SELECT ") + kRiderColumns + " FROM riders ri WHERE ri.race_id = ? ORDER BY ri.number");
    riderRows.bind(1, static_cast<std::int64_t>(id));
    while (riderRows.executeStep()) race.riders.push_back(riderFrom(riderRows, 0));

    if (history->layout >= kDevicesLayout) {
      SQLite::Statement deviceRows(
          *db,
          "SELECT rider, role, address, name FROM devices WHERE race_id = ?"
          " ORDER BY rider, CASE role WHEN 'power' THEN 0 WHEN 'heart_rate' THEN 1 ELSE 2 END");
      deviceRows.bind(1, static_cast<std::int64_t>(id));
      while (deviceRows.executeStep()) {
        const int number = deviceRows.getColumn(0).getInt();
        const std::optional<DeviceRole> role = deviceRoleFromText(deviceRows.getColumn(1).getString());
        const auto rider = std::find_if(race.riders.begin(), race.riders.end(),
                                        [number](const RiderRecord& candidate) { return candidate.number == number; });
        // A role a later program added is not this one's to name.
        if (!role || rider == race.riders.end()) continue;
        rider->devices.push_back(
            DeviceRecord{*role, deviceRows.getColumn(2).getString(), deviceRows.getColumn(3).getString()});
      }
    } else {
      for (RiderRecord& rider : race.riders) {
        if (!rider.deviceAddress.empty())
          rider.devices.push_back(DeviceRecord{DeviceRole::Power, rider.deviceAddress, {}});
      }
    }

    const bool placed = history->layout >= kDevicesLayout;
    SQLite::Statement sampleRows(
        *db, std::string("SELECT time_s, distance_m, altitude_m, speed_ms, power_w, heart_rate_bpm, "
                         "cadence_rpm") +
                 (placed ? ", latitude_deg, longitude_deg" : "") +
                 " FROM samples WHERE race_id = ? AND rider = ? ORDER BY seq");
    for (RiderRecord& rider : race.riders) {
      sampleRows.bind(1, static_cast<std::int64_t>(id));
      sampleRows.bind(2, rider.number);
      while (sampleRows.executeStep()) {
        TraceSample sample;
        sample.time = sampleRows.getColumn(0).getDouble();
        sample.distance = sampleRows.getColumn(1).getDouble();
        sample.altitude = sampleRows.getColumn(2).getDouble();
        sample.speed = sampleRows.getColumn(3).getDouble();
        sample.power = static_cast<std::int16_t>(sampleRows.getColumn(4).getInt());
        sample.heartRate = readingFrom(sampleRows.getColumn(5));
        sample.cadence = readingFrom(sampleRows.getColumn(6));
        if (placed) {
          sample.latitude = positionFrom(sampleRows.getColumn(7));
          sample.longitude = positionFrom(sampleRows.getColumn(8));
        }
        rider.trace.push_back(sample);
      }
      sampleRows.reset();
    }
    if (history->layout >= kWorkoutsLayout) readWorkout(*db, id, race);
    return race;
  });
}

std::vector<BestTime> bestTimes(const std::string& path) {
  std::optional<ReadableHistory> history = openForReading(path);
  if (!history) return {};
  return readOrThrow(path, [&] {
    // Equal times go to the earlier race, then to the lower rider number.
    SQLite::Statement rows(history->db,
                           "SELECT route_name, route_sha256, kind, time_s, avg_speed_kmh, id, number, start_utc FROM"
                           " (SELECT ra.route_name, ra.route_sha256, ri.kind, ri.time_s, ri.avg_speed_kmh, ra.id,"
                           "   ri.number, ra.start_utc, ROW_NUMBER() OVER (PARTITION BY ra.route_sha256, ri.kind"
                           "   ORDER BY ri.time_s, ra.id, ri.number) AS rank"
                           "  FROM riders ri JOIN races ra ON ra.id = ri.race_id WHERE ri.finished = 1)"
                           " WHERE rank = 1 ORDER BY route_name, route_sha256, kind");
    std::vector<BestTime> bests;
    while (rows.executeStep()) {
      BestTime best;
      best.routeName = rows.getColumn(0).getString();
      best.routeSha256 = rows.getColumn(1).getString();
      best.kind = riderKindFromText(rows.getColumn(2).getString()).value_or(RiderKind::ConstantPower);
      best.raceTime = rows.getColumn(3).getDouble();
      best.averageSpeed = rows.getColumn(4).getDouble();
      best.raceId = rows.getColumn(5).getInt64();
      best.riderNumber = rows.getColumn(6).getInt();
      best.startUtc = rows.getColumn(7).getInt64();
      bests.push_back(best);
    }
    return bests;
  });
}

}  // namespace korbalin
