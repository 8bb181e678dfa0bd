// Small bounded-text helpers shared by the scanner and the reply functions. A text is a start
// and `last`, the address of its last byte (inclusive).
#pragma once

#include <cctype>
#include <cstddef>
#include <cstring>

namespace kmx::xml {

// White space as the C locale's isspace has it: space, tab, newline, vertical tab, form feed
// and carriage return. Fixed, so that a caller's locale can't change how replies are read.
inline bool IsSpace(char c) {
  return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}

// Bytes from p up to last inclusive; 0 when p lies past last.
inline size_t Left(const char* p, const char* last) {
  return p <= last ? static_cast<size_t>(last - p) + 1 : 0;
}

// True when the n bytes of word start at p and lie within the text.
inline bool At(const char* p, const char* last, const char* word, size_t n) {
  return Left(p, last) >= n && std::memcmp(p, word, n) == 0;
}

// First occurrence of pattern starting at or after p that lies wholly within the text, or
// null. Remembers its last answer so that a scan asking again and again from increasing
// positions stays linear over the whole text.
class Seeker {
 public:
  Seeker(const char* pattern, size_t length, const char* last)
      : pattern_(pattern), length_(length), last_(last) {}

  const char* From(const char* p) {
    if (!valid_ || p < from_ || (found_ && found_ < p)) {
      from_ = p;
      valid_ = true;
      size_t left = Left(p, last_);
      if (left < length_)
        found_ = nullptr;
      else if (length_ == 1)
        found_ = static_cast<const char*>(std::memchr(p, *pattern_, left));
      else
        found_ = static_cast<const char*>(::memmem(p, left, pattern_, length_));
    }
    return found_;
  }

 private:
  const char* pattern_;
  size_t length_;
  const char* last_;
  const char* from_ = nullptr;
  const char* found_ = nullptr;
  bool valid_ = false;
};

}  // namespace kmx::xml
