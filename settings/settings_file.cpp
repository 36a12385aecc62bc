/*
 * Reads the settings text whole and swaps in a new one through a temporary file in the same
 * folder. The replacement runs in a fixed order: resolve a link, make the folder, take over the
 * old mode, write, flush and close the temporary file, let the caller's check see it, then rename.
 * The first error number is kept in one variable, and later steps are skipped once it is set.
 */
#include "settings/settings_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace korbalin {
namespace {

std::string failure(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

// A write may take only part of the text: of 100 bytes, if 60 go out, the next call offers the 40
// from offset 60. An interrupted call is tried again; a result of 0 counts as failure, which keeps
// the loop from spinning.
bool writeAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool readSettingsText(const std::string& path, std::string& text, std::string& why) {
  text.clear();
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    // A missing file leaves error clear; a folder that may not be searched sets it.
    if (!error) return true;
    why = "cannot read " + path + ": " + error.message();
    return false;
  }
  std::ifstream input(path, std::ios::binary);
  if (!input) {
    why = failure("cannot read", path, errno);
    return false;
  }
  text.assign(std::istreambuf_iterator<char>(input), {});
  if (input.bad()) {
    why = "cannot read " + path;
    return false;
  }
  return true;
}

std::string replaceSettingsText(const std::string& path, const std::string& text,
                                const std::function<std::string(const std::string& newFile)>& check) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path target = path;
  // A settings file kept elsewhere and linked to stays where it is: the link is followed, not replaced.
  if (fs::is_symlink(target, error)) {
    target = fs::weakly_canonical(target, error);
    if (error) return "cannot follow " + path + ": " + error.message();
  }
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  fs::create_directories(folder, error);
  if (error) return "cannot make the folder " + folder.string() + ": " + error.message();

  mode_t mode = 0644;
  struct stat old {};
  const bool existed = ::stat(target.c_str(), &old) == 0;
  if (existed) {
    if (!S_ISREG(old.st_mode)) return target.string() + " is not a regular file";
    // Keeps the permission bits together with set-user-ID, set-group-ID and sticky, without the
    // file type.
    mode = old.st_mode & 07777;
  }
  // Hidden beside the file, in the same folder, so that the rename never crosses file systems.
  std::string name = ".";
  name.append(target.filename().string()).append(".XXXXXX");
  std::string temporary = (folder / name).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return failure("cannot write beside", target.string(), errno);
  int problem = 0;
  // Cleared so that a write returning 0, which need not set errno, is reported as EIO and not
  // under an older error.
  errno = 0;
  // mkstemp creates the file for its owner alone, so the mode is set explicitly. The flush comes
  // before the rename, so the settings name does not come to stand for data still unwritten.
  if (::fchmod(fd, mode) != 0 || !writeAll(fd, text) || ::fsync(fd) != 0) problem = errno != 0 ? errno : EIO;
  if (::close(fd) != 0 && problem == 0) problem = errno;
  if (problem == 0 && check) {
    const std::string refusal = check(temporary);
    if (!refusal.empty()) {
      ::unlink(temporary.c_str());
      return refusal;
    }
  }
  if (problem == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) problem = errno;
  if (problem != 0) {
    ::unlink(temporary.c_str());
    return failure("cannot write", target.string(), problem);
  }
  // The rename lasts once the folder's own entry is on the disk.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new file is already in place here, so a failure to open or flush the folder is not
  // reported.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace korbalin
