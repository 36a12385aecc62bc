#include "files/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korbalin {
namespace {

constexpr mode_t kNewFileMode = 0644;

FileWrite failed(const std::string& path, const std::string& why) {
  FileWrite outcome;
  outcome.problem = path + ": " + why;
  return outcome;
}

std::string refusal(mode_t mode) {
  return "it is " + fileKindText(mode) + ", not a regular file; left as it is";
}

// Why the thing at path may not be replaced, or empty; *mode gets the bits a
// replacement keeps. A link is looked at, not followed: renaming over it would
// put a plain file where the user had a link, writing through it would change
// another file.
std::string standing(const std::string& path, ExistingFile existing, mode_t* mode, bool* alreadyThere) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::string() : std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return refusal(st.st_mode);
  if (existing == ExistingFile::Keep) {
    *alreadyThere = true;
    return "already there";
  }
  *mode = st.st_mode & 0777;
  return {};
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Moves the finished temporary file to path without replacing anything that
// got there since: RENAME_NOREPLACE, or a hard link on a file system without it.
int renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

std::string fileKindText(unsigned mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

std::string notARegularFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  return "it is " + fileKindText(st.st_mode) + ", not a regular file";
}

FileWrite writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, ExistingFile existing) {
  mode_t mode = kNewFileMode;
  bool alreadyThere = false;
  if (std::string why = standing(path, existing, &mode, &alreadyThere); !why.empty()) {
    FileWrite outcome = failed(path, why);
    outcome.alreadyThere = alreadyThere;
    return outcome;
  }
  // A hidden name beside the target: rename() within one folder is atomic.
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temporary = folder + "." + name + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return failed(path, std::strerror(errno));
  const auto discard = [&](int error) {
    ::unlink(temporary.c_str());
    return failed(path, std::strerror(error));
  };
  // mkstemp makes the file private; the new file is an ordinary readable one,
  // or exactly as readable as the one it replaces.
  ::fchmod(fd, mode);
  if (!writeAll(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return discard(error);
  }
  if (::close(fd) != 0) return discard(errno);
  if (existing == ExistingFile::Replace) {
    // Looked at again just before: what stands there now is what is replaced.
    if (std::string why = standing(path, existing, &mode, &alreadyThere); !why.empty()) {
      ::unlink(temporary.c_str());
      return failed(path, why);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) return discard(errno);
  } else if (renameNoReplace(temporary, path) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    if (error != EEXIST) return failed(path, std::strerror(error));
    const std::string why = standing(path, existing, &mode, &alreadyThere);
    FileWrite outcome = failed(path, why.empty() ? std::strerror(error) : why);
    outcome.alreadyThere = alreadyThere;
    return outcome;
  }
  FileWrite outcome;
  outcome.written = true;
  return outcome;
}

FileWrite writeWholeFile(const std::string& path, std::string_view text, ExistingFile existing) {
  return writeWholeFile(
      path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), existing);
}

}  // namespace korbalin
