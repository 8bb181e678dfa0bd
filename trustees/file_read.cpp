// Whole trustee files read into one buffer: 128 KB at a time, the buffer always 128 KB and one
// byte larger than the data, so that the text can be terminated and read in place.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/result_codes.h"
#include "trustees/check_state.h"

namespace kmx::trustee {

namespace {
constexpr size_t kReadStep = 0x20000;
}  // namespace

unsigned int ReadWholeFile(const char* path, char** text, size_t* length, ReadFailure* why) {
  ReadFailure ignored;
  if (why == nullptr) why = &ignored;
  *text = nullptr;
  *length = 0;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why->stage = ReadFailure::kOpen;
    return static_cast<unsigned int>(errno);
  }
  size_t capacity = kReadStep + 1;
  char* buffer = static_cast<char*>(std::malloc(capacity));
  if (buffer == nullptr) {
    why->stage = ReadFailure::kAlloc;
    why->size = capacity;
    ::close(fd);
    return codes::kInvalid;
  }
  size_t used = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer + used, kReadStep);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A read that fails (a directory at the path) ends the read: nothing is handed out.
      unsigned int rc = static_cast<unsigned int>(errno);
      why->stage = ReadFailure::kRead;
      std::free(buffer);
      ::close(fd);
      return rc;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
    char* grown = static_cast<char*>(std::realloc(buffer, capacity + kReadStep));
    if (grown == nullptr) {
      why->stage = ReadFailure::kGrow;
      why->size = capacity + kReadStep;
      std::free(buffer);
      ::close(fd);
      return codes::kOutOfMemory;
    }
    buffer = grown;
    capacity += kReadStep;
  }
  ::close(fd);
  if (used == 0) {
    why->stage = ReadFailure::kEmpty;
    std::free(buffer);
    return codes::kInvalid;
  }
  buffer[used] = '\0';
  *text = buffer;
  *length = used;
  return 0;
}

}  // namespace kmx::trustee
