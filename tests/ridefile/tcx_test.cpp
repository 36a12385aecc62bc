#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "ridefile/ridefile.h"
#include "tests/history/race_fixture.h"

namespace korbalin {
namespace {

using test::kShaA;
using test::kStart;
using test::makeRace;

TEST(TcxActivity, ParsesBackWithTheRidesFiguresAndEachSample) {
  const RaceRecord race = makeRace(kStart, "TRASA4.CSV", kShaA);
  for (const RiderRecord& rider : race.riders) {
    SCOPED_TRACE(rider.number);
    const std::string text = tcxActivity(race, rider, {LapSplit::Whole, 0});
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(text.c_str()));
    const pugi::xml_node root = doc.child("TrainingCenterDatabase");
    EXPECT_STREQ(root.attribute("xmlns").value(), "http://www.garmin.com/xmlschemas/TrainingCenterDatabase/v2");
    const pugi::xml_node activity = root.child("Activities").child("Activity");
    EXPECT_STREQ(activity.attribute("Sport").value(), "Biking");
    EXPECT_STREQ(activity.child_value("Id"), "2023-11-14T22:13:20Z");
    const pugi::xml_node lap = activity.child("Lap");
    EXPECT_STREQ(lap.attribute("StartTime").value(), "2023-11-14T22:13:20Z");
    EXPECT_NEAR(lap.child("TotalTimeSeconds").text().as_double(), rider.raceTime, 0.0005);
    EXPECT_NEAR(lap.child("DistanceMeters").text().as_double(), rider.distance, 0.005);
    EXPECT_NEAR(lap.child("MaximumSpeed").text().as_double(), 15.25, 0.0005);
    const pugi::xml_node lx = lap.child("Extensions").child("ns3:LX");
    EXPECT_EQ(lx.child("ns3:AvgWatts").text().as_int(), std::lround(rider.energy / rider.raceTime));
    EXPECT_EQ(lx.child("ns3:MaxWatts").text().as_int(), 209);
    EXPECT_EQ(lx.last_child(), lx.child("ns3:MaxWatts"));  // the schema's order: after AvgWatts

    std::size_t i = 0;
    for (const pugi::xml_node point : lap.child("Track").children("Trackpoint")) {
      ASSERT_LT(i, rider.trace.size());
      const TraceSample& s = rider.trace[i];
      EXPECT_NEAR(point.child("DistanceMeters").text().as_double(), s.distance, 0.005);
      EXPECT_NEAR(point.child("AltitudeMeters").text().as_double(), s.altitude, 0.005);
      const pugi::xml_node tpx = point.child("Extensions").child("ns3:TPX");
      EXPECT_EQ(tpx.child("ns3:Watts").text().as_int(), s.power);
      EXPECT_NEAR(tpx.child("ns3:Speed").text().as_double(), s.speed, 0.0005);
      EXPECT_EQ(point.child("HeartRateBpm").child("Value").text().as_int(kNoReading), s.heartRate);
      EXPECT_EQ(point.child("Cadence").text().as_int(kNoReading), s.cadence);
      const pugi::xml_node position = point.child("Position");
      EXPECT_EQ(static_cast<bool>(position), !std::isnan(s.latitude));
      if (position) {
        EXPECT_NEAR(position.child("LatitudeDegrees").text().as_double(), s.latitude, 1e-7);
        EXPECT_NEAR(position.child("LongitudeDegrees").text().as_double(), s.longitude, 1e-7);
        // The schema's order: Time, Position, AltitudeMeters.
        EXPECT_STREQ(position.previous_sibling().name(), "Time");
        EXPECT_STREQ(position.next_sibling().name(), "AltitudeMeters");
      }
      // Degrees to 1e-7, as the fixture's first sample gives them.
      if (i == 0 && position) {
        EXPECT_STREQ(position.child_value("LatitudeDegrees"), "52.2297000");
        EXPECT_STREQ(position.child_value("LongitudeDegrees"), "21.0122000");
      }
      ++i;
    }
    EXPECT_EQ(i, rider.trace.size());
    // The whole seconds, then the finish 0.37 s after the last of them a
    // second on, in a second of its own; the lap keeps the exact time.
    const pugi::xml_node last = lap.child("Track").last_child();
    EXPECT_STREQ(lap.child("Track").first_child().child_value("Time"), "2023-11-14T22:13:20Z");
    const int lastSecond = static_cast<int>(rider.raceTime) + 1;
    char expected[40];
    std::snprintf(expected, sizeof expected, "2023-11-14T22:%02d:%02dZ", 13 + (20 + lastSecond) / 60,
                  (20 + lastSecond) % 60);
    EXPECT_STREQ(last.child_value("Time"), expected);
    std::string previous;
    for (const pugi::xml_node point : lap.child("Track").children("Trackpoint")) {
      EXPECT_LT(previous, point.child_value("Time"));
      previous = point.child_value("Time");
    }
  }
}

// A lap a kilometre, its points with it, and the laps' figures as printed
// add up to the ride's.
TEST(TcxActivity, LapsPerKilometreHoldTheirPointsAndAddUpToTheRide) {
  const RaceRecord race = makeRace(kStart, "TRASA4.CSV", kShaA);
  const RiderRecord& rider = race.riders[0];  // 120.37 s, 1203.8 m
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(tcxActivity(race, rider, {LapSplit::Kilometre, 0}).c_str()));
  const pugi::xml_node activity = doc.child("TrainingCenterDatabase").child("Activities").child("Activity");
  std::vector<pugi::xml_node> laps;
  for (const pugi::xml_node lap : activity.children("Lap")) laps.push_back(lap);
  ASSERT_EQ(laps.size(), 2u);
  EXPECT_STREQ(laps[0].attribute("StartTime").value(), "2023-11-14T22:13:20Z");
  EXPECT_STREQ(laps[1].attribute("StartTime").value(), "2023-11-14T22:15:00Z");  // 100 s on, at 1000.1 m
  EXPECT_STREQ(laps[0].child_value("TriggerMethod"), "Distance");
  EXPECT_STREQ(laps[1].child_value("TriggerMethod"), "Manual");
  EXPECT_STREQ(laps[0].child_value("TotalTimeSeconds"), "100.000");
  EXPECT_STREQ(laps[1].child_value("TotalTimeSeconds"), "20.370");
  EXPECT_STREQ(laps[0].child_value("DistanceMeters"), "1000.10");
  EXPECT_STREQ(laps[1].child_value("DistanceMeters"), "203.70");
  EXPECT_EQ(laps[0].child("Calories").text().as_int() + laps[1].child("Calories").text().as_int(),
            std::lround(rider.energy / 1000));
  std::size_t points = 0;
  for (const pugi::xml_node lap : laps) {
    for (const pugi::xml_node point : lap.child("Track").children("Trackpoint")) {
      EXPECT_NEAR(point.child("DistanceMeters").text().as_double(), rider.trace[points].distance, 0.005);
      ++points;
    }
  }
  EXPECT_EQ(points, rider.trace.size());
  EXPECT_EQ(laps[0].child("Track").last_child().child("DistanceMeters").text().as_double(), 1000.1);
  // Its samples peak at 209 W, below its average: the ride's E less the first lap's work over 20.37 s.
  EXPECT_EQ(laps[1].child("Extensions").child("ns3:LX").child("ns3:AvgWatts").text().as_int(), 210);
  EXPECT_EQ(laps[1].child("Extensions").child("ns3:LX").child("ns3:MaxWatts").text().as_int(), 210);
}

