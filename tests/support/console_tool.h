// The stand-in console tool (tests/support/kmxcon.sh) installed as /sbin/kmxcon in the test's
// private root, its steering through the environment and the argument lists it ran with.
// Header-only: it finds the script through KMX_SOURCE_DIR, which every test binary defines.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/isolation.h"

namespace kmxtest {

constexpr char kConsoleTool[] = "/sbin/kmxcon";
constexpr char kConsoleToolState[] = "/tmp/kmxcon";

// Installs the tool (0755) with a fresh state: no stored level, no runs, no steering.
inline bool InstallConsoleTool() {
  ::unsetenv("KMXCON_OUTPUT");
  ::unsetenv("KMXCON_EXIT");
  ::setenv("KMXCON_STATE", kConsoleToolState, 1);
  std::string state = kConsoleToolState;
  ::unlink((state + "/runs").c_str());
  ::unlink((state + "/level").c_str());
  std::string script = ReadFile(std::string(KMX_SOURCE_DIR) + "/tests/support/kmxcon.sh");
  return !script.empty() && WriteFile(kConsoleTool, script, 0755);
}

inline void RemoveConsoleTool() {
  ::unlink(kConsoleTool);
  ::unsetenv("KMXCON_OUTPUT");
  ::unsetenv("KMXCON_EXIT");
}

// Printed by the tool before anything else, as is.
inline void ConsoleToolOutput(const std::string& text) {
  ::setenv("KMXCON_OUTPUT", text.c_str(), 1);
}
inline void ConsoleToolExit(int status) {
  ::setenv("KMXCON_EXIT", std::to_string(status).c_str(), 1);
}

// One line per run: its arguments, each in brackets ("[log][kmxcon.log][get]").
inline std::vector<std::string> ConsoleToolRuns() {
  std::vector<std::string> runs;
  std::istringstream in(ReadFile(std::string(kConsoleToolState) + "/runs"));
  for (std::string line; std::getline(in, line);) runs.push_back(line);
  return runs;
}

}  // namespace kmxtest
