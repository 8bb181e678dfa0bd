// Directory-path creation, path containment and the log-rotation control file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kmx/config.h"

namespace {

// Creates one directory of a path; an existing directory is accepted. For a name that exists
// as something else errno becomes 17 (the last component) or 20 (an inner one).
int MakeOne(const char* name, mode_t mode, bool last) {
  if (::mkdir(name, mode) == 0) return 0;
  if (errno != EEXIST && errno != EISDIR) return -1;
  struct stat st;
  if (::stat(name, &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) return 0;
  errno = last ? EEXIST : ENOTDIR;
  return -1;
}

// Walks the path, creating each directory up to and including the last component.
int MakeAll(char* copy, mode_t mode) {
  // Start behind the first character (the second when the path begins with "/"), so the
  // root is never created.
  char* p = copy + (copy[0] == '/' ? 1 : 0);
  if (*p) ++p;
  for (; *p; ++p) {
    if (*p != '/') continue;
    bool last = p[1] == '\0';
    *p = '\0';
    int rc = MakeOne(copy, mode, last);
    *p = '/';
    if (rc != 0) return -1;
    if (last) return 0;
  }
  return MakeOne(copy, mode, true);
}

}  // namespace

int path_check(const char* a, const char* b) {
  if (!a || !b) return 0;
  size_t i = 0;
  for (; a[i] && b[i]; ++i)
    if (a[i] != b[i]) return 0;
  if (!a[i] && !b[i]) return 1;
  char next = a[i] ? a[i] : b[i];
  return next == '/' ? 1 : 0;
}

int make_path(const char* path, unsigned int mode) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  char* copy = ::strdup(path);
  if (!copy) {
    errno = ENOMEM;
    return -1;
  }
  int rc = MakeAll(copy, mode == 0 ? 0777 : static_cast<mode_t>(mode));
  int saved = errno;
  std::free(copy);
  errno = saved;
  return rc;
}

int MakeLinuxPath(const char* path) {
  return make_path(path, 0744) == 0 ? 0 : errno;
}

int SetupLogRotateControlFile(const char* directory, const char* file, const char* link,
                              const char* text) {
  if (!directory || !file || !link || !text) return EINVAL;
  MakeLinuxPath(directory);

  struct stat st;
  if (::stat(file, &st) != 0) {
    FILE* f = std::fopen(file, "w+");
    if (!f) return errno;
    int err = 0;
    errno = 0;
    if (std::fputs(text, f) < 0 || std::fflush(f) != 0) err = errno ? errno : EIO;
    ::fchmod(::fileno(f), 0644);
    errno = 0;
    if (std::fclose(f) != 0 && err == 0) err = errno ? errno : EIO;
    if (err != 0) return err;
  }

  if (::lstat(link, &st) == 0) return 0;
  if (::symlink(file, link) != 0) return errno;
  return 0;
}
