// Where the game looks for route files: the working folder, then the bundled routes, found from where the program
// itself lies, so that a build folder and an install under any prefix both work.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace korbalin {

// The bundled routes' folder below an install prefix, from the program's folder (PREFIX/bin).
inline constexpr const char* kInstalledRoutesFolder = "../share/korbalin/routes";

// The folders searched for a route file, in order: the working folder "."; then "routes" beside the program (a
// build folder links it to its source tree's routes); then kInstalledRoutesFolder from the program's folder. A
// bundled folder is named by its real path. When neither is there, the installed one is named all the same, so
// that the report of a missing route says where the bundled routes belong. An empty programFolder gives "." alone.
std::vector<std::string> routeFolders(const std::filesystem::path& programFolder);

// The folder of the running program's file, or an empty path when the system does not tell it.
std::filesystem::path programFolder();

}  // namespace korbalin
