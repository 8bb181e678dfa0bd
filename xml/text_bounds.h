// Small bounded-text helpers shared by the scanner and the reply functions. A text is a start
// and `last`, the address of its last byte (inclusive).
#pragma once

#include <cctype>
#include <cstddef>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// First byte c among the `size` bytes at p, or null: memchr, tuned for the short hops from tag
// to tag that reply scans make (the first bytes are looked at inline, 16 at a time, never
// past the range; a long range goes on with memchr).
inline char* FindByte(const char* p, size_t size, char c) {
  const char* end = p + size;
#ifdef __SSE2__
  const __m128i wanted = _mm_set1_epi8(c);
  for (int block = 0; block < 4 && end - p >= 16; ++block, p += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted));
    if (mask) return const_cast<char*>(p + __builtin_ctz(static_cast<unsigned>(mask)));
  }
  if (end - p >= 16)
    return const_cast<char*>(static_cast<const char*>(std::memchr(p, c, static_cast<size_t>(end - p))));
#endif
  for (; p < end; ++p)
    if (*p == c) return const_cast<char*>(p);
  return nullptr;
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
        found_ = FindByte(p, left, *pattern_);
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
