// Trustee name forms: typed and untyped directory-service names, brought into the short
// untyped form that kmxserv's trustee database holds.
#include <strings.h>

#include <cstring>

#include "base/result_codes.h"
#include "kmx/trustees.h"
#include "trustees/check_state.h"

namespace kmx::trustee {
namespace {

constexpr char kEscape = '\\';
constexpr char kRoot[] = ".[Root].";  // written with ".%s." and "[Root]"

// Moves the text from `from` (with its terminator) down to `to`.
void Close(char* to, char* from) { std::memmove(to, from, std::strlen(from) + 1); }

void DropFinalDot(char* name) {
  size_t n = std::strlen(name);
  if (n > 0 && name[n - 1] == '.') name[n - 1] = '\0';
}

}  // namespace
}  // namespace kmx::trustee

using namespace kmx::trustee;

int isTypedFDN(const char* name) {
  if (name == nullptr || name[0] == '\0') return 0;
  for (const char* p = name + 1; *p != '\0'; ++p)
    if (*p == '=' && p[-1] != kEscape) return 1;
  return 0;
}

char* KMX_FindDelimiter(char* text, char escape, char delimiter) {
  if (text == nullptr) return nullptr;
  bool escaped = false;
  for (char* p = text; *p != '\0'; ++p) {
    if (escaped) {
      escaped = false;
      continue;
    }
    if (*p == delimiter) return p;
    if (*p == escape) escaped = true;
  }
  return nullptr;
}

unsigned int checkTreeNameAndFillRoot(char* name, int size, int* filled) {
  if (filled) *filled = 0;
  if (name == nullptr) return 0;
  char* tree = nullptr;
  if (std::strncmp(name, ".T=", 3) == 0)
    tree = name + 3;
  else if (name[0] == '.')
    tree = name + 1;
  else
    return 0;
  char* end = KMX_FindDelimiter(tree, kEscape, '.');
  if (end != nullptr && end[1] != '\0') return 0;  // more components follow the tree
  if (size > static_cast<int>(sizeof kRoot - 1)) {
    std::memcpy(name, kRoot, sizeof kRoot);
    if (filled) *filled = 1;
    return 0;
  }
  if (Logger* log = CheckLogger(); log && log->error)
    log->error("%s: buffer too small to copy .[Root].", "checkTreeNameAndFillRoot");
  return KMX_TRUSTEE_NAME_BUFFER_TOO_SMALL;
}

unsigned int convertTypedtoUntyped(char* name, int size) {
  if (name == nullptr) return kmx::codes::kInvalid;
  if (isTypedFDN(name)) {
    if (std::strncmp(name, ".T=", 3) == 0) {
      int filled = 0;
      unsigned int rc = checkTreeNameAndFillRoot(name, size, &filled);
      if (rc != 0 || filled) return rc;
    }
    // Each component that a "." starts: the tree component goes whole, any other loses its
    // type. A first component that no "." precedes keeps its type.
    char* dot = KMX_FindDelimiter(name, kEscape, '.');
    while (dot != nullptr) {
      char* component = dot + 1;
      char* next = KMX_FindDelimiter(component, kEscape, '.');
      char* equals = KMX_FindDelimiter(component, kEscape, '=');
      if (equals != nullptr && (next == nullptr || equals < next)) {
        bool tree = equals == component + 1 && *component == 'T';
        if (tree) {
          // A tree component at the very end, without a final ".", stays.
          if (next != nullptr) {
            Close(component, next + 1);
            next = dot;
          }
        } else {
          Close(component, equals + 1);
          next = KMX_FindDelimiter(component, kEscape, '.');
        }
      }
      if (next == dot) {
        // The component after the removed tree now starts right behind this ".".
        continue;
      }
      dot = next;
    }
    DropFinalDot(name);
    return 0;
  }
  if (::strcasecmp(name, ".[PUBLIC].") == 0) {
    std::memcpy(name, "[Public]", sizeof "[Public]");
    return 0;
  }
  if (name[0] == '.') {
    int filled = 0;
    unsigned int rc = checkTreeNameAndFillRoot(name, size, &filled);
    if (rc != 0 || filled) return rc;
  }
  DropFinalDot(name);
  // The last component is the tree's name.
  char* last = nullptr;
  for (char* p = KMX_FindDelimiter(name, kEscape, '.'); p != nullptr;
       p = KMX_FindDelimiter(p + 1, kEscape, '.'))
    last = p;
  if (last != nullptr) *last = '\0';
  return 0;
}

unsigned int trusteePathInShadow(const char* prefix, const char* path, int prefixLength) {
  if (prefix == nullptr || path == nullptr || prefixLength < 1) return kmx::codes::kInvalid;
  size_t n = static_cast<size_t>(prefixLength);
  if (prefix[n - 1] == '/') --n;
  if (std::strncmp(path, prefix, n) != 0) return kmx::codes::kInvalid;
  if (std::strlen(path) < n) return kmx::codes::kInvalid;
  return path[n] == '/' || path[n] == '\0' ? 0 : kmx::codes::kInvalid;
}
