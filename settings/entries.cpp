#include "settings/entries.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <sstream>

namespace korbalin {
namespace {

// One line of the text with its line break, and what CLI11 reads in it.
struct Line {
  std::string text;  // with its line break, if it has one
  std::string name;  // the key as written; empty when the line is none of the keys' entries
  std::string key;   // the key without leading dashes
  std::vector<std::string> entries;
  bool changed = false;
};

std::vector<Line> splitLines(const std::string& text) {
  std::vector<Line> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(Line{text.substr(start, next - start), {}, {}, {}, false});
    start = next;
  }
  return lines;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool sameAddress(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

bool listed(const std::vector<std::string>& keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Reads the line's entry as CLI11 reads the file, when it is one of keys' and stands on this line alone (an array
// that goes on over more lines is left as it is).
void readEntries(Line& line, const std::vector<std::string>& keys) {
  const std::string text = trimmed(line.text);
  if (text.find('[') != std::string::npos && text.find(']') == std::string::npos) return;
  std::istringstream input(text);
  const std::vector<CLI::ConfigItem> items = CLI::ConfigTOML().from_config(input);
  if (items.size() != 1 || !items.front().parents.empty()) return;
  const std::string& name = items.front().name;
  const std::string key = name.substr(std::min(name.find_first_not_of('-'), name.size()));
  if (!listed(keys, key)) return;
  line.name = name;
  line.key = key;
  line.entries = items.front().inputs;
}

bool goes(const Line& line, const std::string& entry, const EntryChange& change) {
  const std::string value = trimmed(entry);
  const std::size_t split = value.find('=');
  if (split == std::string::npos) return false;
  if (listed(change.riderKeys, line.key) && value.substr(0, split) == std::to_string(change.rider)) return true;
  return !change.address.empty() && listed(change.addressKeys, line.key) &&
         sameAddress(trimmed(value.substr(split + 1)), change.address);
}

std::string lineOf(const std::string& name, const std::vector<std::string>& entries, const std::string& lineBreak) {
  if (entries.size() == 1) return name + " = " + entries.front() + lineBreak;
  std::string text = name + " = [";
  for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? ", \"" : "\"") + entries[i] + "\"";
  return text + "]" + lineBreak;
}

}  // namespace

std::string changeEntries(const std::string& text, const EntryChange& change) {
  std::vector<std::string> keys = change.riderKeys;
  keys.insert(keys.end(), change.addressKeys.begin(), change.addressKeys.end());
  if (!change.key.empty()) keys.push_back(change.key);
  std::vector<Line> lines = splitLines(text);
  // Lines after a section header belong to that section, not to the program's own options.
  std::size_t topLevel = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (trimmed(lines[i].text).rfind('[', 0) == 0) {
      topLevel = i;
      break;
    }
    readEntries(lines[i], keys);
  }

  std::size_t place = std::string::npos;  // where the new line goes, in front of that line
  for (std::size_t i = 0; i < topLevel; ++i) {
    Line& line = lines[i];
    if (line.name.empty()) continue;
    const auto before = line.entries.size();
    const bool replaced = line.key == change.key && before == 1 && goes(line, line.entries.front(), change) &&
                          listed(change.riderKeys, line.key);
    line.entries.erase(std::remove_if(line.entries.begin(), line.entries.end(),
                                      [&](const std::string& entry) { return goes(line, entry, change); }),
                       line.entries.end());
    line.changed = line.entries.size() != before;
    if (replaced && place == std::string::npos) place = i;
  }
  if (place == std::string::npos) {
    place = topLevel;
    for (std::size_t i = topLevel; i-- > 0;) {
      if (lines[i].key == change.key && !change.key.empty()) {
        place = i + 1;
        break;
      }
    }
  }

  std::string result;
  for (std::size_t i = 0; i <= lines.size(); ++i) {
    if (i == place && !change.key.empty()) {
      if (!result.empty() && result.back() != '\n') result += '\n';
      result += change.key + " = " + change.entry + "\n";
    }
    if (i == lines.size()) break;
    const Line& line = lines[i];
    if (!line.changed) {
      result += line.text;
    } else if (!line.entries.empty()) {
      const bool crlf = line.text.size() >= 2 && line.text.compare(line.text.size() - 2, 2, "\r\n") == 0;
      result += lineOf(line.name, line.entries, crlf ? "\r\n" : (line.text.back() == '\n' ? "\n" : ""));
    }
  }
  return result;
}

}  // namespace korbalin
