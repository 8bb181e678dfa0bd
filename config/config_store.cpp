// The configuration file store: reading key and server-name lines, appending lines, and
// deleting lines by rewriting the file through "<path>.tmp".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "config/conf_file.h"
#include "config/conf_text.h"
#include "kmx/config.h"
#include "base/result_codes.h"

pthread_mutex_t config_file_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

using kmx::conf::EqualNoCase;
using kmx::conf::File;
using kmx::conf::IsSpace;
using kmx::conf::OpenForReading;
using kmx::conf::Piece;
using kmx::conf::ReadPiece;
using kmx::conf::SkipSpace;
using kmx::conf::StartsNoCase;
using kmx::conf::Words;

constexpr unsigned int kCannotOpen = 2;
using namespace kmx::codes;
constexpr mode_t kConfMode = 0644;

// The name of an edit's temporary file is built in a buffer of this size.
constexpr size_t kTempNameSize = 4096;

constexpr std::string_view kServerNameWords[] = {"KMX", "FILE", "SERVER", "NAME"};

// Hands a value to the caller's buffer of *valueSize bytes, or stores the size it needs.
unsigned int StoreValue(std::string_view word, char* value, int* valueSize) {
  if (static_cast<long long>(word.size()) >= *valueSize) {
    *valueSize = word.size() < static_cast<size_t>(INT_MAX) ? static_cast<int>(word.size() + 1)
                                                            : INT_MAX;
    return kTooSmall;
  }
  if (!word.empty()) std::memcpy(value, word.data(), word.size());
  value[word.size()] = '\0';
  return kOk;
}

// The comment test on a line's text after its leading white space.
bool CommentText(std::string_view text) {
  return !text.empty() && (text[0] == '#' || text[0] == ';');
}

// Appends one line of the given words, joined by single spaces. The third word is put in
// double quotes when it holds a space.
unsigned int AppendLine(const char* path, const char* const* words, int count) {
  if (!path) return kInvalid;
  // A line feed inside a word would add lines of the caller's choosing to the file.
  for (int i = 0; i < count; ++i)
    if (!words[i] || std::strchr(words[i], '\n')) return kInvalid;

  char third[kmx::conf::kPieceBuffer];
  if (count >= 3) {
    const char* format = std::strchr(words[2], ' ') ? "\"%s\"" : "%s";
    std::snprintf(third, sizeof third, format, words[2]);
  }

  File file(std::fopen(path, "a+"));
  if (!file) return kCannotOpen;
  bool ok = true;
  // A last line without its line feed (a hand-edited file) would run into the new line.
  if (std::fseek(file.get(), -1, SEEK_END) == 0) {
    bool ended = std::fgetc(file.get()) == '\n';
    std::fseek(file.get(), 0, SEEK_END);  // from reading back to writing
    if (!ended) ok = std::fputc('\n', file.get()) != EOF;
  }
  for (int i = 0; i < count && ok; ++i) {
    const char* word = i == 2 ? third : words[i];
    ok = (i == 0 || std::fputc(' ', file.get()) != EOF) && std::fputs(word, file.get()) >= 0;
  }
  ok = ok && std::fputc('\n', file.get()) != EOF;
  ok = std::fflush(file.get()) == 0 && ok;
  ::fchmod(::fileno(file.get()), kConfMode);
  ok = std::fclose(file.Release()) == 0 && ok;
  return ok ? kOk : KMX_CONF_WRITE_FAILED;
}

// Makes a finished rename durable: syncs the folder that holds path.
void SyncFolderOf(const char* path) {
  char folder[kTempNameSize];
  const char* slash = std::strrchr(path, '/');
  if (!slash) {
    std::strcpy(folder, ".");
  } else {
    size_t n = slash == path ? 1 : static_cast<size_t>(slash - path);
    if (n >= sizeof folder) return;
    std::memcpy(folder, path, n);
    folder[n] = '\0';
  }
  int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Rewrites the file without the lines that drop(text) selects. The surviving lines go, as
// read, to a fresh "<path>.tmp", which is synced and renamed over the file: the file is never
// missing, and a failure leaves it as it was.
template <typename Drop>
unsigned int RewriteWithout(const char* path, Drop drop) {
  char tempName[kTempNameSize];
  int n = std::snprintf(tempName, sizeof tempName, "%s.tmp", path);
  if (n < 0 || static_cast<size_t>(n) >= sizeof tempName) return kCannotOpen;

  // Opened empty: whatever an interrupted edit left there is not part of the file.
  File temp(std::fopen(tempName, "w"));
  if (!temp) return kCannotOpen;
  File file(OpenForReading(path));
  if (!file) {
    std::fclose(temp.Release());
    std::remove(tempName);
    return kCannotOpen;
  }

  bool ok = true;
  Piece piece;
  while (ok && ReadPiece(file.get(), piece)) {
    if (drop(piece.Text())) continue;
    ok = std::fwrite(piece.bytes, 1, piece.length, temp.get()) == piece.length;
  }
  ok = ok && !std::ferror(file.get());
  std::fclose(file.Release());

  ok = ok && std::fflush(temp.get()) == 0;
  ::fchmod(::fileno(temp.get()), kConfMode);
  ok = ok && ::fsync(::fileno(temp.get())) == 0;
  ok = std::fclose(temp.Release()) == 0 && ok;
  if (!ok || std::rename(tempName, path) != 0) {
    std::remove(tempName);
    return KMX_CONF_WRITE_FAILED;
  }
  SyncFolderOf(path);
  return kOk;
}

}  // namespace

