#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "tests/gpx/gpx_fixtures.h"
#include "tools/gpx/gpx.h"

namespace korbalin::gpx {
namespace {

using test::meridianArcM;
using test::meridianPoints;
using test::Pt;
using test::routeGpx;
using test::trackGpx;

const Options kRaw{.smooth_window_m = 0.0};

std::string readFixture(const std::string& name) {
  return test::fileBytes(test::fixturePath(name));
}

void expectStrictlyGrowingFromZero(const std::vector<Record>& records) {
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().distance_m, 0.0);
  for (std::size_t i = 1; i < records.size(); ++i) {
    ASSERT_GE(records[i].distance_m - records[i - 1].distance_m, kMinStepM) << "record " << i;
  }
}

// --- Horizontal distance -------------------------------------------------

struct LengthCase {
  const char* name;
  std::vector<Pt> points;
  double expected_m;

  friend void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }
};

class TrackLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(TrackLength, MatchesTheEllipsoid) {
  const Profile p = convertGpx(trackGpx(GetParam().points), kRaw);
  EXPECT_NEAR(p.records.back().distance_m, GetParam().expected_m, 0.01);
  EXPECT_NEAR(p.summary.length_m, GetParam().expected_m, 0.01);
  expectStrictlyGrowingFromZero(p.records);
}

INSTANTIATE_TEST_SUITE_P(
    Geodesic, TrackLength,
    ::testing::Values(
        // One degree of latitude around 50 N, in ten legs that must add up.
        LengthCase{"MeridianDegreeAt50N", meridianPoints(11, 0.1, [](int) { return 100.0; }) /* 50.0 .. 51.0 */,
                   meridianArcM(50.0, 51.0)},
        // One degree of longitude on the equator is a/180*pi: catches lat/lon swapped.
        LengthCase{"EquatorDegree",
                   {{0.0, 10.0, 5.0}, {0.0, 10.5, 5.0}, {0.0, 11.0, 5.0}},
                   test::kWgs84A* std::numbers::pi / 180.0},
        // A thousand short steps must add up as exactly as the long ones do.
        LengthCase{"MeridianInShortSteps", meridianPoints(1001, 0.0001, [](int) { return 100.0; }),
                   meridianArcM(50.0, 50.1)},
        LengthCase{"EquatorInShortSteps",
                   [] {
                     std::vector<Pt> points;
                     for (int i = 0; i <= 1000; ++i) points.push_back({0.0, 10.0 + 0.001 * i, 5.0});
                     return points;
                   }(),
                   test::kWgs84A* std::numbers::pi / 180.0},
        // Back and forth: distance is travelled, not the net displacement.
        LengthCase{
            "OutAndBack", {{50.0, 19.0, 1.0}, {50.01, 19.0, 1.0}, {50.0, 19.0, 1.0}}, 2.0 * meridianArcM(50.0, 50.01)}),
    test::CaseName());

TEST(TrackLength, DegreeAt50NIsAbout111229Metres) {
  // Guards the reference integral itself against a slip in its constants.
  EXPECT_NEAR(meridianArcM(49.5, 50.5), 111229.0, 1.0);
}

// --- Document shapes -----------------------------------------------------

struct FormatCase {
  const char* name;
  std::string document;

  friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }
};

class DocumentFormat : public ::testing::TestWithParam<FormatCase> {};

// All these hold the same three points at 200, 210, 220 m, 0.001 deg apart.
TEST_P(DocumentFormat, ReadsTheSameTrack) {
  const Profile p = convertGpx(GetParam().document, kRaw);
  ASSERT_EQ(p.records.size(), 3u);
  EXPECT_NEAR(p.records[2].distance_m, meridianArcM(50.0, 50.002), 0.01);
  EXPECT_DOUBLE_EQ(p.records[0].altitude_m, 200.0);
  EXPECT_DOUBLE_EQ(p.records[1].altitude_m, 210.0);
  EXPECT_DOUBLE_EQ(p.records[2].altitude_m, 220.0);
}

