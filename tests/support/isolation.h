// Every test binary runs in private mount and network namespaces (entered by the shared
// main before any test starts), so the daemons' abstract socket names and the fixed paths
// the library uses are the test's own and nothing of the host is touched.
#pragma once

#include <string>

namespace kmxtest {

// Enters the namespaces and lays out a private root: "/" becomes a tmpfs holding the host's
// top-level folders as bind mounts, with a fresh "/tmp", an empty writable "/sbin" and
// "/_admin", and (when the host has "/etc/opt") an empty tmpfs at "/etc/opt" holding
// "/etc/opt/tarvex". Works as root and, through a user namespace, as a normal user.
// Returns an empty string, or what went wrong.
std::string EnterPrivateNamespaces();

// True once EnterPrivateNamespaces succeeded in this process.
bool Isolated();

// Writes a whole file (creating folders above it); returns false on failure.
bool WriteFile(const std::string& path, const std::string& bytes, int mode = 0644);
// Reads a whole file; empty when it can't be read.
std::string ReadFile(const std::string& path);
// A fresh, empty folder under the private /tmp.
std::string TempDir(const std::string& stem = "kmxtest");

}  // namespace kmxtest
