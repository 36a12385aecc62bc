#include "route/route_folders.h"

#include <system_error>

namespace korbalin {

namespace fs = std::filesystem;

std::vector<std::string> routeFolders(const fs::path& programFolder) {
  std::vector<std::string> folders{"."};
  if (programFolder.empty()) return folders;
  const fs::path candidates[] = {programFolder / "routes", programFolder / kInstalledRoutesFolder};
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    if (!fs::is_directory(candidate, ec)) continue;
    const fs::path real = fs::canonical(candidate, ec);
    folders.push_back(ec ? candidate.lexically_normal().string() : real.string());
  }
  if (folders.size() == 1) folders.push_back((programFolder / kInstalledRoutesFolder).lexically_normal().string());
  return folders;
}

fs::path programFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

}  // namespace korbalin
