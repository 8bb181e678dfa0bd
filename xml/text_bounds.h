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
constexpr bool IsSpace(char c) {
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

// First occurrence of the n bytes of word (n >= 1) wholly among the `size` bytes at p, or
// null: memmem, tuned for the tag texts that replies are full of. Blocks of 16 candidate
// positions are filtered on the word's first and last byte together, which in XML (where
// '<' and '>' are everywhere) rules out nearly every position without a byte-wise look.
inline char* FindText(const char* p, size_t size, const char* word, size_t n) {
  if (n == 0 || size < n) return nullptr;
  if (n == 1) return FindByte(p, size, *word);
  const char* end = p + (size - n + 1);  // candidates start before end
#ifdef __SSE2__
  const __m128i head = _mm_set1_epi8(word[0]);
  const __m128i tail = _mm_set1_epi8(word[n - 1]);
  for (; end - p >= 16; p += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 1));
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, head), _mm_cmpeq_epi8(b, tail))));
    for (; mask != 0; mask &= mask - 1) {
      const char* at = p + __builtin_ctz(mask);
      if (std::memcmp(at + 1, word + 1, n - 2) == 0) return const_cast<char*>(at);
    }
  }
#endif
  for (; p < end; ++p)
    if (*p == word[0] && p[n - 1] == word[n - 1] && std::memcmp(p, word, n) == 0)
      return const_cast<char*>(p);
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
        found_ = FindText(p, left, pattern_, length_);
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
