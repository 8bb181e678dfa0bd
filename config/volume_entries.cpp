// Volume and shadow-volume lines of the server configuration file, read by their position
// among the lines of their kind, and the check of a shadow root directory.
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstring>
#include <string_view>

#include "config/conf_file.h"
#include "config/conf_text.h"
#include "kmx/config.h"
#include "base/result_codes.h"

namespace {

using kmx::conf::ContainsNoCase;
using kmx::conf::CopyBounded;
using kmx::conf::EqualNoCase;
using kmx::conf::File;
using kmx::conf::Piece;
using kmx::conf::Words;

constexpr unsigned int kCannotOpen = 2;
using namespace kmx::codes;
constexpr size_t kWordSize = KMX_CONF_WORD_SIZE;

// The storage file system's type number: a shadow tree must not lie on it.
constexpr long kStorageFsType = 0x012A783C;

constexpr std::string_view kArchiveBit = "Enable_Archive_Bit";
constexpr std::string_view kInheritPosix = "Inherit_POSIX_Permissions";

// Finds the index'th line (from 0) of at least three words whose first word is kind (in any
// case), comments passed over. 0 with the line in piece, 2, or 61.
unsigned int FindEntry(const char* path, std::string_view kind, unsigned int index,
                       Piece& piece) {
  File file(kmx::conf::OpenForReading(path));
  if (!file) return kCannotOpen;
  unsigned int counter = 0;
  while (kmx::conf::ReadPiece(file.get(), piece)) {
    Words<5> words(piece.Text());
    if (words.count < 3 || words.Comment() || !EqualNoCase(words.word[0], kind)) continue;
    if (counter == index) return 0;
    ++counter;
  }
  return kNoLine;
}

// The text between the first and the last double quote of a line, when it has two.
bool QuotedPath(std::string_view line, std::string_view& inside, std::string_view& after) {
  size_t first = line.find('"');
  size_t last = line.rfind('"');
  if (first == std::string_view::npos || first == last) return false;
  inside = line.substr(first + 1, last - first - 1);
  after = line.substr(last + 1);
  return true;
}

// Clears a path buffer and puts the text in it.
void SetPath(char* dest, std::string_view text) {
  std::memset(dest, 0, kWordSize);
  CopyBounded(dest, kWordSize, text);
}

}  // namespace

unsigned int ReadVolumeConfigFileByIndex(const char* path, unsigned int index, char* name,
                                         char* volumePath, unsigned int* flags) {
  if (!path || !name) return kInvalid;
  if (flags) *flags = 0;
  Piece piece;
  if (unsigned int rc = FindEntry(path, "VOLUME", index, piece)) return rc;

  std::string_view line = piece.Text();
  Words<5> words(line);
  CopyBounded(name, kWordSize, words.word[1]);

  std::string_view inside, after;
  if (volumePath && QuotedPath(line, inside, after)) {
    SetPath(volumePath, inside);
    if (flags) {
      if (ContainsNoCase(line, kArchiveBit)) *flags |= KMX_CONF_VOLUME_ARCHIVE_BIT;
      if (ContainsNoCase(line, kInheritPosix)) *flags |= KMX_CONF_VOLUME_INHERIT_POSIX;
    }
    return 0;
  }
  if (volumePath) CopyBounded(volumePath, kWordSize, words.word[2]);
  if (flags) {
    for (int i = 3; i < 5; ++i) {
      if (EqualNoCase(words.word[i], kArchiveBit)) *flags |= KMX_CONF_VOLUME_ARCHIVE_BIT;
      if (EqualNoCase(words.word[i], kInheritPosix)) *flags |= KMX_CONF_VOLUME_INHERIT_POSIX;
    }
  }
  return 0;
}

unsigned int ParseShadowVolumeConfigFileByIndex(const char* path, unsigned int index, char* name,
                                                char* shadowPath, char* word4, char* word5) {
  if (!path || !name) return kInvalid;
  Piece piece;
  if (unsigned int rc = FindEntry(path, "SHADOW_VOLUME", index, piece)) return rc;

  std::string_view line = piece.Text();
  Words<5> words(line);
  CopyBounded(name, kWordSize, words.word[1]);

  std::string_view fourth = words.word[3], fifth = words.word[4];
  std::string_view inside, after;
  if (shadowPath && QuotedPath(line, inside, after)) {
    SetPath(shadowPath, inside);
    Words<2> rest(after);
    fourth = rest.word[0];
    fifth = rest.word[1];
  } else if (shadowPath) {
    CopyBounded(shadowPath, kWordSize, words.word[2]);
  }
  if (!fourth.empty() && word4) CopyBounded(word4, kWordSize, fourth);
  if (!fifth.empty() && word5) CopyBounded(word5, kWordSize, fifth);
  return 0;
}

int verify_shadow_root(const char* path) {
  if (!path) return kInvalid;
  struct stat st;
  if (::stat(path, &st) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) return kInvalid;
  struct statfs fs;
  if (::statfs(path, &fs) != 0) return -1;
  if (static_cast<long>(fs.f_type) == kStorageFsType) return kInvalid;
  return 0;
}
