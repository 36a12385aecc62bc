/*
 * Keeps finished races in an SQLite file and reads them back. A race comes in through keep, waits
 * in a queue guarded by a mutex, and is taken by the writer's thread, which stores it with
 * storeServerRace; that opens the file anew for each race, lays out the tables if needed and
 * inserts the race and its riders in one transaction. Problems on this path travel as text, not as
 * exceptions, while readServerRaces throws. placeRiders must have run before a race is stored,
 * since the places are written as they stand in the rows.
 */
#include "tools/server/server_history.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace korbalin {
namespace {

// The index matches the order readServerRaces asks for. The key on race_id and number makes a
// second rider with the same number fail the insert, and with it the whole race. prepare trusts a
// matching user_version without looking at the columns, so a change here needs a new
// kServerHistorySchemaVersion.
constexpr const char* kSchema = R"sql(
CREATE TABLE races (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  start_utc INTEGER NOT NULL,
  route_text TEXT NOT NULL,
  route_sha256 TEXT NOT NULL,
  route_length_m REAL NOT NULL,
  time_step_s REAL NOT NULL,
  pace REAL NOT NULL,
  raced_s REAL NOT NULL,
  machines INTEGER NOT NULL
);
CREATE INDEX races_by_start ON races (start_utc, id);
CREATE TABLE riders (
  race_id INTEGER NOT NULL REFERENCES races (id) ON DELETE CASCADE,
  number INTEGER NOT NULL,
  machine INTEGER NOT NULL,
  distance_m REAL NOT NULL,
  time_s REAL NOT NULL,
  energy_j REAL NOT NULL,
  avg_speed_kmh REAL NOT NULL,
  power_w INTEGER NOT NULL,
  finished INTEGER NOT NULL,
  stood INTEGER NOT NULL,
  place INTEGER NOT NULL,
  PRIMARY KEY (race_id, number)
);
)sql";

// Brings a new file to the layout; refuses one of another layout or program.
void prepare(SQLite::Database& db, const std::string& path) {
  const int version = db.execAndGet("PRAGMA user_version").getInt();
  if (version == kServerHistorySchemaVersion) return;
  // A new file has user_version 0 and no tables. Version 0 with a races table was laid out by
  // something else, and any other number is another layout.
  if (version != 0 || db.tableExists("races")) {
    throw std::runtime_error(path + ": not a race server's history of this layout (user_version " +
                             std::to_string(version) + ")");
  }
  // The caller's transaction covers both the tables and the version number, so a failure between
  // them leaves neither behind.
  db.exec(kSchema);
  db.exec("PRAGMA user_version = " + std::to_string(kServerHistorySchemaVersion));
}

}  // namespace

// A variable that is set but empty counts as unset. With XDG_DATA_HOME as /data the answer is
// /data/korbalin/server.sqlite; on an empty answer serve keeps no races.
std::string defaultServerHistoryPath(const char* xdgDataHome, const char* home) {
  constexpr const char* kFile = "/korbalin/server.sqlite";
  if (xdgDataHome != nullptr && *xdgDataHome != '\0') return std::string(xdgDataHome) + kFile;
  if (home != nullptr && *home != '\0') return std::string(home) + "/.local/share" + kFile;
  return {};
}

