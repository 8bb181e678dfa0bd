// The directory path a new volume (or a shadow path) is created on: the check that it is
// written in canonical form, and the creation of its missing directories.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kmx/volumes.h"
#include "base/result_codes.h"

namespace {

// errno 40: the path exists but is not written in its canonical form.
using namespace kmx::codes;

// Makes one directory; an existing directory is accepted. At the end of the path a
// non-directory is EEXIST, in its middle ENOTDIR.
bool MakeDirectory(const char* path, mode_t mode, bool atEnd) {
  if (::mkdir(path, mode) == 0) return true;
  if (errno != EEXIST && errno != EISDIR) return false;
  struct stat st {};
  if (::stat(path, &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return true;
  errno = atEnd ? EEXIST : ENOTDIR;
  return false;
}

// True when only slashes follow.
bool OnlySlashes(const char* p) {
  while (*p == '/') ++p;
  return *p == '\0';
}

}  // namespace

unsigned int KmxVolVerifyLinuxPath(char* path) {
  if (path == nullptr) return EINVAL;
  struct stat st {};
  if (::stat(path, &st) != 0) return static_cast<unsigned int>(errno);
  char canonical[PATH_MAX];
  if (::realpath(path, canonical) == nullptr) return static_cast<unsigned int>(errno);
  return std::strcmp(path, canonical) == 0 ? 0 : kNotCanonical;
}

int KmxVolBuildLinuxPath(char* path, unsigned int mode) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  char* copy = ::strdup(path);
  if (copy == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  mode_t m = mode == 0 ? 0777 : static_cast<mode_t>(mode);
  bool ok = true;
  for (char* p = copy + (copy[0] == '/' ? 1 : 0); ok && *p != '\0'; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    ok = MakeDirectory(copy, m, OnlySlashes(p + 1));
    *p = '/';
  }
  if (ok) ok = MakeDirectory(copy, m, true);
  int saved = errno;
  std::free(copy);
  errno = saved;
  return ok ? 0 : -1;
}

unsigned int KmxVolCreateLinuxPath(char* path) {
  return KmxVolBuildLinuxPath(path, 0744) == 0 ? 0 : static_cast<unsigned int>(errno);
}
