// Line and word handling shared by the configuration readers and editors.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace kmx::conf {

// A line is read in pieces of at most this many characters (a 512-byte buffer).
constexpr size_t kPieceMax = 511;
constexpr size_t kPieceBuffer = kPieceMax + 1;

// White space as the C locale classifies it.
inline bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// a and b equal, letters compared without regard to case.
inline bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// text begins with prefix, without regard to case.
inline bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// needle occurs anywhere in text, without regard to case.
inline bool ContainsNoCase(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  for (size_t i = 0; i + needle.size() <= text.size(); ++i)
    if (StartsNoCase(text.substr(i), needle)) return true;
  return false;
}

inline std::string_view SkipSpace(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  return text.substr(i);
}

// One piece of a line, as read: the bytes (the line feed included when it ended the piece)
// and the text that the matching rules see (up to the first NUL byte).
struct Piece {
  char bytes[kPieceBuffer];
  size_t length = 0;

  std::string_view Text() const { return {bytes, ::strnlen(bytes, length)}; }
};

// Reads the next piece: up to and including a line feed, at most kPieceMax characters.
// False at the end of the file (or on a read error) with nothing read.
inline bool ReadPiece(FILE* file, Piece& piece) {
  piece.length = 0;
  while (piece.length < kPieceMax) {
    int c = ::getc(file);
    if (c == EOF) break;
    piece.bytes[piece.length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  piece.bytes[piece.length] = '\0';
  return piece.length > 0;
}

// The first words of a text; words the text lacks are empty.
template <size_t N>
struct Words {
  std::string_view word[N];
  size_t count = 0;

  explicit Words(std::string_view text) {
    while (count < N) {
      text = SkipSpace(text);
      if (text.empty()) break;
      size_t end = 0;
      while (end < text.size() && !IsSpace(text[end])) ++end;
      word[count++] = text.substr(0, end);
      text = text.substr(end);
    }
  }
  // The first word begins with "#" or ";".
  bool Comment() const { return count > 0 && (word[0][0] == '#' || word[0][0] == ';'); }
};

// Copies text with a terminator into a buffer of size bytes, cut to fit.
inline void CopyBounded(char* dest, size_t size, std::string_view text) {
  if (size == 0) return;
  size_t n = text.size() < size ? text.size() : size - 1;
  std::memcpy(dest, text.data(), n);
  dest[n] = '\0';
}

}  // namespace kmx::conf
