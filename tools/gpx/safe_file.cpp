#include "tools/gpx/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/safe_file.h"

namespace korbalin::gpx {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string tooLarge(std::string_view name, std::uintmax_t max_bytes, std::string_view kind) {
  return "cannot read " + std::string(name) + ": more than " + std::to_string(max_bytes / (1024 * 1024)) +
         " MB, too large for " + std::string(kind);
}

// Reads to the end, but never more than one byte past the limit: a file that
// grows while it is read, or an endless stream, is refused all the same.
std::string readBounded(int fd, std::uintmax_t expected_bytes, std::uintmax_t max_bytes, std::string_view name,
                        std::string_view kind) {
  const auto limit = static_cast<std::size_t>(max_bytes);
  std::string text;
  text.resize(static_cast<std::size_t>(std::min<std::uintmax_t>(expected_bytes, limit)) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) {
      if (used > limit) throw GpxError(tooLarge(name, max_bytes, kind));
      text.resize(std::min(2 * text.size(), limit + 1));
    }
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw GpxError("cannot read " + std::string(name) + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  text.resize(used);
  return text;
}

}  // namespace

std::string readStandardInput(std::uintmax_t max_bytes, std::string_view kind) {
  constexpr std::string_view kName = "standard input";
  struct stat st {};
  std::uintmax_t expected = 64 * 1024;
  if (::fstat(STDIN_FILENO, &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw GpxError("cannot read standard input: it is a folder");
    if (S_ISREG(st.st_mode)) {
      if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) throw GpxError(tooLarge(kName, max_bytes, kind));
      expected = static_cast<std::uintmax_t>(st.st_size);
    }
  }
  return readBounded(STDIN_FILENO, expected, max_bytes, kName, kind);
}

std::string readRegularFile(const std::filesystem::path& path, std::uintmax_t max_bytes, std::string_view kind) {
  const std::string name = path.string();
  const auto refuseUnlessRegular = [&](const struct stat& st) {
    if (S_ISDIR(st.st_mode)) throw GpxError("cannot read " + name + ": it is a folder, not a file");
    if (!S_ISREG(st.st_mode)) {
      throw GpxError("cannot read " + name + ": it is " + fileKindText(st.st_mode) + ", not a regular file");
    }
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) throw GpxError(tooLarge(name, max_bytes, kind));
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw GpxError("cannot read " + name + ": " + std::strerror(errno));
  refuseUnlessRegular(st);
  // Non-blocking, so that a FIFO put in the file's place since cannot hold the open.
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) throw GpxError("cannot read " + name + ": " + std::strerror(errno));
  if (::fstat(fd.get(), &st) != 0) throw GpxError("cannot read " + name + ": " + std::strerror(errno));
  refuseUnlessRegular(st);
  return readBounded(fd.get(), static_cast<std::uintmax_t>(st.st_size), max_bytes, name, kind);
}

void replaceFile(const std::filesystem::path& path, std::string_view text) {
  const FileWrite outcome = writeWholeFile(path.string(), text, ExistingFile::Replace);
  if (!outcome.written) throw GpxError("cannot write " + outcome.problem);
}

}  // namespace korbalin::gpx
