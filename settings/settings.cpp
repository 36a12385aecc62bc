#include "settings/settings.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <fstream>
#include <istream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace korbalin {
namespace {

constexpr const char* kConfigOption = "--config";
constexpr const char* kNoConfigOption = "--no-config";
constexpr const char* kUnknownPrefix = "INI was not able to parse ";

// CLI11's own reading of the file, with what its reader leaves to the program: the command line winning over an
// option's lines and over the lines of an option it excludes, and repeated keys adding up wherever they stand.
class SettingsFormat : public CLI::ConfigTOML {
 public:
  SettingsFormat(CLI::App& app, std::size_t lines) : app_(app), lines_(lines) {}

  std::vector<CLI::ConfigItem> from_config(std::istream& input) const override {
    if (app_.get_option(kNoConfigOption)->count() > 0) return {};
    path_ = app_.get_config_ptr()->as<std::string>();
    std::string lines;
    std::string line;
    for (std::size_t n = 0; n < lines_ && std::getline(input, line); ++n) {
      refuseSeveralValues(line);
      lines += line + '\n';
    }
    std::istringstream first(lines);
    std::vector<CLI::ConfigItem> read;
    for (CLI::ConfigItem& item : CLI::ConfigTOML::from_config(first)) {
      if (givenOnCommandLine(item)) continue;
      const auto same = std::find_if(read.begin(), read.end(), [&](const CLI::ConfigItem& earlier) {
        return earlier.name == item.name && earlier.parents == item.parents;
      });
      if (same == read.end()) {
        read.push_back(std::move(item));
      } else {
        same->inputs.insert(same->inputs.end(), item.inputs.begin(), item.inputs.end());
      }
    }
    return read;
  }

  const std::string& path() const { return path_; }

 private:
  // The option a key names, found as CLI11 finds it.
  const CLI::Option* option(const std::string& name) const {
    const CLI::Option* found = app_.get_option_no_throw("--" + name);
    if (!found && name.size() == 1) found = app_.get_option_no_throw("-" + name);
    return found ? found : app_.get_option_no_throw(name);
  }

  // CLI11 reads "pace = 2,5" as two values, and an option of one value would take the last: a decimal comma, or a
  // path with a space, would then pass for something else. A line gives such an option one value or is wrong.
  void refuseSeveralValues(const std::string& line) const {
    if (line.find('[') != std::string::npos) return;
    std::istringstream alone(line);
    const std::vector<CLI::ConfigItem> found = CLI::ConfigTOML::from_config(alone);
    if (found.size() != 1 || found.front().inputs.size() < 2 || !found.front().parents.empty()) return;
    const CLI::Option* named = option(found.front().name);
    if (givenOnCommandLine(found.front())) return;
    if (!named || named->get_type_size_max() != 1 || named->get_expected_max() != 1) return;
    const auto equals = line.find('=');
    const std::string value = CLI::detail::trim_copy(line.substr(equals + 1));
    throw CLI::ValidationError(named->get_name(), "one value, not " + value + " (quote a text with spaces)");
  }

  bool givenOnCommandLine(const CLI::ConfigItem& item) const {
    if (!item.parents.empty()) return false;
    const CLI::Option* named = option(item.name);
    if (!named) return false;
    if (named->count() > 0) return true;
    const std::set<CLI::Option*> excluded = named->get_excludes();
    return std::any_of(excluded.begin(), excluded.end(), [](const CLI::Option* other) { return other->count() > 0; });
  }

  CLI::App& app_;
  std::size_t lines_;
  mutable std::string path_;
};

}  // namespace

std::string defaultSettingsPath(const char* xdgConfigHome, const char* home) {
  constexpr const char* kFile = "/korbalin/korbalin.conf";
  if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') return std::string(xdgConfigHome) + kFile;
  if (home != nullptr && *home != '\0') return std::string(home) + "/.config" + kFile;
  return {};
}

void addSettingsFile(CLI::App& app, const std::string& defaultPath, OtherSettings others, std::size_t lines) {
  CLI::Option* config =
      app.set_config(kConfigOption, defaultPath,
                     "Read the settings from FILE instead (default $XDG_CONFIG_HOME/korbalin/korbalin.conf)")
          ->type_name("FILE")
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // Seen on the command line, it takes the default away before CLI11 looks for the file.
  app.add_flag_callback(
         kNoConfigOption, [config] { config->default_str(""); }, "Read no settings file")
      ->trigger_on_parse()
      ->configurable(false)
      ->excludes(config);
  app.config_formatter(std::make_shared<SettingsFormat>(app, lines));
  app.allow_config_extras(others == OtherSettings::Refused ? CLI::config_extras_mode::error
                                                           : CLI::config_extras_mode::ignore_all);
}

std::string settingsFileRead(const CLI::App& app) {
  const auto format = std::dynamic_pointer_cast<SettingsFormat>(app.get_config_formatter());
  return format ? format->path() : std::string();
}

SettingsFault findSettingsFault(const std::string& file, const std::string& message,
                                const std::function<std::string(std::size_t lines)>& attempt) {
  SettingsFault fault;
  if (file.empty() || attempt(0) == message) return fault;
  fault.inFile = true;
  std::ifstream input(file, std::ios::binary);
  std::size_t count = 0;
  for (std::string line; std::getline(input, line);) ++count;
  for (std::size_t n = 1; n <= count; ++n) {
    if (attempt(n) == message) {
      fault.line = n;
      break;
    }
  }
  return fault;
}

std::string settingsMessage(const std::string& message) {
  const std::string prefix = kUnknownPrefix;
  if (message.rfind(prefix, 0) != 0) return message;
  std::string name = message.substr(prefix.size());
  // A section header comes as its name and "++".
  const std::string opening = ".++";
  if (name.size() > opening.size() && name.compare(name.size() - opening.size(), opening.size(), opening) == 0) {
    return "no such section: [" + name.substr(0, name.size() - opening.size()) + "]";
  }
  return "no such setting: " + name;
}

}  // namespace korbalin
