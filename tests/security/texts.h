// The texts of security requests and replies as kmxserv sees and writes them, for comparisons.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

namespace sectest {

inline std::string Open() {
  return "<kmxConsoleRequest pid=\"" + std::to_string(::getpid()) + "\">";
}

inline std::string Opt(const std::string& tag, const std::string& value) {
  return "<" + tag + ">" + value + "</" + tag + ">";
}

// A command text: the name, then the option elements given.
inline std::string Command(const std::string& name, const std::string& options) {
  return Open() + "<security>\n<securityCmd>\n<name>" + name + "</name>" + options +
         "\n</securityCmd>\n</security></kmxConsoleRequest>";
}

// A command text with the options as they are numbered on the wire.
inline std::string Command(const std::string& name, const std::vector<std::string>& options) {
  static const char* const tags[] = {"securityOpt", "securityOpt2", "securityOpt3",
                                     "securityOpt4", "securityOpt5"};
  std::string sent;
  for (size_t i = 0; i < options.size() && i < 5; ++i) sent += Opt(tags[i], options[i]);
  return Command(name, sent);
}

// The reply to a security command: its content inside "security".
inline std::string SecurityReply(const std::string& content) {
  return "<kmxConsoleReply><security>" + content + "</security></kmxConsoleReply>";
}

// The reply to a state query: the state as the result code.
inline std::string StateReply(unsigned int state) {
  return SecurityReply("<result value=\"" + std::to_string(state) + "\"/>");
}

}  // namespace sectest
