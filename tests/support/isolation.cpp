/*
 * Puts the test process into fresh mount and network namespaces (adding a user namespace when not
 * root), then builds a substitute root on a tmpfs and chroots into it. MirrorFolder fills that
 * root with symlinks and bind mounts of the host's top-level entries and of /dev. A build tree
 * under the host's /tmp is held open by descriptor before /tmp is covered, then bound back in
 * through /proc/self/fd. g_isolated records full success so a second call returns at once. The
 * file helpers work on whatever root is current, so after isolation they touch only the private
 * tree.
 */
#include "support/isolation.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <utility>
#include <vector>
#include <sstream>

namespace kmxtest {
namespace {

// Set only at the very end; a failure partway leaves it false even though some namespaces may
// already be entered.
bool g_isolated = false;

// Reads errno when called, so it must come straight after the failing call, before anything else
// can change errno.
std::string Fail(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// The whole text must go in one write; a short write counts as failure.
bool WriteProc(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Creates each prefix in turn: "/a/b" makes "/a" then "/a/b". Existing folders are accepted, empty
// parts from doubled slashes are skipped, and since cur starts with "/" a relative path is treated
// as rooted.
bool MakeDirs(const std::string& path) {
  std::string cur;
  std::stringstream ss(path);
  std::string part;
  while (std::getline(ss, part, '/')) {
    if (part.empty()) continue;
    cur += "/" + part;
    if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}


// Recreates every entry of `from` in `to`: symlinks as symlinks, folders and other entries as
// bind mounts. Names in `skip` are left out.
std::string MirrorFolder(const std::string& from, const std::string& to,
                         std::initializer_list<const char*> skip) {
  // Returns an empty string on success, else the first error; entries that vanish or can't be
  // stat'd are skipped silently.
  DIR* d = ::opendir(from.c_str());
  if (!d) return Fail("opendir " + from);
  std::string why;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    bool skipped = name == "." || name == "..";
    for (const char* s : skip) skipped = skipped || name == s;
    if (skipped) continue;
    // Avoids a doubled slash when mirroring the root: "/" and "usr" give "/usr".
    std::string src = (from == "/" ? "" : from) + "/" + name, dst = to + "/" + name;
    struct stat st;
    // lstat, so a symlink is seen as a link and not followed.
    if (::lstat(src.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      // readlink adds no terminator, so one byte is kept free for it.
      ssize_t n = ::readlink(src.c_str(), target, sizeof target - 1);
      if (n < 0) continue;
      target[n] = 0;
      if (::symlink(target, dst.c_str()) != 0) { why = Fail("symlink " + dst); break; }
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (::mkdir(dst.c_str(), 0755) != 0) { why = Fail("mkdir " + dst); break; }
    } else {
      // A bind mount needs an existing target of the same kind, so a non-folder gets an empty
      // file; O_EXCL fails if the name already exists.
      int fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd < 0) { why = Fail("create " + dst); break; }
      ::close(fd);
    }
    // MS_REC carries any mounts below the source along with it.
    if (::mount(src.c_str(), dst.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      if (S_ISDIR(st.st_mode)) { why = Fail("bind " + src); break; }
      ::unlink(dst.c_str());  // a device or socket that can't be bound is left out
    }
  }
  ::closedir(d);
  return why;
}

// An empty result doesn't start with "/tmp/" and is skipped by the caller.
std::string ExecutablePath() {
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  path[n] = '\0';
  return path;
}

}  // namespace

bool Isolated() { return g_isolated; }

std::string EnterPrivateNamespaces() {
  if (g_isolated) return {};
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  // Root can create mount and network namespaces directly; otherwise a user namespace supplies the
  // capability.
  if (uid == 0) {
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return Fail("unshare(mount, net)");
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0)
      return Fail("unshare(user, mount, net)");
    // Unprivileged gid_map writes require setgroups to be denied first; this write's result is
    // ignored.
    WriteProc("/proc/self/setgroups", "deny");
    // Maps id 0 inside to the caller's effective id, one id wide, so the process is root within
    // the namespace.
    if (!WriteProc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1"))
      return Fail("uid_map");
    if (!WriteProc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return Fail("gid_map");
  }
  // Makes every mount private so the mounts below don't propagate back to the host.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return Fail("make / private");

  // Saved before chroot so the process can return to the same folder inside the new root.
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return Fail("getcwd");

  // The new root: a tmpfs on a private /tmp, filled with binds of the host's folders.
  // The private /tmp starts empty; a build tree that lives under the host's /tmp (a clone
  // made there) stays reachable: its folder is held open now and bound in below.
  std::vector<std::pair<std::string, int>> kept;
  for (std::string path : {std::string(cwd), ExecutablePath()}) {
    if (path.rfind("/tmp/", 0) != 0) continue;
    // Keeps the first component under /tmp: "/tmp/build/x" gives "/tmp/build"; for "/tmp/foo" find
    // returns npos and the whole path is kept.
    std::string top = path.substr(0, path.find('/', 5));
    bool have = false;
    for (auto& k : kept) have = have || k.first == top;
    if (have) continue;
    // The O_PATH descriptor still reaches the folder after /tmp is covered by the tmpfs below.
    int fd = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail("open " + top);
    kept.emplace_back(top, fd);
  }
  if (::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) return Fail("tmpfs /tmp");
  const std::string root = "/tmp/.kmxtest-root";
  if (::mkdir(root.c_str(), 0755) != 0) return Fail("mkdir new root");
  if (::mount("tmpfs", root.c_str(), "tmpfs", 0, "mode=0755") != 0) return Fail("tmpfs root");

  // These four are rebuilt by hand below rather than bound from the host.
  std::string why = MirrorFolder("/", root, {"tmp", "sbin", "_admin", "dev"});
  if (!why.empty()) return why;
  // /dev is mirrored entry by entry, without "log", so a test may bind its own /dev/log.
  if (::mkdir((root + "/dev").c_str(), 0755) != 0) return Fail("mkdir /dev");
  if (::mount("tmpfs", (root + "/dev").c_str(), "tmpfs", 0, "mode=0755") != 0)
    return Fail("tmpfs /dev");
  why = MirrorFolder("/dev", root + "/dev", {"log"});
  if (!why.empty()) return why;

  // Mode 01777: sticky and writable by all, as for a /tmp.
  for (const char* dir : {"/tmp", "/sbin", "/_admin"})
    if (::mkdir((root + dir).c_str(), 01777) != 0) return Fail(std::string("mkdir ") + dir);
  if (::mount("tmpfs", (root + "/tmp").c_str(), "tmpfs", 0, "mode=1777") != 0)
    return Fail("tmpfs new /tmp");
  for (auto& [top, fd] : kept) {
    std::string at = root + top;
    // The /proc/self/fd link resolves to the held folder even though its path is hidden.
    std::string from = "/proc/self/fd/" + std::to_string(fd);
    if (::mkdir(at.c_str(), 0755) != 0 ||
        ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
      return Fail("bind " + top);
    ::close(fd);
  }

  if (::chroot(root.c_str()) != 0) return Fail("chroot");
  // Falls back to "/" when the old working folder doesn't exist in the new root.
  if (::chdir(cwd) != 0 && ::chdir("/") != 0) return Fail("chdir");

  struct stat st;
  // /etc is a bind of the host's, so this tmpfs hides the host's /etc/opt rather than writing into
  // it.
  if (::stat("/etc/opt", &st) == 0) {
    if (::mount("tmpfs", "/etc/opt", "tmpfs", 0, "mode=0755") != 0) return Fail("tmpfs /etc/opt");
    if (::mkdir("/etc/opt/tarvex", 0755) != 0) return Fail("mkdir /etc/opt/tarvex");
  }
  g_isolated = true;
  return {};
}

// slash > 0 skips making parents for a file directly under "/". fchmod sets the mode exactly,
// since open's mode is masked by umask and ignored for an existing file.
bool WriteFile(const std::string& path, const std::string& bytes, int mode) {
  auto slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirs(path.substr(0, slash))) return false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::fchmod(fd, mode);
  ::close(fd);
  return ok;
}

// An unreadable file yields an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// mkdtemp replaces the XXXXXX in place in the writable string buffer; empty on failure.
std::string TempDir(const std::string& stem) {
  std::string tmpl = "/tmp/" + stem + ".XXXXXX";
  char* made = ::mkdtemp(tmpl.data());
  return made ? std::string(made) : std::string();
}

}  // namespace kmxtest