// A workout's ride: a lap a step (40 s, 20 s and the rest of the ride), ended by time; the notes name the workout.
TEST(TcxActivity, AWorkoutsRideHasALapAStep) {
  RaceRecord race = makeRace(kStart, "TRASA4.CSV", kShaA);
  race.pace = 1;
  race.workoutName = "Progi";
  race.workoutSteps = {{0, 40, false}, {40, 20, true}, {60, 600, false}};
  const RiderRecord& rider = race.riders[0];  // 120.37 s
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(tcxActivity(race, rider).c_str()));
  const pugi::xml_node activity = doc.child("TrainingCenterDatabase").child("Activities").child("Activity");
  std::vector<pugi::xml_node> laps;
  for (const pugi::xml_node lap : activity.children("Lap")) laps.push_back(lap);
  ASSERT_EQ(laps.size(), 3u);
  const char* times[] = {"40.000", "20.000", "60.370"};
  const char* triggers[] = {"Time", "Time", "Manual"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_STREQ(laps[i].child_value("TotalTimeSeconds"), times[i]) << i;
    EXPECT_STREQ(laps[i].child_value("TriggerMethod"), triggers[i]) << i;
  }
  EXPECT_STREQ(laps[1].attribute("StartTime").value(), "2023-11-14T22:14:00Z");
  EXPECT_STREQ(activity.child_value("Notes"), "KORBALIN: TRASA4.CSV, trening Progi");
}

