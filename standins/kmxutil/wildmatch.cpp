// Name patterns over UTF-8 names: "*", "?", "[...]" classes and "\" escapes, matched in one
// forward pass that remembers the last "*" and never recurses, so no pattern can make it
// take long.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kmxutil.h"

namespace {

// One character of a text: its code point and its length in bytes. A byte that doesn't start
// a well-formed sequence counts as one character of its own, with a value outside Unicode
// so that no range takes it in.
struct Char {
  uint32_t point;
  size_t length;
};

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

Char Decode(const char* text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  unsigned char c = s[0];
  if (c < 0x80) return {c, 1};
  size_t length = 0;
  uint32_t point = 0;
  uint32_t least = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2, point = c & 0x1F, least = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3, point = c & 0x0F, least = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4, point = c & 0x07, least = 0x10000;
  }
  for (size_t i = 1; i < length; ++i) {
    if (!Continuation(s[i])) return {0x110000u + c, 1};  // also stops at the terminator
    point = (point << 6) | (s[i] & 0x3F);
  }
  if (length == 0 || point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
    return {0x110000u + c, 1};
  return {point, length};
}

// A character of the pattern, a backslash taking the next one literally (a backslash at the
// end stands for itself). *p is moved past it.
Char PatternChar(const char** p) {
  if (**p == '\\' && (*p)[1] != '\0') ++*p;
  Char c = Decode(*p);
  *p += c.length;
  return c;
}

// The class starting at p ('['): whether it takes `point`, and where the pattern goes on.
// False with *end null when the class is not closed (the '[' is then an ordinary character).
bool MatchClass(const char* p, uint32_t point, const char** end) {
  *end = nullptr;
  const char* q = p + 1;
  bool negate = *q == '!' || *q == '^';
  if (negate) ++q;
  bool matched = false;
  for (bool first = true;; first = false) {
    if (*q == '\0') return false;
    if (*q == ']' && !first) break;
    uint32_t low = PatternChar(&q).point;
    uint32_t high = low;
    if (*q == '-' && q[1] != '\0' && q[1] != ']') {
      ++q;
      high = PatternChar(&q).point;
    }
    if (point >= low && point <= high) matched = true;
  }
  *end = q + 1;
  return matched != negate;
}

// Matches one pattern element (not "*") against the name's next character; on a match both
// are moved past what they used.
bool MatchOne(const char** p, const char** n) {
  Char name = Decode(*n);
  if (**p == '?') {
    ++*p;
    *n += name.length;
    return true;
  }
  if (**p == '[') {
    const char* end = nullptr;
    bool matched = MatchClass(*p, name.point, &end);
    if (end != nullptr) {
      if (!matched) return false;
      *p = end;
      *n += name.length;
      return true;
    }
    // An unclosed '[' is the character itself.
  }
  const char* q = *p;
  Char literal = PatternChar(&q);
  const char* literalStart = q - literal.length;
  if (literal.length != name.length || std::memcmp(literalStart, *n, name.length) != 0)
    return false;
  *p = q;
  *n += name.length;
  return true;
}

}  // namespace

extern "C" int WildMatchUTF8(const char* pattern, const char* name) {
  if (pattern == nullptr || name == nullptr) return 1;
  const char* p = pattern;
  const char* n = name;
  const char* starPattern = nullptr;  // just after the last "*"
  const char* starName = nullptr;     // where that "*" started taking characters
  while (*n != '\0') {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (*p == '\0') return 0;
      starPattern = p;
      starName = n;
      continue;
    }
    if (*p != '\0' && MatchOne(&p, &n)) continue;
    if (starPattern == nullptr) return 1;
    // Let the last "*" take one more character and try again from there.
    starName += Decode(starName).length;
    if (*starName == '\0') return 1;
    n = starName;
    p = starPattern;
  }
  while (*p == '*') ++p;
  return *p == '\0' ? 0 : 1;
}
