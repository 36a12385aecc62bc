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

// The figure between two marks as printed with these decimals: the
// difference of the marks each rounded so, which consecutive laps add up.
std::string difference(double from, double to, int decimals) {
  const double scale = std::pow(10.0, decimals);
  const double units = std::round(to * scale) - std::round(from * scale);
  return fixed(std::isfinite(units) ? units / scale : 0.0, decimals);
}

void addText(pugi::xml_node parent, const char* name, const std::string& text) {
  parent.append_child(name).text().set(text.c_str());
}

void addValue(pugi::xml_node parent, const char* name, int value) {
  parent.append_child(name).append_child("Value").text().set(value);
}

}  // namespace

std::string tcxActivity(const RaceRecord& race, const RiderRecord& rider, const RideFileOptions& options) {
  pugi::xml_document doc;
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  pugi::xml_node root = doc.append_child("TrainingCenterDatabase");
  root.append_attribute("xmlns") = kTcxNamespace;
  root.append_attribute("xmlns:ns3") = kExtensionNamespace;
  root.append_attribute("xmlns:xsi") = kInstanceNamespace;

  pugi::xml_node activity = root.append_child("Activities").append_child("Activity");
  // A ride on simulated time is no ride of its length.
  activity.append_attribute("Sport") = ranInRealTime(race) ? "Biking" : "Other";
  addText(activity, "Id", isoTime(race.startUtc, 0));

  const std::vector<std::int64_t> seconds = recordSeconds(rider.trace);
  for (const RideLap& lap : rideLaps(rider, options.laps, race.workoutSteps)) {
    const RideTotals& totals = lap.totals;
    // The elements stand in the order the schema gives them; the figures
    // that add up are differences of the ride's marks as printed, so the
    // laps' add up to the ride's.
    pugi::xml_node element = activity.append_child("Lap");
    element.append_attribute("StartTime") = isoTime(race.startUtc, lap.startSecond).c_str();
    addText(element, "TotalTimeSeconds", difference(lap.start.time, lap.end.time, 3));
    addText(element, "DistanceMeters", difference(lap.start.distance, lap.end.distance, 2));
    if (std::isfinite(totals.maxSpeed)) addText(element, "MaximumSpeed", fixed(totals.maxSpeed, 3));
    // A food calorie per kilojoule of work, as in the FIT file.
    addText(element, "Calories", difference(lap.start.work / 1000, lap.end.work / 1000, 0));
    if (totals.averageHeartRate != kNoReading) {
      addValue(element, "AverageHeartRateBpm", totals.averageHeartRate);
      addValue(element, "MaximumHeartRateBpm", totals.maxHeartRate);
    }
    addText(element, "Intensity", "Active");
    if (totals.averageCadence != kNoReading) element.append_child("Cadence").text().set(totals.averageCadence);
    addText(element, "TriggerMethod", lap.atKilometre ? "Distance" : lap.atStepEnd ? "Time" : "Manual");

    // A track holds one point at least: a lap without samples has none.
    pugi::xml_node track = lap.firstSample == lap.endSample ? pugi::xml_node() : element.append_child("Track");
    for (std::size_t i = lap.firstSample; i < lap.endSample; ++i) {
      const TraceSample& sample = rider.trace[i];
      pugi::xml_node point = track.append_child("Trackpoint");
      addText(point, "Time", isoTime(race.startUtc, seconds[i]));
      if (!std::isnan(sample.latitude) && !std::isnan(sample.longitude)) {
        pugi::xml_node position = point.append_child("Position");
        addText(position, "LatitudeDegrees", fixed(sample.latitude, 7));
        addText(position, "LongitudeDegrees", fixed(sample.longitude, 7));
      }
      addText(point, "AltitudeMeters", fixed(sample.altitude, 2));
      addText(point, "DistanceMeters", fixed(sample.distance, 2));
      if (sample.heartRate != kNoReading) addValue(point, "HeartRateBpm", sample.heartRate);
      if (sample.cadence != kNoReading) point.append_child("Cadence").text().set(sample.cadence);
      pugi::xml_node tpx = point.append_child("Extensions").append_child("ns3:TPX");
      addText(tpx, "ns3:Speed", fixed(sample.speed, 3));
      tpx.append_child("ns3:Watts").text().set(sample.power);
    }
    pugi::xml_node lx = element.append_child("Extensions").append_child("ns3:LX");
    addText(lx, "ns3:AvgSpeed", fixed(totals.averageSpeed, 3));
    lx.append_child("ns3:AvgWatts").text().set(static_cast<int>(std::lround(totals.averagePower)));
    if (std::isfinite(totals.maxPower))
      lx.append_child("ns3:MaxWatts").text().set(static_cast<int>(std::lround(totals.maxPower)));
  }

  addText(activity, "Notes", rideName(race));
  // What made the file, after the laps and the notes as the schema orders it.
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
