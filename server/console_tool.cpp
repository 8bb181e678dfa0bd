// The console tool's own log level, read and set by running /sbin/kmxcon.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kmx/server.h"

namespace {

constexpr char kCommand[] = "/sbin/kmxcon log kmxcon.log %s";
// The line the tool answers "get" with, and the bounds of a line that counts (newline
// included).
constexpr char kLevelLine[] = "kmxcon.log logging level is ";
constexpr size_t kLevelLineLength = sizeof kLevelLine - 1;  // 28
constexpr size_t kShortestLine = 29;
constexpr size_t kLongestLine = 59;
// Output is read a line at a time in pieces of this size.
constexpr size_t kLineBuffer = 4096;
// Longest command line; longer ones are cut.
constexpr size_t kCommandBuffer = 256;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// A level word: letters, digits, '_', '-' and '=' ("INFO", "LIMIT=8192"). Nothing the shell
// would read as more than one word or as a command of its own.
bool IsLevelWord(const char* level) {
  if (level == nullptr || level[0] == '\0') return false;
  for (const char* p = level; *p; ++p) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '=';
    if (!ok) return false;
  }
  return true;
}

struct PipeCloser {
  void operator()(FILE* pipe) const { ::pclose(pipe); }
};

}  // namespace

int GetKmxconLoglevel(char* level) {
  if (level == nullptr) return 22;
  char command[kCommandBuffer];
  std::snprintf(command, sizeof command, kCommand, "get");
  std::unique_ptr<FILE, PipeCloser> pipe(::popen(command, "r"));
  if (!pipe) return 1;
  char line[kLineBuffer];
  bool restOfLine = false;  // the piece read is the continuation of a longer line
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    size_t n = std::strlen(line);
    bool continued = restOfLine;
    restOfLine = n > 0 && line[n - 1] != '\n';
    if (continued) continue;  // later pieces of a long line are not judged
    if (n < kShortestLine || n > kLongestLine) continue;
    if (std::strncmp(line, kLevelLine, kLevelLineLength) != 0) continue;
    size_t out = 0;
    for (const char* p = line + kLevelLineLength; *p; ++p)
      if (!IsBlank(*p)) level[out++] = *p;
    level[out] = '\0';
    break;
  }
  return 0;
}

int KmxlibSetKmxconLoglevel(const char* level) {
  if (!IsLevelWord(level)) return 22;
  char command[kCommandBuffer];
  std::snprintf(command, sizeof command, kCommand, level);
  return std::system(command);
}
