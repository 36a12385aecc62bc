#include <gtest/gtest.h>

#include <cmath>
#include <pugixml.hpp>
#include <string>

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
    const std::string text = tcxActivity(race, rider);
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
      ++i;
    }
    EXPECT_EQ(i, rider.trace.size());
    // The whole seconds, then the finish 0.37 s after the last of them.
    const pugi::xml_node last = lap.child("Track").last_child();
    EXPECT_STREQ(lap.child("Track").first_child().child_value("Time"), "2023-11-14T22:13:20Z");
    const int lastSecond = static_cast<int>(rider.raceTime);
    char expected[40];
    std::snprintf(expected, sizeof expected, "2023-11-14T22:%02d:%02d.370Z", 13 + (20 + lastSecond) / 60,
                  (20 + lastSecond) % 60);
    EXPECT_STREQ(last.child_value("Time"), expected);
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
