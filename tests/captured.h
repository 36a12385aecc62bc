// Test helper: a stream the code under test writes to, its text kept in memory.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

namespace korbalin::test {

// What was written to file(), as text(); text() may be read while another
// thread writes, since it holds the stream's lock as it reads.
class Captured {
 public:
  Captured() : file_(open_memstream(&buffer_, &size_)) {}
  ~Captured() {
    std::fclose(file_);
    std::free(buffer_);
  }
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;
  std::FILE* file() { return file_; }
  std::string text() {
    flockfile(file_);
    std::fflush(file_);
    std::string text(buffer_, size_);
    funlockfile(file_);
    return text;
  }

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

}  // namespace korbalin::test