TEST(TcxActivity, ARideOnSimulatedTimeIsNoBikeRideAndSaysSo) {
  RaceRecord race = makeRace(kStart, "TRASA4.CSV", kShaA);
  for (const double pace : {1.0, 10.0}) {
    race.pace = pace;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(tcxActivity(race, race.riders[0]).c_str()));
    const pugi::xml_node activity = doc.child("TrainingCenterDatabase").child("Activities").child("Activity");
    EXPECT_STREQ(activity.attribute("Sport").value(), pace == 1 ? "Biking" : "Other");
    EXPECT_EQ(std::string(activity.child_value("Notes")),
              pace == 1 ? "KORBALIN: TRASA4.CSV" : "KORBALIN: TRASA4.CSV, czas symulowany (tempo 10)");
    // The schema's order: the laps, the notes, the creator.
    EXPECT_STREQ(activity.child("Notes").previous_sibling().name(), "Lap");
    EXPECT_STREQ(activity.child("Notes").next_sibling().name(), "Creator");
  }
}

TEST(TcxActivity, NamesTheProgramAsItsCreatorAfterTheLaps) {
  const RaceRecord race = makeRace(kStart, "TRASA4.CSV", kShaA);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(tcxActivity(race, race.riders[0]).c_str()));
  const pugi::xml_node root = doc.child("TrainingCenterDatabase");
  EXPECT_STREQ(root.attribute("xmlns:xsi").value(), "http://www.w3.org/2001/XMLSchema-instance");
  const pugi::xml_node activity = root.child("Activities").child("Activity");
  const pugi::xml_node creator = activity.child("Creator");
  ASSERT_TRUE(creator);
  EXPECT_EQ(creator, activity.last_child());
  EXPECT_STREQ(creator.attribute("xsi:type").value(), "Device_t");
  EXPECT_STREQ(creator.child_value("Name"), "KORBALIN");
  EXPECT_STREQ(creator.child_value("UnitId"), "0");
  EXPECT_STREQ(creator.child_value("ProductID"), "1");
  const std::string version = std::string(creator.child("Version").child_value("VersionMajor")) + "." +
                              creator.child("Version").child_value("VersionMinor");
  EXPECT_EQ(version, creatorVersion());
}

TEST(TcxActivity, ARideWithoutSamplesStatesNoMaximumAndNoEmptyTrack) {
  RaceRecord race = makeRace(kStart, "TRASA4.CSV", kShaA);
  RiderRecord& rider = race.riders[1];
  rider.trace.clear();
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(tcxActivity(race, rider).c_str()));
  const pugi::xml_node lap = doc.child("TrainingCenterDatabase").child("Activities").child("Activity").child("Lap");
  ASSERT_TRUE(lap);
  EXPECT_FALSE(lap.child("MaximumSpeed"));
  EXPECT_FALSE(lap.child("Track"));
  EXPECT_EQ(lap.child("Extensions").child("ns3:LX").child("ns3:AvgWatts").text().as_int(), 206);
}

// What the TCX v2 schema lets each element of the document hold, in the
// order its sequence gives: each child's name and how often it may stand
// there (kMany: unbounded). Elements of other types are not looked into.
constexpr int kMany = 1 << 20;
struct Child {
  const char* name;
  int least;
  int most;
};
struct ElementType {
  const char* element;
  std::vector<Child> sequence;
};
const std::vector<ElementType> kTcxSchema = {
    {"TrainingCenterDatabase",
     {{"Folders", 0, 1},
      {"Activities", 0, 1},
      {"Workouts", 0, 1},
      {"Courses", 0, 1},
      {"Author", 0, 1},
      {"Extensions", 0, 1}}},
    {"Activities", {{"Activity", 0, kMany}, {"MultiSportSession", 0, kMany}}},
    {"Activity",
     {{"Id", 1, 1}, {"Lap", 1, kMany}, {"Notes", 0, 1}, {"Training", 0, 1}, {"Creator", 0, 1}, {"Extensions", 0, 1}}},
    {"Lap",
     {{"TotalTimeSeconds", 1, 1},
      {"DistanceMeters", 1, 1},
      {"MaximumSpeed", 0, 1},
      {"Calories", 1, 1},
      {"AverageHeartRateBpm", 0, 1},
      {"MaximumHeartRateBpm", 0, 1},
      {"Intensity", 1, 1},
      {"Cadence", 0, 1},
      {"TriggerMethod", 1, 1},
      {"Track", 0, kMany},
      {"Notes", 0, 1},
      {"Extensions", 0, 1}}},
    {"Track", {{"Trackpoint", 1, kMany}}},
    {"Trackpoint",
     {{"Time", 1, 1},
      {"Position", 0, 1},
      {"AltitudeMeters", 0, 1},
      {"DistanceMeters", 0, 1},
      {"HeartRateBpm", 0, 1},
      {"Cadence", 0, 1},
      {"SensorState", 0, 1},
      {"Extensions", 0, 1}}},
    {"AverageHeartRateBpm", {{"Value", 1, 1}}},
    {"MaximumHeartRateBpm", {{"Value", 1, 1}}},
    {"HeartRateBpm", {{"Value", 1, 1}}},
};