INSTANTIATE_TEST_SUITE_P(
    Gpx, DocumentFormat,
    ::testing::Values(
        FormatCase{"Gpx10Namespace", readFixture("gpx10_meridian.gpx")},
        FormatCase{"Gpx11BomAndPrefix", readFixture("gpx11_bom_prefixed.gpx")},
        FormatCase{"Gpx11Default", trackGpx(meridianPoints(3, 0.001, [](int i) { return 200.0 + 10.0 * i; }))},
        FormatCase{"NoNamespace",
                   "<gpx><trk><trkseg>"
                   "<trkpt lat=\"50\" lon=\"19\"><ele>200</ele></trkpt>"
                   "<trkpt lat=\"50.001\" lon=\"19\"><ele> 210 </ele></trkpt>"
                   "<trkpt lat=\"+50.002\" lon=\"19.0\"><ele>2.2e2</ele></trkpt>"
                   "</trkseg></trk></gpx>"},
        FormatCase{"RouteOnly", routeGpx(meridianPoints(3, 0.001, [](int i) { return 200.0 + 10.0 * i; }))},
        // Waypoints beside the track are landmarks, not part of the ride.
        FormatCase{"WaypointsIgnored", std::string(test::kGpx11Open) +
                                           "<wpt lat=\"10\" lon=\"10\"><ele>9000</ele></wpt>"
                                           "<trk><trkseg>"
                                           "<trkpt lat=\"50\" lon=\"19\"><ele>200</ele></trkpt>"
                                           "<trkpt lat=\"50.001\" lon=\"19\"><ele>210</ele></trkpt>"
                                           "<trkpt lat=\"50.002\" lon=\"19\"><ele>220</ele></trkpt>"
                                           "</trkseg></trk></gpx>"},
        // When both exist the track is what was ridden; the route is only a plan.
        FormatCase{"TrackBeatsRoute", std::string(test::kGpx11Open) +
                                          "<rte><rtept lat=\"0\" lon=\"0\"><ele>1</ele></rtept>"
                                          "<rtept lat=\"1\" lon=\"0\"><ele>1</ele></rtept></rte>"
                                          "<trk><trkseg>"
                                          "<trkpt lat=\"50\" lon=\"19\"><ele>200</ele></trkpt>"
                                          "<trkpt lat=\"50.001\" lon=\"19\"><ele>210</ele></trkpt>"
                                          "<trkpt lat=\"50.002\" lon=\"19\"><ele>220</ele></trkpt>"
                                          "</trkseg></trk></gpx>"}),
    test::CaseName());

TEST(DocumentFormat, JoinsTracksAndSegmentsInDocumentOrder) {
  // Two tracks, the first in two segments; climbing 10 m per point throughout.
  const auto seg = [](int first, int count) {
    std::vector<Pt> points;
    for (int i = first; i < first + count; ++i) points.push_back({50.0 + 0.001 * i, 19.0, 10.0 * i});
    return points;
  };
  std::string doc = test::segmentedTrackGpx({seg(0, 3), seg(3, 2)});
  const std::string second = trackGpx(seg(5, 3));
  const auto trk = second.find("<trk>");
  doc.insert(doc.find("</gpx>"), second.substr(trk, second.find("</gpx>") - trk));

  const Profile p = convertGpx(doc, kRaw);
  // Each part starts where the one before ended: its first point shares the
  // route distance of that end and gives way to it.
  const std::vector<double> altitudes = {0.0, 10.0, 20.0, 40.0, 60.0, 70.0};
  ASSERT_EQ(p.records.size(), altitudes.size());
  for (std::size_t i = 0; i < p.records.size(); ++i) {
    EXPECT_DOUBLE_EQ(p.records[i].altitude_m, altitudes[i]) << "record " << i;
  }
  EXPECT_NEAR(p.records.back().distance_m,
              meridianArcM(50.0, 50.002) + meridianArcM(50.003, 50.004) + meridianArcM(50.005, 50.007), 0.01);
  EXPECT_EQ(p.summary.tracks, 2u);
  EXPECT_EQ(p.summary.segments, 3u);
  EXPECT_TRUE(p.gaps.empty());  // 111 m apart: nothing to warn about
}

