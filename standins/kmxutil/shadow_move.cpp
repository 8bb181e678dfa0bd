// Moving a shadow tree's files back under the primary tree, one directory level at a time on
// directory descriptors, so that no link on either side is ever followed.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "kmxutil.h"

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct Walk {
  void* context;
  ShadowMoveCallback callback;
  dev_t primaryDevice;
  ino_t primaryInode;
  uint64_t remaining = 0;
  uint64_t moved = 0;
  int stop = 0;  // the callback's non-zero result
};

void Left(Walk& w, int number, dirent* entry, struct stat* status, const std::string& path,
          const std::string& target) {
  ++w.remaining;
  if (w.callback == nullptr) return;
  int rc = w.callback(w.context, number, entry, status, path.c_str(), target.c_str(), nullptr, 1);
  if (rc != 0) w.stop = rc;
}

int CopyBytes(int from, int to) {
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(to, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return errno;
      done += put;
    }
  }
}

// A name in toDir that nothing else uses yet, opened for writing.
int OpenTemporary(int toDir, std::string* name) {
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = ".kmxmove." + std::to_string(::getpid()) + "." + std::to_string(++counter);
    int fd = ::openat(toDir, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Between file systems: copy beside the target, sync, link into place, then remove the
// source. 0 or the errno of the failing step; nothing changed then.
int CopyAcross(int fromDir, const char* name, int toDir, const struct stat& status) {
  int source = ::openat(fromDir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (source < 0) return errno;
  struct stat opened {};
  if (::fstat(source, &opened) != 0 || !S_ISREG(opened.st_mode) ||
      opened.st_ino != status.st_ino || opened.st_dev != status.st_dev) {
    ::close(source);
    return EAGAIN;  // the entry changed under the walk
  }
  std::string temporary;
  int target = OpenTemporary(toDir, &temporary);
  if (target < 0) {
    int e = errno;
    ::close(source);
    return e;
  }
  int rc = CopyBytes(source, target);
  ::close(source);
  if (rc == 0) {
    if (::fchown(target, opened.st_uid, opened.st_gid) != 0) {
      // Ownership is kept where the caller may give it; the file is moved either way.
    }
    const timespec times[2] = {opened.st_atim, opened.st_mtim};
    if (::fchmod(target, opened.st_mode & 07777) != 0 || ::futimens(target, times) != 0 ||
        ::fsync(target) != 0)
      rc = errno;
  }
  if (::close(target) != 0 && rc == 0) rc = errno;
  if (rc == 0 && ::linkat(toDir, temporary.c_str(), toDir, name, 0) != 0) rc = errno;
  ::unlinkat(toDir, temporary.c_str(), 0);
  if (rc != 0) return rc;
  ::fsync(toDir);
  if (::unlinkat(fromDir, name, 0) != 0) {
    rc = errno;
    ::unlinkat(toDir, name, 0);  // undo: the file stays on the shadow only
    return rc;
  }
  return 0;
}

// One regular file to the same name in toDir, never replacing anything there.
int MoveFile(int fromDir, const char* name, int toDir, const struct stat& status) {
  if (::renameat2(fromDir, name, toDir, name, RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  if (e == EINVAL) {
    // A file system without the no-replace rename: a link refuses an existing target too.
    if (::linkat(fromDir, name, toDir, name, 0) == 0) {
      if (::unlinkat(fromDir, name, 0) == 0) return 0;
      e = errno;
      ::unlinkat(toDir, name, 0);
      return e;
    }
    e = errno;
  }
  if (e == EXDEV) return CopyAcross(fromDir, name, toDir, status);
  return e;
}

// Walks one shadow directory (the descriptor is taken over). primaryDir is its counterpart,
// or -1 with primaryError saying why there is none.
void WalkDirectory(Walk& w, int shadowDir, const std::string& shadowPath, int primaryDir,
                   int primaryError, const std::string& primaryPath) {
  DIR* dir = ::fdopendir(shadowDir);
  if (dir == nullptr) {
    ::close(shadowDir);
    Left(w, errno, nullptr, nullptr, shadowPath, primaryPath);
    return;
  }
  while (w.stop == 0) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) Left(w, errno, nullptr, nullptr, shadowPath, primaryPath);
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    std::string path = shadowPath + "/" + name;
    std::string target = primaryPath + "/" + name;
    struct stat status {};
    if (::fstatat(::dirfd(dir), name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      Left(w, errno, entry, nullptr, path, target);
      continue;
    }
    if (S_ISDIR(status.st_mode)) {
      // The primary tree inside the shadow is not part of the shadow.
      if (status.st_dev == w.primaryDevice && status.st_ino == w.primaryInode) continue;
      int sub = ::openat(::dirfd(dir), name, kDirectoryFlags);
      if (sub < 0) {
        Left(w, errno, entry, &status, path, target);
        continue;
      }
      int primarySub = -1;
      int subError = primaryError;
      if (primaryDir >= 0) {
        if (::mkdirat(primaryDir, name, status.st_mode & 07777) != 0 && errno != EEXIST)
          subError = errno;
        else if ((primarySub = ::openat(primaryDir, name, kDirectoryFlags)) < 0)
          subError = errno;
      }
      WalkDirectory(w, sub, path, primarySub, subError, target);
      if (primarySub >= 0) ::close(primarySub);
    } else if (S_ISREG(status.st_mode)) {
      int rc = primaryDir >= 0 ? MoveFile(::dirfd(dir), name, primaryDir, status) : primaryError;
      if (rc == 0)
        ++w.moved;
      else
        Left(w, rc, entry, &status, path, target);
    } else {
      Left(w, 0, entry, &status, path, target);
    }
  }
  ::closedir(dir);
}

// "/a/b/" walks as "/a/b" so that the paths handed out have single slashes.
std::string Trimmed(const char* root) {
  std::string path = root;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path == "/" ? "" : path;
}

}  // namespace

extern "C" int shadowMoveAll(void* context, int flags, const char* shadowRoot,
                             const char* primaryRoot, ShadowMoveCallback callback,
                             uint64_t* remaining, uint64_t* moved) {
  if (remaining) *remaining = 0;
  if (moved) *moved = 0;
  if (flags != 0 || shadowRoot == nullptr || primaryRoot == nullptr) return EINVAL;
  int primary = ::open(primaryRoot, kDirectoryFlags & ~O_NOFOLLOW);
  if (primary < 0) return errno;
  int shadow = ::open(shadowRoot, kDirectoryFlags & ~O_NOFOLLOW);
  if (shadow < 0) {
    int e = errno;
    ::close(primary);
    return e;
  }
  struct stat primaryStatus {}, shadowStatus {};
  if (::fstat(primary, &primaryStatus) != 0 || ::fstat(shadow, &shadowStatus) != 0) {
    int e = errno;
    ::close(primary);
    ::close(shadow);
    return e;
  }
  if (primaryStatus.st_dev == shadowStatus.st_dev && primaryStatus.st_ino == shadowStatus.st_ino) {
    ::close(primary);
    ::close(shadow);
    return EINVAL;
  }
  Walk w{context, callback, primaryStatus.st_dev, primaryStatus.st_ino};
  WalkDirectory(w, shadow, Trimmed(shadowRoot), primary, 0, Trimmed(primaryRoot));
  ::close(primary);
  if (remaining) *remaining = w.remaining;
  if (moved) *moved = w.moved;
  return w.stop;
}
