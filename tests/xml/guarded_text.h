// A text placed at the very end of a readable page, with an inaccessible page right after
// it: any read (or write) one byte past the text faults at once, in every build.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kmxtest {

class GuardedText {
 public:
  explicit GuardedText(std::string_view bytes) : size_(bytes.size()) {
    size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    size_t pages = (size_ + page - 1) / page;
    mapped_ = (pages + 1) * page;
    void* base = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                        -1, 0);
    if (base == MAP_FAILED) throw std::runtime_error("mmap");
    base_ = static_cast<char*>(base);
    ::mprotect(base_ + pages * page, page, PROT_NONE);
    data_ = base_ + pages * page - size_;
    if (size_ > 0) std::memcpy(data_, bytes.data(), size_);
  }
  ~GuardedText() { ::munmap(base_, mapped_); }
  GuardedText(const GuardedText&) = delete;
  GuardedText& operator=(const GuardedText&) = delete;

  char* data() { return data_; }
  char* last() { return data_ + size_ - 1; }
  int length() const { return static_cast<int>(size_); }
  size_t size() const { return size_; }
  std::string str() const { return std::string(data_, size_); }
  // Offset of p in the text.
  long at(const char* p) const { return p - data_; }

 private:
  char* base_ = nullptr;
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;
};

}  // namespace kmxtest
