/*
 * Turns the devices' progress into text: a status screen drawn whole on each call, and a report of
 * the devices that are not ready. Both walk the devices through the same sort, take their wording
 * by sensor kind from constant tables and share one form for address and name. No state is kept
 * between calls, so the caller's vector decides what is shown.
 */
#include "control/sensor_screen.h"

#include <algorithm>
#include <cstdio>

#include "display/display.h"
#include "sensors/policy.h"

namespace korbalin {
namespace {

// The texts are fragments joined without separators, so their spaces, colons and brackets count:
// shownGives starts with the bracket that closes the " (gracz R" put before it.
constexpr KindTexts kPowerTexts{"", "", ": ", "Urzadzenie ", ") nie podaje mocy", "Nie polaczono z urzadzeniem "};
constexpr KindTexts kStrapTexts{
    " heart rate", "heart-rate strap ", " TETNO: ", "Pas ", ") nie podaje tetna", "Nie polaczono z pasem tetna "};
constexpr KindTexts kCrankTexts{" cadence",
                                "crank sensor ",
                                " KADENCJA: ",
                                "Czujnik ",
                                ") nie podaje obrotow korby",
                                "Nie polaczono z czujnikiem kadencji "};

// Rider by rider, the power device, then the strap, then the crank sensor.
std::vector<const DeviceProgress*> inRiderOrder(const std::vector<DeviceProgress>& devices) {
  // The pointers lead into the caller's vector, so they hold only while it lives and is not
  // resized.
  std::vector<const DeviceProgress*> ordered;
  for (const DeviceProgress& device : devices) ordered.push_back(&device);
  // Kinds compare by the values of their enumerators, so the order within a rider follows the
  // enum. Devices equal in rider and kind keep the order of the caller's vector.
  std::stable_sort(ordered.begin(), ordered.end(), [](const DeviceProgress* a, const DeviceProgress* b) {
    return a->request.rider != b->request.rider ? a->request.rider < b->request.rider
                                                : a->request.kind < b->request.kind;
  });
  return ordered;
}

std::string withName(const DeviceProgress& device, bool window) {
  if (device.name.empty()) return device.request.address;
  return device.request.address + " " + (window ? windowName(device.name) : device.name);
}

}  // namespace

const KindTexts& kindTexts(SensorKind kind) {
  switch (kind) {
    case SensorKind::HeartRate:
      return kStrapTexts;
    case SensorKind::Cadence:
      return kCrankTexts;
    case SensorKind::Power:
      break;
  }
  return kPowerTexts;
}

std::string windowName(const std::string& name) {
  std::string shown;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      shown += c;
    } else if (byte >= 0xC0) {
      shown += '?';  // the lead byte of a character; the bytes that go on with it are left out
    }
  }
  return shown;
}

void drawDeviceProgress(const std::vector<DeviceProgress>& devices, Console& console) {
  console.clear();
  console.setColour(kProfileColour);
  console.print("LACZENIE Z CZUJNIKAMI BLUETOOTH", true);
  console.print("", true);
  int ready = 0;
  for (const DeviceProgress* device : inRiderOrder(devices)) {
    const std::string line = "GRACZ " + std::to_string(device->request.rider) + kindTexts(device->request.kind).shown +
                             withName(*device, true) + "  " + linkStateWords(device->state);
    console.print(line, true);
    ready += device->state == LinkState::Ready ? 1 : 0;
  }
  console.print("", true);
  char wait[80];
  std::snprintf(wait, sizeof wait, "GOTOWE %d Z %zu, CZEKAM NAJWYZEJ %.0f S", ready, devices.size(), kConnectSeconds);
  console.print(wait, true);
}

// Comes back empty when no device is missing. There is no line break after the last line, so a
// caller that adds text must bring its own.
std::string missedDevices(const std::vector<DeviceProgress>& devices, bool window) {
  std::string report;
  for (const DeviceProgress* device : inRiderOrder(devices)) {
    if (device->state == LinkState::Ready) continue;
    const std::string rider = std::to_string(device->request.rider);
    const KindTexts& texts = kindTexts(device->request.kind);
    if (window) {
      if (!report.empty()) report += '\n';
      report += texts.notReached + withName(*device, true) + " (gracz " + rider + ")";
      continue;
    }
    char within[32];
    std::snprintf(within, sizeof within, " not reached within %.0f s", kConnectSeconds);
    if (!report.empty()) report += "\nkorbalin: ";
    report += "rider " + rider + ": " + texts.missing + device->request.address + within;
    if (!device->name.empty()) report += " (" + device->name + ")";
  }
  return report;
}

}  // namespace korbalin
