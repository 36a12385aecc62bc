#include <cmath>
#include <cstdio>
#include <ctime>
#include <pugixml.hpp>
#include <sstream>

#include "ridefile/ridefile.h"

namespace korbalin {
namespace {

constexpr const char* kTcxNamespace = "http://www.garmin.com/xmlschemas/TrainingCenterDatabase/v2";
constexpr const char* kExtensionNamespace = "http://www.garmin.com/xmlschemas/ActivityExtension/v2";
constexpr const char* kInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";
// The product number the FIT file gives the program too.
constexpr int kProductId = 1;

// "2026-12-23T16:58:04Z": a whole second after the start, as the FIT file's records stand.
std::string isoTime(std::int64_t startUtc, std::int64_t second) {
  const std::time_t t = static_cast<std::time_t>(startUtc + second);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

void addText(pugi::xml_node parent, const char* name, const std::string& text) {
  parent.append_child(name).text().set(text.c_str());
}

void addValue(pugi::xml_node parent, const char* name, int value) {
  parent.append_child(name).append_child("Value").text().set(value);
}

}  // namespace

std::string tcxActivity(const RaceRecord& race, const RiderRecord& rider) {
  const RideTotals totals = rideTotals(rider);
  pugi::xml_document doc;
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  pugi::xml_node root = doc.append_child("TrainingCenterDatabase");
  root.append_attribute("xmlns") = kTcxNamespace;
  root.append_attribute("xmlns:ns3") = kExtensionNamespace;
  root.append_attribute("xmlns:xsi") = kInstanceNamespace;

  pugi::xml_node activity = root.append_child("Activities").append_child("Activity");
  activity.append_attribute("Sport") = "Biking";
  const std::string start = isoTime(race.startUtc, 0);
  addText(activity, "Id", start);

  // The elements stand in the order the schema gives them.
  pugi::xml_node lap = activity.append_child("Lap");
  lap.append_attribute("StartTime") = start.c_str();
  addText(lap, "TotalTimeSeconds", fixed(totals.timerTime, 3));
  addText(lap, "DistanceMeters", fixed(totals.distance, 2));
  if (std::isfinite(totals.maxSpeed)) addText(lap, "MaximumSpeed", fixed(totals.maxSpeed, 3));
  // A food calorie per kilojoule of work, as in the FIT file.
  lap.append_child("Calories").text().set(static_cast<int>(std::lround(totals.work / 1000)));
  if (totals.averageHeartRate != kNoReading) {
    addValue(lap, "AverageHeartRateBpm", totals.averageHeartRate);
    addValue(lap, "MaximumHeartRateBpm", totals.maxHeartRate);
  }
  addText(lap, "Intensity", "Active");
  if (totals.averageCadence != kNoReading) lap.append_child("Cadence").text().set(totals.averageCadence);
  addText(lap, "TriggerMethod", "Manual");

  // A track holds one point at least: a ride without samples has none.
  pugi::xml_node track = rider.trace.empty() ? pugi::xml_node() : lap.append_child("Track");
  const std::vector<std::int64_t> seconds = recordSeconds(rider.trace);
  for (std::size_t i = 0; i < rider.trace.size(); ++i) {
    const TraceSample& sample = rider.trace[i];
    pugi::xml_node point = track.append_child("Trackpoint");
    addText(point, "Time", isoTime(race.startUtc, seconds[i]));
    addText(point, "AltitudeMeters", fixed(sample.altitude, 2));
    addText(point, "DistanceMeters", fixed(sample.distance, 2));
    if (sample.heartRate != kNoReading) addValue(point, "HeartRateBpm", sample.heartRate);
    if (sample.cadence != kNoReading) point.append_child("Cadence").text().set(sample.cadence);
    pugi::xml_node tpx = point.append_child("Extensions").append_child("ns3:TPX");
    addText(tpx, "ns3:Speed", fixed(sample.speed, 3));
    tpx.append_child("ns3:Watts").text().set(sample.power);
  }
  pugi::xml_node lx = lap.append_child("Extensions").append_child("ns3:LX");
  addText(lx, "ns3:AvgSpeed", fixed(totals.averageSpeed, 3));
  lx.append_child("ns3:AvgWatts").text().set(static_cast<int>(std::lround(totals.averagePower)));

  // What made the file, after the laps as the schema orders it.
  pugi::xml_node creator = activity.append_child("Creator");
  creator.append_attribute("xsi:type") = "Device_t";
  addText(creator, "Name", kCreatorName);
  creator.append_child("UnitId").text().set(0);
  creator.append_child("ProductID").text().set(kProductId);
  pugi::xml_node version = creator.append_child("Version");
  version.append_child("VersionMajor").text().set(KORBALIN_VERSION_MAJOR);
  version.append_child("VersionMinor").text().set(KORBALIN_VERSION_MINOR);

  std::ostringstream out;
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

}  // namespace korbalin
