// Whole files put in place beside-and-rename: never lost, never half written, never written through a link or a device.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korbalin {

// What stands at a path, from its st_mode: "a folder", "a symbolic link",
// "a FIFO (named pipe)", "a socket", "a device", "a regular file".
std::string fileKindText(unsigned mode);

// Empty when a regular file or nothing stands at path (links followed), else
// why it is no file to use: "it is a device, not a regular file".
std::string notARegularFile(const std::string& path);

// Whether a regular file already at the path is kept (the write then fails)
// or replaced.
enum class ExistingFile { Keep, Replace };

struct FileWrite {
  bool written = false;
  bool alreadyThere = false;  // a regular file stood at the path and was kept
  std::string problem;        // "PATH: why", empty when written
};

// Puts bytes at path through a temporary file in the same folder renamed into
// place, so a failed write (a full disk, a file size limit) leaves whatever
// stood there as it was and no partial file under either name. Something
// other than a regular file at the path (a symbolic link, even one to a file,
// a folder, a FIFO, a device) is refused and left alone whatever `existing`
// says. A replaced file keeps its permission bits, a new one is rw-r--r--.
FileWrite writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, ExistingFile existing);
FileWrite writeWholeFile(const std::string& path, std::string_view text, ExistingFile existing);

}  // namespace korbalin
