// The settings file: its place, its lines read into a CLI11 command line as long options the command line did not
// give, and the line a refusal comes from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// CLI11's own namespace, named as it names it.
namespace CLI {  // NOLINT(readability-identifier-naming)
class App;
}  // namespace CLI

namespace korbalin {

// $XDG_CONFIG_HOME/korbalin/korbalin.conf, else ~/.config/korbalin/korbalin.conf; empty when neither is set. A
// relative XDG_CONFIG_HOME counts as unset, as the XDG rules have it.
std::string defaultSettingsPath(const char* xdgConfigHome, const char* home);

// How many of the file's lines a parse reads: all of them, or the first few while looking for the line at fault.
inline constexpr std::size_t kAllSettingsLines = SIZE_MAX;

// What may stand in the file besides the program's own options.
enum class OtherSettings : std::uint8_t {
  Refused,  // a key that names no option of the program is a wrong line
  Ignored,  // the file is another program's too: its keys, and the options not meant for the file, are left alone
};

// Gives app --config FILE and --no-config, and has it read the settings file when it parses: FILE, else defaultPath
// (none when empty; a default that is not there is no settings). A line "name = value" stands for --name value, a
// line "name = true" for the flag --name; repeated names add up, wherever they stand. An option the command line
// gives, or one excluding an option it gives, keeps the command line's value and the file's line is left out.
void addSettingsFile(CLI::App& app, const std::string& defaultPath, OtherSettings others,
                     std::size_t lines = kAllSettingsLines);

// The settings file app's last parse read (also one that failed), empty when it read none.
std::string settingsFileRead(const CLI::App& app);

// Where a refused parse went wrong: in the command line, in a line of the file, or in the file as a whole.
struct SettingsFault {
  bool inFile = false;
  std::size_t line = 0;  // 1 for the first; 0 when no one line is at fault
};

// Finds the fault of a parse that failed with message after reading file: attempt(n) parses again with only the
// file's first n lines and gives its failure's message, empty when it succeeds. The line at fault is the first n
// whose attempt fails with the same message; when the command line fails so without any of the file's lines, the
// fault is the command line's.
SettingsFault findSettingsFault(const std::string& file, const std::string& message,
                                const std::function<std::string(std::size_t lines)>& attempt);

// A refusal's message as the file's reader shows it: a key naming no option is an unknown setting.
std::string settingsMessage(const std::string& message);

}  // namespace korbalin