unsigned int ConfigFileExists(const char* path, int* exists) {
  if (!exists) return kInvalid;
  *exists = 0;
  if (!path) return kInvalid;
  FILE* f = std::fopen(path, "r+");
  if (!f) return kCannotOpen;
  *exists = 1;
  std::fclose(f);
  return kOk;
}

unsigned int ReadConfigFileValue(const char* path, const char* key, char* value, int* valueSize,
                                 const char* defaultValue) {
  if (!key || !path || !value || !valueSize) return kInvalid;
  File file(OpenForReading(path));
  if (!file) return kCannotOpen;
  Piece piece;
  while (ReadPiece(file.get(), piece)) {
    Words<2> words(piece.Text());
    if (words.count < 2 || words.Comment() || words.word[0] != key) continue;
    return StoreValue(words.word[1], value, valueSize);
  }
  if (!defaultValue) return kNoLine;
  return StoreValue(defaultValue, value, valueSize);
}

unsigned int ReadConfigFileServerNameValue(const char* /*unused*/, char* value, int* valueSize) {
  if (!value || !valueSize) return kInvalid;
  File file(OpenForReading(KMXSERV_CONF_FILE));
  if (!file) return kCannotOpen;
  Piece piece;
  while (ReadPiece(file.get(), piece)) {
    Words<5> words(piece.Text());
    if (words.count < 4 || words.Comment()) continue;
    bool match = true;
    for (int i = 0; i < 4; ++i) match = match && EqualNoCase(words.word[i], kServerNameWords[i]);
    if (match) return StoreValue(words.word[4], value, valueSize);
  }
  return kNoLine;
}

unsigned int DeleteConfigFileServerNameValue() {
  return RewriteWithout(KMXSERV_CONF_FILE, [](std::string_view text) {
    for (std::string_view word : kServerNameWords) {
      text = SkipSpace(text);
      if (!StartsNoCase(text, word)) return false;
      text.remove_prefix(word.size());
    }
    return true;
  });
}

unsigned int WriteConfigFileValue(const char* path, const char* key, const char* value) {
  const char* words[] = {key, value};
  return AppendLine(path, words, 2);
}

unsigned int WriteConfigFileValue2(const char* path, const char* key, const char* word2,
                                   const char* word3) {
  const char* words[] = {key, word2, word3};
  return AppendLine(path, words, 3);
}

unsigned int WriteConfigFileValue3(const char* path, const char* key, const char* word2,
                                   const char* word3, const char* word4) {
  const char* words[] = {key, word2, word3, word4};
  return AppendLine(path, words, 4);
}

unsigned int WriteConfigFileValue4(const char* path, const char* key, const char* word2,
                                   const char* word3, const char* word4, const char* word5) {
  const char* words[] = {key, word2, word3, word4, word5};
  return AppendLine(path, words, 5);
}

unsigned int DeleteConfigFileValue(const char* path, const char* key, const char* value) {
  // An empty key would begin every line and empty the file.
  if (!path || !key || key[0] == '\0') return kInvalid;
  std::string_view k(key);
  return RewriteWithout(path, [k, value](std::string_view text) {
    text = SkipSpace(text);
    if (CommentText(text) || !StartsNoCase(text, k)) return false;
    if (!value) return true;
    std::string_view v(value);
    text = SkipSpace(text.substr(k.size()));
    if (!StartsNoCase(text, v)) return false;
    text.remove_prefix(v.size());
    return text.empty() || IsSpace(text[0]);
  });
}

int changeConfFilePermission(const char* path) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  return ::chmod(path, kConfMode);
}

void InitChangeConfFilePermission() {
  changeConfFilePermission(KMXSERV_CONF_FILE);
  int exists = 0;
  ConfigFileExists(KMX2ZAF_CONF_FILE, &exists);
  if (exists) changeConfFilePermission(KMX2ZAF_CONF_FILE);
}
