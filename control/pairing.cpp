#include "control/pairing.h"

#include <sstream>

#include "settings/entries.h"
#include "settings/settings_file.h"

namespace korbalin {
namespace {

constexpr const char* kSensorKey = "sensor";
constexpr const char* kStrapKey = "hr";
constexpr const char* kCrankKey = "cadence";

// The settings key and what the report calls each kind of device.
const char* pairKey(SensorKind kind) {
  switch (kind) {
    case SensorKind::HeartRate:
      return kStrapKey;
    case SensorKind::Cadence:
      return kCrankKey;
    case SensorKind::Power:
      break;
  }
  return kSensorKey;
}
const char* pairWord(SensorKind kind) {
  switch (kind) {
    case SensorKind::HeartRate:
      return "heart-rate strap";
    case SensorKind::Cadence:
      return "crank sensor";
    case SensorKind::Power:
      break;
  }
  return "device";
}

// The keys naming a rider's devices: a device serves one rider in one way, whichever key it stands under.
const std::vector<std::string>& deviceKeys() {
  static const std::vector<std::string> keys = {kSensorKey, kStrapKey, kCrankKey};
  return keys;
}

}  // namespace

std::string pairedSettings(const std::string& text, const CommandLine& options) {
  std::string changed = text;
  for (const int rider : options.unpairs) {
    EntryChange change;
    change.rider = rider;
    change.riderKeys = deviceKeys();
    changed = changeEntries(changed, change);
  }
  for (const SensorRequest& pair : options.pairs) {
    EntryChange change;
    change.rider = pair.rider;
    change.key = pairKey(pair.kind);
    change.riderKeys = {change.key};
    change.address = pair.address;
    change.addressKeys = deviceKeys();
    change.entry = std::to_string(pair.rider) + "=" + pair.address;
    changed = changeEntries(changed, change);
  }
  return changed;
}

int pairDevices(const CommandLine& options, std::FILE* out, std::FILE* err) {
  const std::string& path = options.settingsPath;
  std::string text;
  std::string why;
  if (!readSettingsText(path, text, why)) {
    std::fprintf(err, "korbalin: %s\n", why.c_str());
    return 1;
  }
  const std::string changed = pairedSettings(text, options);
  // The settings are written only when they change, and only as a file the game reads.
  if (changed != text) {
    why = replaceSettingsText(path, changed, [](const std::string& newFile) {
      CommandLine check;
      std::ostringstream ignored;
      std::ostringstream refusal;
      const char* argv[] = {"korbalin", "--config", newFile.c_str()};
      if (parseCommandLine(3, argv, check, ignored, refusal) == kCommandLineGoOn) return std::string();
      std::string line = refusal.str();
      line = line.substr(0, line.find('\n'));
      // "korbalin: FILE:LINE: why" of the new file, said of the line.
      const std::string prefix = "korbalin: " + newFile + ":";
      if (line.rfind(prefix, 0) == 0) return "the change would leave a wrong line " + line.substr(prefix.size());
      return "the change would leave a wrong file: " + line;
    });
    if (!why.empty()) {
      std::fprintf(err, "korbalin: the settings file %s is left as it was: %s\n", path.c_str(), why.c_str());
      return 1;
    }
  }
  for (const int rider : options.unpairs) std::fprintf(out, "rider %d: no device (%s)\n", rider, path.c_str());
  for (const SensorRequest& pair : options.pairs) {
    std::fprintf(out, "rider %d: %s %s (%s)\n", pair.rider, pairWord(pair.kind), pair.address.c_str(), path.c_str());
  }
  std::fflush(out);
  return 0;
}

}  // namespace korbalin
