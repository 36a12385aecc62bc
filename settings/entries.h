// A rider's entries in the settings text ("sensor = 1=AA:BB:CC:DD:EE:FF"): taken out and put in, every other line
// kept byte for byte.
#pragma once

#include <string>
#include <vector>

namespace korbalin {

// What changes: the rider's entries under riderKeys go, and so do the entries naming address under any of
// addressKeys (one device serves one rider in one way); then, with a key, "key = entry" comes in, in the place of
// the rider's line under that key when it had one of its own, else after the key's last line, else before the
// first section, else at the end.
struct EntryChange {
  int rider = 0;  // 1 to 3
  std::vector<std::string> riderKeys;
  std::string address;  // "AA:BB:CC:DD:EE:FF", any letter case; empty: none
  std::vector<std::string> addressKeys;
  std::string key;    // empty: nothing comes in
  std::string entry;  // "R=ADDRESS"
};

// The settings text after the change. A line holding only entries that go is taken out whole, its comment with it;
// a line holding others too is written again with those others alone. A line CLI11 reads as no entry of the keys is
// never touched.
std::string changeEntries(const std::string& text, const EntryChange& change);

}  // namespace korbalin
