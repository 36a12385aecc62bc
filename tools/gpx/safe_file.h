// Whole-file input and output that refuse what is not a regular file and never leave a partial file behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tools/gpx/gpx_error.h"

namespace korbalin::gpx {

// Reads a regular file of at most `max_bytes`; a folder, a FIFO or a device is
// refused (a FIFO would block for ever, /dev/zero never ends). `kind` ends the
// message for a file that is too large: "too large for <kind>". Throws GpxError.
std::string readRegularFile(const std::filesystem::path& path, std::uintmax_t max_bytes, std::string_view kind);

// Reads standard input to its end, refusing more than `max_bytes`.
std::string readStandardInput(std::uintmax_t max_bytes, std::string_view kind);

// Puts `text` at `path` with writeWholeFile (files/safe_file.h), replacing a
// regular file there and refusing anything else. Throws GpxError.
void replaceFile(const std::filesystem::path& path, std::string_view text);

}  // namespace korbalin::gpx