// --- Joints between tracks and segments -----------------------------------

// two_tracks_far_apart.gpx: track 1 in Poznan (10 points, 60 to 64.5 m), track 2
// empty, track 3 near Zakopane, 406 km away, in two segments 33 m apart (10
// points each, 900 to 920 m). Points are 0.0001 deg apart along a meridian.
const double kPoznanM = meridianArcM(52.4, 52.4009);
const double kZakopaneM = meridianArcM(49.3, 49.3009) + meridianArcM(49.3012, 49.3021);

Profile convertTwoTracks(const Options& options) {
  return convertGpx(readFixture("two_tracks_far_apart.gpx"), options, "two.gpx");
}

TEST(Joints, GapsBetweenTracksAddNoDistance) {
  const Profile p = convertTwoTracks(kRaw);
  expectStrictlyGrowingFromZero(p.records);
  EXPECT_NEAR(p.summary.length_m, kPoznanM + kZakopaneM, 0.001);
  EXPECT_EQ(p.summary.tracks, 2u);
  EXPECT_EQ(p.summary.segments, 3u);
  ASSERT_EQ(p.gaps.size(), 1u);  // the 33 m break within track 3 is no gap worth a word
  EXPECT_EQ(p.gaps[0].from_track, 1u);
  EXPECT_EQ(p.gaps[0].to_track, 3u);
  EXPECT_EQ(p.gaps[0].to_segment, 1u);
  EXPECT_NEAR(p.gaps[0].distance_m, 406e3, 1e3);
}

TEST(Joints, OnlyAJointWiderThanAKilometreIsAGap) {
  struct Case {
    const char* name;
    double joint_deg;  // of latitude between the end of segment 1 and the start of segment 2
    bool warned;
  };
  for (const Case& c : {Case{"just under 1 km", 0.00899, false}, Case{"just over 1 km", 0.00901, true}}) {
    SCOPED_TRACE(c.name);
    const double resume = 50.002 + c.joint_deg;
    const double joint_m = meridianArcM(50.002, resume);
    // About a metre either side of the kilometre.
    ASSERT_NEAR(joint_m, 1000.0, 2.5);
    ASSERT_EQ(joint_m > 1000.0, c.warned);
    const Profile p = convertGpx(test::segmentedTrackGpx({meridianPoints(3, 0.001, [](int) { return 100.0; }),
                                                          {{resume, 19.0, 100.0}, {resume + 0.001, 19.0, 100.0}}}),
                                 kRaw);
    EXPECT_NEAR(p.summary.length_m, meridianArcM(50.0, 50.002) + meridianArcM(resume, resume + 0.001), 0.01);
    ASSERT_EQ(p.gaps.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_EQ(p.gaps[0].from_segment, 1u);
      EXPECT_EQ(p.gaps[0].to_segment, 2u);
      EXPECT_NEAR(p.gaps[0].distance_m, joint_m, 0.01);
    }
  }
}

TEST(Joints, AltitudeStepIsSmoothedNotAWall) {
  // 836 m higher across the joint; smoothing spreads that over its 50 m like any other climb.
  const Profile p = convertTwoTracks({});
  expectStrictlyGrowingFromZero(p.records);
  double steepest = 0.0;
  for (std::size_t i = 1; i < p.records.size(); ++i) {
    steepest = std::max(steepest, std::abs(p.records[i].altitude_m - p.records[i - 1].altitude_m));
  }
  EXPECT_LT(steepest, 0.3 * 836.0);
  EXPECT_NEAR(p.summary.highest_m, 920.0, 1.0);
  EXPECT_NEAR(p.summary.lowest_m, 60.0, 1.0);
}

