// The server's history: every race it held, its route and each rider's figures, kept in an SQLite file of its own
// by a thread beside the races, so that a slow or failing file never holds a tick.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korbalin {

// The layout the server writes; a file with another user_version is left alone.
inline constexpr int kServerHistorySchemaVersion = 1;
// How long a store waits for another program's write to end (ms).
inline constexpr int kServerHistoryBusyTimeoutMs = 3000;

struct ServerRiderRow {
  int number = 0;           // in the race, from 1
  int machine = 0;          // its machine's number in the race, from 1
  double distance = 0;      // m, S
  double raceTime = 0;      // s, T
  double energy = 0;        // J, E
  double averageSpeed = 0;  // km/h, Vs (0 with no race time)
  int power = 0;            // W, the last power, P
  bool finished = false;    // at or past the end distance
  bool stood = false;       // its machine was lost or left
  int place = 0;            // from 1: the finished by time, then the others by distance
};

struct ServerRaceRow {
  std::int64_t id = 0;        // given when stored
  std::string name;           // the race's name on the server
  std::int64_t startUtc = 0;  // s since 1970-01-01 00:00 UTC, tick 0
  std::string routeText;      // the route as the race rode it
  std::string routeSha256;    // 64 lower-case hex digits of routeText
  double routeLength = 0;     // m
  double timeStep = 0;        // s of simulated time per pass
  double pace = 0;            // simulated s per wall-clock s
  double raced = 0;           // s of race time
  int machines = 0;
  std::vector<ServerRiderRow> riders;  // in rider order
};

// Where the server's history lives without --history: $XDG_DATA_HOME/korbalin/server.sqlite, or
// ~/.local/share/korbalin/server.sqlite when the variable is unset or empty; empty with neither.
std::string defaultServerHistoryPath(const char* xdgDataHome, const char* home);

// 64 lower-case hex digits.
std::string sha256Hex(const std::string& bytes);

// Gives each rider its place: the finished by race time, then the others by distance, ties by number.
void placeRiders(std::vector<ServerRiderRow>& riders);

// Adds the race and its riders in one transaction, creating the file (and its folder) and tables first. Any
// fault stores nothing; the answer is then one line naming the file and why, else empty.
std::string storeServerRace(const std::string& path, const ServerRaceRow& race,
                            int busyTimeoutMs = kServerHistoryBusyTimeoutMs);

// Every race kept, oldest first, with its riders. Throws std::runtime_error naming the file when it cannot be read.
std::vector<ServerRaceRow> readServerRaces(const std::string& path);

// Keeps races on a thread of its own; the first failure is warned of once through warn (on that thread), the later
// ones say nothing. The destructor writes what is queued and ends the thread.
class ServerHistoryWriter {
 public:
  ServerHistoryWriter(std::string path, std::function<void(const std::string&)> warn);
  ~ServerHistoryWriter();
  ServerHistoryWriter(const ServerHistoryWriter&) = delete;
  ServerHistoryWriter& operator=(const ServerHistoryWriter&) = delete;

  void keep(ServerRaceRow race);

 private:
  void run();

  std::string path_;
  std::function<void(const std::string&)> warn_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<ServerRaceRow> queue_;
  bool ending_ = false;
  bool warned_ = false;
  std::thread thread_;
};

}  // namespace korbalin