const ElementType* schemaOf(const char* element) {
  for (const ElementType& type : kTcxSchema) {
    if (std::strcmp(type.element, element) == 0) return &type;
  }
  return nullptr;
}

// Checks node's children against its type's sequence, then each child of a
// type the table knows; `where` is the path for the messages.
void expectSchemaOrder(const pugi::xml_node node, const std::string& where) {
  const ElementType* type = schemaOf(node.name());
  if (type == nullptr) return;
  std::size_t slot = 0;
  std::vector<int> seen(type->sequence.size(), 0);
  for (const pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    // Its place in the sequence: here or further on, never back.
    std::size_t at = slot;
    while (at < type->sequence.size() && std::strcmp(type->sequence[at].name, child.name()) != 0) ++at;
    if (at == type->sequence.size()) {
      ADD_FAILURE() << where << ": <" << child.name() << "> is not in the schema here or stands out of order";
      continue;
    }
    slot = at;
    ++seen[at];
    expectSchemaOrder(child, where + "/" + child.name());
  }
  for (std::size_t i = 0; i < type->sequence.size(); ++i) {
    const Child& c = type->sequence[i];
    EXPECT_GE(seen[i], c.least) << where << ": <" << c.name << "> missing";
    EXPECT_LE(seen[i], c.most) << where << ": <" << c.name << "> too often";
  }
}

// The elements the TCX v2 schema asks for, in its order, with its
// enumerated values, read without a schema validator.
TEST(TcxActivity, HoldsTheSchemasElementsInItsOrder) {
  const RaceRecord race = makeRace(kStart, "TRASA4.CSV", kShaA);
  for (const RiderRecord& rider : race.riders) {
    SCOPED_TRACE(rider.number);
    const std::string text = tcxActivity(race, rider);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(text.c_str()));
    const pugi::xml_node root = doc.document_element();
    ASSERT_STREQ(root.name(), "TrainingCenterDatabase");
    expectSchemaOrder(root, "TrainingCenterDatabase");

    const pugi::xml_node activity = root.child("Activities").child("Activity");
    ASSERT_TRUE(activity);
    // Sport is required, one of Running, Biking, Other.
    EXPECT_STREQ(activity.attribute("Sport").value(), "Biking");
    const pugi::xml_node lap = activity.child("Lap");
    ASSERT_TRUE(lap);
    EXPECT_FALSE(lap.attribute("StartTime").empty());
    // Intensity: Active or Resting; TriggerMethod: Manual, Distance, Location, Time or HeartRate.
    // A lap a kilometre: each but the last ends by distance.
    std::size_t points = 0;
    for (const pugi::xml_node each : activity.children("Lap")) {
      EXPECT_STREQ(each.child_value("Intensity"), "Active");
      EXPECT_STREQ(each.child_value("TriggerMethod"), each.next_sibling("Lap") ? "Distance" : "Manual");
      // Every trackpoint has its time, the one element its type requires.
      for (const pugi::xml_node point : each.child("Track").children("Trackpoint")) {
        EXPECT_NE(std::strlen(point.child_value("Time")), 0u) << points;
        ++points;
      }
    }
    EXPECT_EQ(points, rider.trace.size());
    // The heart rates and the cadence of the lap where the rider had them.
    EXPECT_EQ(!lap.child("AverageHeartRateBpm").empty(), rider.number == 1);
    EXPECT_EQ(!lap.child("Cadence").empty(), rider.number == 1);
  }
}

TEST(RideFileName, DateRouteAndRiderWithNothingThatLeavesTheFolder) {
  RaceRecord race = makeRace(kStart, "TRASA4.CSV", kShaA);
  EXPECT_EQ(rideFileName(race, 2, RideFormat::Fit), "2023-11-14_221320_TRASA4_rider2.fit");
  EXPECT_EQ(rideFileName(race, 1, RideFormat::Tcx), "2023-11-14_221320_TRASA4_rider1.tcx");
  race.routeName = "../../etc/pass wd\\x.CSV";
  EXPECT_EQ(rideFileName(race, 3, RideFormat::Fit), "2023-11-14_221320_______etc_pass_wd_x_rider3.fit");
  race.routeName = ".CSV";
  EXPECT_EQ(rideFileName(race, 3, RideFormat::Fit), "2023-11-14_221320__CSV_rider3.fit");
}

}  // namespace
}  // namespace korbalin