TEST(Joints, OneTrackIsConvertedAlone) {
  const Profile zakopane = convertTwoTracks({.smooth_window_m = 0.0, .track = 3});
  EXPECT_NEAR(zakopane.summary.length_m, kZakopaneM, 0.001);
  EXPECT_DOUBLE_EQ(zakopane.records.front().altitude_m, 900.0);
  EXPECT_EQ(zakopane.summary.tracks, 1u);
  EXPECT_EQ(zakopane.summary.segments, 2u);
  EXPECT_TRUE(zakopane.gaps.empty());
  const Profile poznan = convertTwoTracks({.smooth_window_m = 0.0, .track = 1});
  EXPECT_NEAR(poznan.summary.length_m, kPoznanM, 0.001);
  EXPECT_DOUBLE_EQ(poznan.records.back().altitude_m, 64.5);
}

struct TrackChoiceCase {
  const char* name;
  std::string document;
  std::size_t track;
  std::vector<std::string> expected_phrases;

  friend void PrintTo(const TrackChoiceCase& c, std::ostream* os) { *os << c.name; }
};

class TrackChoice : public ::testing::TestWithParam<TrackChoiceCase> {};

TEST_P(TrackChoice, IsRefusedWithTheReason) {
  try {
    convertGpx(GetParam().document, {.track = GetParam().track}, "two.gpx");
    FAIL() << "converted track " << GetParam().track;
  } catch (const GpxError& e) {
    for (const std::string& phrase : GetParam().expected_phrases) {
      EXPECT_NE(std::string(e.what()).find(phrase), std::string::npos) << "no \"" << phrase << "\" in: " << e.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Joints, TrackChoice,
    ::testing::Values(
        TrackChoiceCase{"Empty", readFixture("two_tracks_far_apart.gpx"), 2, {"two.gpx", "track 2 holds no points"}},
        TrackChoiceCase{"BeyondTheLast", readFixture("two_tracks_far_apart.gpx"), 4, {"no track 4", "3 tracks"}},
        TrackChoiceCase{"NotGpx", "<kml><Placemark/></kml>", 1, {"two.gpx", "not a GPX file"}},
        TrackChoiceCase{"EmptyFile", "<gpx><trk/></gpx>", 1, {"track 1 holds no points"}},
        TrackChoiceCase{"RouteOnly",
                        routeGpx(meridianPoints(3, 0.001, [](int) { return 1.0; })),
                        1,
                        {"no track 1", "no tracks, only planned route points"}}),
    test::CaseName());

TEST(Joints, GapsAreDescribedAndCountedBeyondTheFirstFew) {
  const std::vector<Gap> gaps = {
      {1, 1, 1, 2, 1500.0}, {1, 2, 3, 1, 406300.0}, {3, 1, 4, 1, 2000.0}, {4, 1, 5, 1, 2000.0}};
  EXPECT_EQ(describeGaps(gaps, false, 2),
            (std::vector<std::string>{
                "segment 2 of track 1 starts 1.5 km from the end of segment 1; the gap is left out of the route",
                "track 3 starts 406.3 km from the end of track 1; the gap is left out of the route",
                "and 2 more gaps over 1 km"}));
  EXPECT_EQ(
      describeGaps({{1, 1, 2, 1, 1200.0}}, true),
      std::vector<std::string>{"route 2 starts 1.2 km from the end of route 1; the gap is left out of the route"});
}

TEST(Joints, PlannedRoutesAreJoinedLikeTracks) {
  // Two <rte> in one file, a plan for each day, the second 11 km further north.
  std::string doc = routeGpx(meridianPoints(3, 0.001, [](int) { return 100.0; }));
  const std::string second = routeGpx({{50.1, 19.0, 100.0}, {50.101, 19.0, 100.0}, {50.102, 19.0, 100.0}});
  const auto rte = second.find("<rte>");
  doc.insert(doc.find("</gpx>"), second.substr(rte, second.find("</gpx>") - rte));

  const Profile p = convertGpx(doc, kRaw);
  EXPECT_TRUE(p.summary.from_routes);
  EXPECT_EQ(p.summary.tracks, 2u);
  ASSERT_EQ(p.gaps.size(), 1u);
  EXPECT_NEAR(p.summary.length_m, meridianArcM(50.0, 50.002) + meridianArcM(50.1, 50.102), 0.01);
}

// --- Elevations ----------------------------------------------------------

TEST(Elevation, MissingOnesAreInterpolatedAlongTheDistance) {
  // Unevenly spaced: interpolating by point index instead of distance gives other values.
  const std::vector<Pt> points = {{50.0, 19.0, std::nullopt},   {50.001, 19.0, 10.0}, {50.002, 19.0, std::nullopt},
                                  {50.003, 19.0, std::nullopt}, {50.007, 19.0, 50.0}, {50.008, 19.0, std::nullopt}};
  std::string doc = trackGpx(points);
  // An empty <ele> counts as missing too.
  doc.insert(doc.find("</trkpt>", doc.find("lat=\"50.003\"")), "<ele></ele>");

  const Profile p = convertGpx(doc, kRaw);
  ASSERT_EQ(p.records.size(), 6u);
  const double d1 = p.records[1].distance_m;
  const double d4 = p.records[4].distance_m;
  const auto expected = [&](std::size_t i) { return 10.0 + 40.0 * (p.records[i].distance_m - d1) / (d4 - d1); };
  EXPECT_DOUBLE_EQ(p.records[0].altitude_m, 10.0);  // before the first known: nearest
  EXPECT_NEAR(p.records[2].altitude_m, expected(2), 1e-9);
  EXPECT_NEAR(p.records[3].altitude_m, expected(3), 1e-9);
  EXPECT_NEAR(p.records[2].altitude_m, 10.0 + 40.0 / 6.0, 0.01);
  EXPECT_NEAR(p.records[3].altitude_m, 10.0 + 80.0 / 6.0, 0.01);
  EXPECT_DOUBLE_EQ(p.records[5].altitude_m, 50.0);  // after the last known: nearest
}

TEST(Elevation, TrackWithoutAnyIsRefused) {
  const std::string doc = trackGpx(meridianPoints(5, 0.001, [](int) { return std::nullopt; }));
  try {
    convertGpx(doc, {}, "ride.gpx");
    FAIL() << "converted a track with no elevations";
  } catch (const GpxError& e) {
    EXPECT_NE(std::string(e.what()).find("ride.gpx"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("no elevations"), std::string::npos) << e.what();
  }
}

struct ElevationRangeCase {
  const char* name;
  const char* ele;    // the middle point's <ele>
  double altitude_m;  // what the route keeps there
  std::size_t out_of_range;

  friend void PrintTo(const ElevationRangeCase& c, std::ostream* os) { *os << c.name; }
};

class ElevationRange : public ::testing::TestWithParam<ElevationRangeCase> {};

TEST_P(ElevationRange, OutsideItCountsAsMissing) {
  std::string doc =
      trackGpx(meridianPoints(5, 0.001, [](int i) { return i == 2 ? std::nullopt : std::optional(100.0); }));
  doc.insert(doc.find("</trkpt>", doc.find("lat=\"50.002\"")), std::string("<ele>") + GetParam().ele + "</ele>");
  const Profile p = convertGpx(doc, kRaw);
  ASSERT_EQ(p.records.size(), 5u);
  EXPECT_DOUBLE_EQ(p.records[2].altitude_m, GetParam().altitude_m);
  EXPECT_EQ(p.summary.elevations_out_of_range, GetParam().out_of_range);
  EXPECT_EQ(p.summary.elevations_filled, GetParam().out_of_range);
  EXPECT_LE(p.summary.highest_m, kHighestElevationM);
}

INSTANTIATE_TEST_SUITE_P(Elevation, ElevationRange,
                         ::testing::Values(ElevationRangeCase{"TwoBillion", "2e9", 100.0, 1},
                                           ElevationRangeCase{"NearTheLargestDouble", "1.7e308", 100.0, 1},
                                           ElevationRangeCase{"Googol", "1e100", 100.0, 1},
                                           ElevationRangeCase{"JustBelow", "-500.01", 100.0, 1},
                                           ElevationRangeCase{"JustAbove", "9000.01", 100.0, 1},
                                           ElevationRangeCase{"Lowest", "-500", -500.0, 0},
                                           ElevationRangeCase{"Highest", "9000", 9000.0, 0}),
                         test::CaseName());

TEST(Elevation, TrackWithAllOutOfRangeIsRefused) {
  const std::string doc = trackGpx(meridianPoints(4, 0.001, [](int) { return 1e100; }));
  try {
    convertGpx(doc, {}, "ride.gpx");
    FAIL() << "converted a track with no usable elevations";
  } catch (const GpxError& e) {
    EXPECT_NE(std::string(e.what()).find("4 altitudes are outside -500..9000 m"), std::string::npos) << e.what();
  }
}

// --- Short steps ---------------------------------------------------------

TEST(ShortSteps, DuplicatesAndJitterAreMergedAndTheEndIsKept) {
  std::vector<Pt> points;
  for (int i = 0; i < 5; ++i) {
    const double lat = 50.0 + 0.0001 * i;  // about 11 m apart
    // A GPS at rest logs the same place again and again, and wanders a few cm.
    points.push_back({lat, 19.0, 100.0});
    points.push_back({lat, 19.0, 100.0});
    points.push_back({lat + 0.000001, 19.0, 100.0});
  }
  // Ends half a metre past the last full step: the route must still reach it.
  const double end_lat = 50.0004 + 0.0000045;
  points.push_back({end_lat, 19.0, 100.0});

  const Profile p = convertGpx(trackGpx(points), kRaw);
  expectStrictlyGrowingFromZero(p.records);
  EXPECT_EQ(p.records.size(), 5u);
  EXPECT_NEAR(p.records.back().distance_m, meridianArcM(50.0, end_lat), 1e-6);
  // Each record keeps the place of the point it was kept for.
  for (std::size_t i = 0; i + 1 < p.records.size(); ++i) {
    EXPECT_DOUBLE_EQ(p.records[i].latitude_deg, 50.0 + 0.0001 * static_cast<double>(i)) << i;
    EXPECT_EQ(p.records[i].longitude_deg, 19.0) << i;
  }
  EXPECT_DOUBLE_EQ(p.records.back().latitude_deg, end_lat);
}

TEST(ShortSteps, TrackShorterThanAStepIsRefused) {
  const std::string doc = trackGpx({{50.0, 19.0, 1.0}, {50.0, 19.0, 1.0}, {50.000001, 19.0, 1.0}});
  EXPECT_THROW(convertGpx(doc), GpxError);
  EXPECT_THROW(convertGpx(trackGpx({{50.0, 19.0, 1.0}})), GpxError);
}

// --- Smoothing -----------------------------------------------------------

struct SpikeCase {
  const char* name;
  std::vector<int> spiked;  // point indices that read 300 m too high

  friend void PrintTo(const SpikeCase& c, std::ostream* os) { *os << c.name; }
};

class Spike : public ::testing::TestWithParam<SpikeCase> {};

TEST_P(Spike, DoesNotBecomeAWall) {
  constexpr int kPoints = 60;
  std::vector<Pt> points = meridianPoints(kPoints, 0.0001, [](int) { return 100.0; });
  for (int i : GetParam().spiked) {
    points[static_cast<std::size_t>(i < 0 ? kPoints + i : i)].ele = 400.0;
  }
  const Profile p = convertGpx(trackGpx(points));
  EXPECT_LT(p.summary.highest_m, 101.0);
  EXPECT_LT(p.summary.climb_m, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Smoothing, Spike,
                         ::testing::Values(SpikeCase{"Single", {30}}, SpikeCase{"Pair", {30, 31}},
                                           SpikeCase{"AtStart", {0}}, SpikeCase{"AtEnd", {-1}}),
                         test::CaseName());

TEST(Smoothing, OffKeepsTheSpike) {
  std::vector<Pt> points = meridianPoints(60, 0.0001, [](int) { return 100.0; });
  points[30].ele = 400.0;
  EXPECT_DOUBLE_EQ(convertGpx(trackGpx(points), kRaw).summary.highest_m, 400.0);
}

TEST(Smoothing, LeavesASteadyGradientAndItsEndsAlone) {
  // 4 % over about 1.1 km, points every ~11 m.
  const auto ramp = [](int i) { return 100.0 + 0.44 * i; };
  const Profile raw = convertGpx(trackGpx(meridianPoints(100, 0.0001, ramp)), kRaw);
  const Profile smoothed = convertGpx(trackGpx(meridianPoints(100, 0.0001, ramp)));
  ASSERT_EQ(raw.records.size(), smoothed.records.size());
  for (std::size_t i = 0; i < raw.records.size(); ++i) {
    EXPECT_NEAR(smoothed.records[i].altitude_m, raw.records[i].altitude_m, 1e-6) << "record " << i;
  }
}

TEST(Smoothing, EvensOutNoiseButKeepsARealHill) {
  // A 60 m hill, 1 km up and 1 km down, with +-3 m GPS zigzag on every point.
  constexpr int kPoints = 181;
  const auto hill = [](int i) {
    const double base = 60.0 - std::abs(i - 90) * (60.0 / 90.0);
    return 200.0 + base + (i % 2 == 0 ? 3.0 : -3.0);
  };
  const Profile p = convertGpx(trackGpx(meridianPoints(kPoints, 0.0001, hill)));
  const Profile raw = convertGpx(trackGpx(meridianPoints(kPoints, 0.0001, hill)), kRaw);
  EXPECT_GT(raw.summary.climb_m, 300.0);  // the noise alone adds ~6 m per point pair
  EXPECT_NEAR(p.summary.highest_m, 260.0, 3.0);
  EXPECT_NEAR(p.summary.climb_m, 60.0, 8.0);
}

TEST(Smoothing, KeepsASparselyPlannedSummit) {
  // A planner's route: a point every ~110 m, 15 % up to a summit and down again.
  const auto summit = [](int i) { return 500.0 + 16.5 * (5 - std::abs(i - 5)); };
  const Profile p = convertGpx(routeGpx(meridianPoints(11, 0.001, summit)));
  EXPECT_GT(p.summary.highest_m, summit(5) - 3.0);
}

TEST(Smoothing, WiderWindowSmoothsMore) {
  const auto zigzag = [](int i) { return 100.0 + (i % 2 == 0 ? 3.0 : -3.0); };
  const std::string doc = trackGpx(meridianPoints(200, 0.0001, zigzag));
  const double narrow = convertGpx(doc, {.smooth_window_m = 30.0}).summary.climb_m;
  const double wide = convertGpx(doc, {.smooth_window_m = 200.0}).summary.climb_m;
  EXPECT_LT(wide, narrow);
}

// --- Route table limit ---------------------------------------------------

TEST(RouteTable, LongTrackIsResampledEvenlyKeepingLengthAndEnds) {
  // About 111 km in 5.5 m steps: twice what the table holds. Unsmoothed, so
  // that the end altitudes to keep are exactly the recorded ones.
  constexpr int kPoints = 20001;
  constexpr double kStep = 0.00005;
  const auto ele = [](int i) { return 120.0 + 300.0 * std::sin(i * 0.001) + (i == kPoints - 1 ? 17.0 : 0.0); };
  const Profile p = convertGpx(trackGpx(meridianPoints(kPoints, kStep, ele)), kRaw);
  ASSERT_EQ(p.records.size(), kPointSlots);
  const double length = meridianArcM(50.0, 50.0 + (kPoints - 1) * kStep);
  EXPECT_NEAR(p.records.back().distance_m, length, 0.01);
  EXPECT_DOUBLE_EQ(p.records.front().altitude_m, 120.0);
  EXPECT_NEAR(p.records.back().altitude_m, ele(kPoints - 1), 1e-6);  // the fixture's 12 digits
  const double step = p.records.back().distance_m / static_cast<double>(kPointSlots - 1);
  for (std::size_t i = 1; i < p.records.size(); ++i) {
    ASSERT_NEAR(p.records[i].distance_m - p.records[i - 1].distance_m, step, 1e-6) << i;
  }
  // Halfway, the resampled profile still follows the track (the meridian's
  // degree lengthens northwards, so the middle point is a few metres off centre).
  EXPECT_NEAR(p.records[5000].altitude_m, ele(10000), 1.0);
  EXPECT_EQ(p.summary.points, kPointSlots);
  // Each resampled record lies on the meridian where its distance puts it;
  // the ends where the track's do.
  for (const std::size_t i : {std::size_t{1}, std::size_t{2500}, std::size_t{5000}, kPointSlots - 2}) {
    EXPECT_NEAR(meridianArcM(50.0, p.records[i].latitude_deg), p.records[i].distance_m, 0.01) << i;
    EXPECT_EQ(p.records[i].longitude_deg, 19.0) << i;
  }
  EXPECT_EQ(p.records.front().latitude_deg, 50.0);
  EXPECT_NEAR(p.records.back().latitude_deg, 50.0 + (kPoints - 1) * kStep, 1e-11);
}

TEST(RouteTable, ResamplingAcrossTheDateLineTakesTheShortWay) {
  // Eastwards along the equator over 180 degrees, about 11 m a point.
  const std::vector<Pt> points = {
      {0.0, 179.9998, 10.0}, {0.0, 179.9999, 10.0}, {0.0, -179.9999, 10.0}, {0.0, -179.9998, 10.0}};
  const Profile p = convertGpx(trackGpx(points), {.smooth_window_m = 0.0, .max_records = 3});
  ASSERT_EQ(p.records.size(), 3u);
  // Half way, on the date line itself, not back at the prime meridian.
  EXPECT_NEAR(std::abs(p.records[1].longitude_deg), 180.0, 1e-9);
  EXPECT_EQ(p.records[2].longitude_deg, -179.9998);
}

TEST(RouteTable, TrackThatFitsIsNotResampled) {
  const Profile p = convertGpx(trackGpx(meridianPoints(50, 0.0001, [](int i) { return 1.0 * i; })),
                               {.smooth_window_m = 0.0, .max_records = 50});
  EXPECT_EQ(p.records.size(), 50u);
  EXPECT_DOUBLE_EQ(p.records[7].altitude_m, 7.0);
}

// --- Summary -------------------------------------------------------------

TEST(Summary, CountsOnlyTheClimbs) {
  const Summary s = summarize({{0, 100}, {10, 110}, {20, 95}, {30, 120}, {40, 120}});
  EXPECT_EQ(s.points, 5u);
  EXPECT_DOUBLE_EQ(s.length_m, 40.0);
  EXPECT_DOUBLE_EQ(s.lowest_m, 95.0);
  EXPECT_DOUBLE_EQ(s.highest_m, 120.0);
  EXPECT_DOUBLE_EQ(s.climb_m, 35.0);
}

TEST(Summary, SaysWhatWasJoinedAndFilledIn) {
  const Summary base{.points = 2, .length_m = 1000.0, .lowest_m = 1.0, .highest_m = 2.0, .climb_m = 1.0};
  const std::string head = formatSummary(base);
  Summary tracks = base;
  tracks.tracks = 3;
  tracks.segments = 4;
  EXPECT_EQ(formatSummary(tracks), head + "Slady: 3, odcinki: 4\n");
  Summary routes = base;
  routes.tracks = 2;
  routes.segments = 2;
  routes.from_routes = true;
  EXPECT_EQ(formatSummary(routes), head + "Trasy planowane: 2\n");
  Summary filled = tracks;
  filled.elevations_filled = 12;
  EXPECT_EQ(formatSummary(filled), head + "Slady: 3, odcinki: 4\nWysokosci uzupelnione: 12\n");
  filled.elevations_out_of_range = 5;
  EXPECT_EQ(formatSummary(filled),
            head + "Slady: 3, odcinki: 4\nWysokosci uzupelnione: 12 (poza zakresem -500..9000 m: 5)\n");
}

TEST(Summary, PrintsPolishLabelsAndDecimalComma) {
  const Summary s{.points = 1234, .length_m = 12345.0, .lowest_m = 123.4, .highest_m = 455.6, .climb_m = 789.0};
  EXPECT_EQ(formatSummary(s), "Punkty: 1234\nDlugosc: 12,3 km\nNajnizej: 123 m\nNajwyzej: 456 m\nPodjazdy: 789 m\n");
}

}  // namespace
}  // namespace korbalin::gpx