std::string sha256Hex(const std::string& bytes) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
  sha256_digest(&context, digest.size(), digest.data());
  constexpr const char* kHex = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : digest) {
    // High four bits first: the byte 0xa7 gives a, then 7, so the 32 bytes become 64 digits.
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

void placeRiders(std::vector<ServerRiderRow>& riders) {
  // Pointers are sorted, not the rows, so the riders stay in rider order and only their place
  // changes.
  std::vector<ServerRiderRow*> order;
  for (ServerRiderRow& r : riders) order.push_back(&r);
  // Riders 1 (finished in 100 s), 2 (not finished, 900 m) and 3 (finished in 95 s) sort as 3, 1, 2
  // and get places 2, 3 and 1. Riders level on time or distance still get different places, the
  // lower number first.
  std::stable_sort(order.begin(), order.end(), [](const ServerRiderRow* a, const ServerRiderRow* b) {
    if (a->finished != b->finished) return a->finished;
    if (a->finished && a->raceTime != b->raceTime) return a->raceTime < b->raceTime;
    if (!a->finished && a->distance != b->distance) return a->distance > b->distance;
    return a->number < b->number;
  });
  for (std::size_t i = 0; i < order.size(); ++i) order[i]->place = static_cast<int>(i) + 1;
}

std::string storeServerRace(const std::string& path, const ServerRaceRow& race, int busyTimeoutMs) {
  try {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // The error code is not read: if the folder cannot be made, opening the file below fails and
    // that is what gets reported. A bare file name has no folder to make.
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.setBusyTimeout(busyTimeoutMs);
    // If anything below throws before commit, the transaction's destructor rolls back, so no race
    // is left with only some of its riders.
    SQLite::Transaction transaction(db);
    prepare(db, path);
    SQLite::Statement raceRow(db,
                              "INSERT INTO races (name, start_utc, route_text, route_sha256, route_length_m, "
                              "time_step_s, pace, raced_s, machines) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    raceRow.bind(1, race.name);
    raceRow.bind(2, static_cast<std::int64_t>(race.startUtc));
    raceRow.bind(3, race.routeText);
    raceRow.bind(4, race.routeSha256);
    raceRow.bind(5, race.routeLength);
    raceRow.bind(6, race.timeStep);
    raceRow.bind(7, race.pace);
    raceRow.bind(8, race.raced);
    raceRow.bind(9, race.machines);
    raceRow.exec();
    // Read before the riders go in, because each insert into riders changes the last row id.
    const std::int64_t id = db.getLastInsertRowid();
    SQLite::Statement riderRow(db,
                               "INSERT INTO riders (race_id, number, machine, distance_m, time_s, energy_j, "
                               "avg_speed_kmh, power_w, finished, stood, place) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
                               "?, ?)");
    for (const ServerRiderRow& r : race.riders) {
      riderRow.bind(1, id);
      riderRow.bind(2, r.number);
      riderRow.bind(3, r.machine);
      riderRow.bind(4, r.distance);
      riderRow.bind(5, r.raceTime);
      riderRow.bind(6, r.energy);
      riderRow.bind(7, r.averageSpeed);
      riderRow.bind(8, r.power);
      riderRow.bind(9, r.finished ? 1 : 0);
      riderRow.bind(10, r.stood ? 1 : 0);
      riderRow.bind(11, r.place);
      riderRow.exec();
      // SQLite needs a statement reset before it can be bound and run again for the next rider.
      riderRow.reset();
    }
    transaction.commit();
    return {};
  } catch (const std::exception& error) {
    // The message from prepare already begins with the path, so the path is put in front only when
    // it is not there yet.
    const std::string what = error.what();
    // SQLite's own messages do not name the file.
    return what.rfind(path, 0) == 0 ? what : path + ": " + what;
  }
}

std::vector<ServerRaceRow> readServerRaces(const std::string& path) {
  try {
    // Read-only, so a missing file is an error and is not created empty.
    SQLite::Database db(path, SQLite::OPEN_READONLY);
    std::vector<ServerRaceRow> races;
    SQLite::Statement raceRows(db,
                               "SELECT id, name, start_utc, route_text, route_sha256, route_length_m, time_step_s, "
                               "pace, raced_s, machines FROM races ORDER BY start_utc, id");
    SQLite::Statement riderRows(db,
                                "SELECT number, machine, distance_m, time_s, energy_j, avg_speed_kmh, power_w, "
                                "finished, stood, place FROM riders WHERE race_id = ? ORDER BY number");
    while (raceRows.executeStep()) {
      ServerRaceRow race;
      race.id = raceRows.getColumn(0).getInt64();
      race.name = raceRows.getColumn(1).getString();
      race.startUtc = raceRows.getColumn(2).getInt64();
      race.routeText = raceRows.getColumn(3).getString();
      race.routeSha256 = raceRows.getColumn(4).getString();
      race.routeLength = raceRows.getColumn(5).getDouble();
      race.timeStep = raceRows.getColumn(6).getDouble();
      race.pace = raceRows.getColumn(7).getDouble();
      race.raced = raceRows.getColumn(8).getDouble();
      race.machines = raceRows.getColumn(9).getInt();
      // One prepared statement serves all races: it is bound to this race's id, stepped to its
      // end, and reset below so that the next id can be bound.
      riderRows.bind(1, race.id);
      while (riderRows.executeStep()) {
        ServerRiderRow r;
        r.number = riderRows.getColumn(0).getInt();
        r.machine = riderRows.getColumn(1).getInt();
        r.distance = riderRows.getColumn(2).getDouble();
        r.raceTime = riderRows.getColumn(3).getDouble();
        r.energy = riderRows.getColumn(4).getDouble();
        r.averageSpeed = riderRows.getColumn(5).getDouble();
        r.power = riderRows.getColumn(6).getInt();
        r.finished = riderRows.getColumn(7).getInt() != 0;
        r.stood = riderRows.getColumn(8).getInt() != 0;
        r.place = riderRows.getColumn(9).getInt();
        race.riders.push_back(r);
      }
      riderRows.reset();
      races.push_back(std::move(race));
    }
    return races;
  } catch (const SQLite::Exception& error) {
    throw std::runtime_error(path + ": " + error.what());
  }
}

// Members are built in the order the class declares them, and thread_ comes last, so the mutex,
// queue and flags that run uses exist before the thread starts.
ServerHistoryWriter::ServerHistoryWriter(std::string path, std::function<void(const std::string&)> warn)
    : path_(std::move(path)), warn_(std::move(warn)), thread_([this] { run(); }) {}

ServerHistoryWriter::~ServerHistoryWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so that run cannot check the flag, miss the change and then sleep
    // through the notify. The join then lasts until the queue is stored.
    ending_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void ServerHistoryWriter::keep(ServerRaceRow race) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(race));
  }
  wake_.notify_one();
}

void ServerHistoryWriter::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return ending_ || !queue_.empty(); });
    // An empty queue after the wait means ending_ is set. With two races still queued at the end,
    // both are stored before this returns.
    if (queue_.empty()) return;
    ServerRaceRow race = std::move(queue_.front());
    queue_.pop_front();
    // The file is written without the lock, so keep waits only for a queue operation and not for
    // the disk. warned_ needs no lock, as only this thread uses it. A race that fails is dropped,
    // and the next one is still tried.
    lock.unlock();
    const std::string problem = storeServerRace(path_, race);
    if (!problem.empty() && !warned_) {
      warned_ = true;
      warn_("the races are not kept: " + problem);
    }
    lock.lock();
  }
}

}  // namespace korbalin
