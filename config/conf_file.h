// Opening configuration files: an owned FILE handle and the open modes every reader and
// editor uses.
#pragma once

#include <cstdio>

namespace kmx::conf {

// Owns a FILE*; closes it unless Release() handed it back.
class File {
 public:
  explicit File(FILE* f) : f_(f) {}
  ~File() {
    if (f_) std::fclose(f_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  explicit operator bool() const { return f_ != nullptr; }
  FILE* get() const { return f_; }
  FILE* Release() {
    FILE* f = f_;
    f_ = nullptr;
    return f;
  }

 private:
  FILE* f_;
};

// Opens a configuration file for reading from its beginning, creating it empty when it is
// missing (read-and-append mode). Null when even that fails.
inline FILE* OpenForReading(const char* path) {
  FILE* f = std::fopen(path, "a+");
  if (f) std::rewind(f);
  return f;
}

}  // namespace kmx::conf
