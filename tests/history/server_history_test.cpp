// The race server's history: races of many riders kept and read back, their places, and a file that cannot take
// them refused with a message naming it while nothing is stored.
#include "tools/server/server_history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace korbalin {
namespace {

class ServerHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        std::filesystem::temp_directory_path() /
        ("korbalin-server-history-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  std::filesystem::path folder_;
};

ServerRaceRow raceOf(int riders, const std::string& name) {
  ServerRaceRow race;
  race.name = name;
  race.startUtc = 1798761600;
  race.routeText = "0,100\n600,105\n";
  race.routeSha256 = sha256Hex(race.routeText);
  race.routeLength = 600;
  race.timeStep = 0.1;
  race.pace = 4;
  race.raced = 81.5;
  race.machines = riders;
  for (int r = 1; r <= riders; ++r) {
    ServerRiderRow row;
    row.number = r;
    row.machine = r;
    row.distance = 600.25 - (r % 7);
    row.raceTime = 80 + r * 0.1;
    row.energy = 12000 + r;
    row.averageSpeed = 27.5;
    row.power = static_cast<std::int16_t>(150 + r);
    row.finished = r % 7 == 0;
    row.stood = r == 3;
    race.riders.push_back(row);
  }
  placeRiders(race.riders);
  return race;
}

// A race of a hundred riders and a second race read back as stored, oldest first.
TEST_F(ServerHistory, RacesOfManyRidersReadBack) {
  const std::string file = path("nested/server.sqlite");
  const ServerRaceRow big = raceOf(100, "setka");
  ServerRaceRow small = raceOf(2, "para");
  small.startUtc = big.startUtc + 600;
  ASSERT_EQ(storeServerRace(file, small), "");
  ASSERT_EQ(storeServerRace(file, big), "");
  const std::vector<ServerRaceRow> races = readServerRaces(file);
  ASSERT_EQ(races.size(), 2u);
  EXPECT_EQ(races[0].name, "setka");
  EXPECT_EQ(races[1].name, "para");
  const ServerRaceRow& back = races[0];
  EXPECT_EQ(back.routeText, big.routeText);
  // As sha256sum gives it for the route's text.
  EXPECT_EQ(back.routeSha256, "69e7909cca4032286a9201bf21e983d63e0cff8bf6738b6d81a9608777a83663");
  EXPECT_EQ(back.startUtc, big.startUtc);
  EXPECT_EQ(back.pace, 4);
  EXPECT_EQ(back.raced, 81.5);
  EXPECT_EQ(back.machines, 100);
  ASSERT_EQ(back.riders.size(), 100u);
  for (std::size_t i = 0; i < back.riders.size(); ++i) {
    const ServerRiderRow& a = back.riders[i];
    const ServerRiderRow& b = big.riders[i];
    EXPECT_EQ(a.number, b.number);
    EXPECT_EQ(a.machine, b.machine);
    EXPECT_EQ(a.distance, b.distance);
    EXPECT_EQ(a.raceTime, b.raceTime);
    EXPECT_EQ(a.energy, b.energy);
    EXPECT_EQ(a.power, b.power);
    EXPECT_EQ(a.finished, b.finished);
    EXPECT_EQ(a.stood, b.stood);
    EXPECT_EQ(a.place, b.place);
  }
}

// The finished by time first, then the others by distance, a tie by number.
TEST(ServerHistoryPlaces, FinishedByTimeThenTheOthersByDistance) {
  std::vector<ServerRiderRow> riders(5);
  const struct {
    bool finished;
    double time;
    double distance;
    int place;
  } cases[] = {{false, 50, 300, 4}, {true, 81, 600, 2}, {true, 80, 600, 1}, {false, 50, 450, 3}, {false, 50, 300, 5}};
  for (std::size_t i = 0; i < riders.size(); ++i) {
    riders[i].number = static_cast<int>(i) + 1;
    riders[i].finished = cases[i].finished;
    riders[i].raceTime = cases[i].time;
    riders[i].distance = cases[i].distance;
  }
  placeRiders(riders);
  for (std::size_t i = 0; i < riders.size(); ++i) EXPECT_EQ(riders[i].place, cases[i].place) << "rider " << i + 1;
}

// Files that cannot take a race: the message names the file, and a file that was something else is left as it was.
TEST_F(ServerHistory, AFileThatCannotTakeARaceIsRefusedByName) {
  const std::string words = path("words.sqlite");
  std::ofstream(words) << std::string(4096, 'x');
  const std::string plain = path("plain");
  std::ofstream(plain) << "a file, not a folder\n";
  const std::string underFile = plain + "/server.sqlite";
  const std::string folder = path("a-folder");
  std::filesystem::create_directories(folder);
  for (const std::string& file : {words, underFile, folder}) {
    const std::string problem = storeServerRace(file, raceOf(3, "trojka"));
    EXPECT_EQ(problem.rfind(file, 0), 0u) << problem;
  }
  std::ifstream back(words);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), std::string(4096, 'x'));
}

// The writer keeps every race queued before it ends, and warns once however many fail.
TEST_F(ServerHistory, TheWriterKeepsWhatIsQueuedAndWarnsOnce) {
  std::vector<std::string> warnings;
  {
    ServerHistoryWriter good(path("good.sqlite"), [&](const std::string& w) { warnings.push_back(w); });
    for (const char* name : {"r0", "r1", "r2", "r3", "r4"}) good.keep(raceOf(4, name));
  }
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(readServerRaces(path("good.sqlite")).size(), 5u);
  {
    ServerHistoryWriter bad(folder_.string(), [&](const std::string& w) { warnings.push_back(w); });
    for (int i = 0; i < 3; ++i) bad.keep(raceOf(4, "r"));
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find(folder_.string()), std::string::npos) << warnings[0];
}

TEST(ServerHistoryPath, FromTheDataHomeOrTheHomeFolder) {
  EXPECT_EQ(defaultServerHistoryPath("/x/data", "/home/u"), "/x/data/korbalin/server.sqlite");
  EXPECT_EQ(defaultServerHistoryPath("", "/home/u"), "/home/u/.local/share/korbalin/server.sqlite");
  EXPECT_EQ(defaultServerHistoryPath(nullptr, nullptr), "");
}

}  // namespace
}  // namespace korbalin
