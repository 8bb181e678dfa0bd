// The library's dynamic symbol table holds exactly the names of tests/abi/exports/*.txt.
#include <cxxabi.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

struct Symbol {
  std::string raw;
  std::string demangled;
  char type;
  unsigned long size;
};

std::string Demangle(const std::string& name) {
  int status = 0;
  // The demangled result is allocated with malloc. On a nonzero status the raw name is kept, so C
  // names pass through unchanged. free of null does nothing.
  char* out = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  std::string result = status == 0 && out ? out : name;
  std::free(out);
  return result;
}

std::vector<Symbol> DynamicSymbols() {
  std::vector<Symbol> out;
  // -P prints portable lines of name, type, value and size. --defined-only leaves out imported
  // symbols.
  std::string cmd = std::string("nm -D --defined-only -P ") + KMX_LIBRARY_FILE;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, p)) {
    std::istringstream in(line);
    Symbol s{};
    std::string value, size;
    in >> s.raw >> s.type >> value >> size;
    // A blank line leaves raw empty and is skipped.
    if (s.raw.empty()) continue;
    auto at = s.raw.find('@');
    // Version suffixes such as name@VERS or name@@VERS are cut off so the names compare with the
    // lists.
    if (at != std::string::npos) s.raw.erase(at);
    // A symbol with no size field counts as 0. Sizes are printed in hexadecimal.
    s.size = size.empty() ? 0 : std::stoul(size, nullptr, 16);
    s.demangled = Demangle(s.raw);
    out.push_back(s);
  }
  ::pclose(p);
  return out;
}

// kind -> names, read from every list file.
std::multimap<std::string, std::string> ExpectedNames() {
  std::multimap<std::string, std::string> out;
  std::string dir = std::string(KMX_SOURCE_DIR) + "/tests/abi/exports";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string file = e->d_name;
    // Only names longer than the ".txt" suffix that end in it are read. "." and ".." fail the same
    // check.
    if (file.size() < 5 || file.substr(file.size() - 4) != ".txt") continue;
    std::ifstream in(dir + "/" + file);
    std::string kind, name;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      // Each line needs two words, a kind and then a name. Lines with fewer words, or whose kind
      // starts with #, are skipped, and any further words are ignored.
      if (!(words >> kind >> name) || kind[0] == '#') continue;
      out.emplace(kind, name);
    }
  }
  ::closedir(d);
  return out;
}

bool Matches(const Symbol& s, const std::string& kind, const std::string& name) {
  // A data entry needs an exact name that is neither a text (T) nor a weak (W) symbol, so a
  // function of the same name never satisfies it.
  if (kind == "data") return s.raw == name && s.type != 'T' && s.type != 'W';
  // A plain (unmangled) function, or a C++ one whose name is followed by its parameter types.
  return s.raw == name || s.demangled.rfind(name + "(", 0) == 0;
}

bool Linker(const Symbol& s) {
  static const std::set<std::string> kLinker = {"_init", "_fini", "__bss_start", "_edata",
                                                "_end"};
  // These linker-made and sanitizer runtime names are left out of the check for unlisted exports.
  return kLinker.count(s.raw) > 0 || s.raw.rfind("__asan", 0) == 0 ||
         s.raw.rfind("__ubsan", 0) == 0 || s.raw.rfind("__sanitizer", 0) == 0 ||
         s.raw.rfind("__odr_asan", 0) == 0 || s.raw.rfind("__start_", 0) == 0 ||
         s.raw.rfind("__stop_", 0) == 0;
}

TEST(Abi, ExportsExactlyTheListedNames) {
  auto symbols = DynamicSymbols();
  auto expected = ExpectedNames();
  ASSERT_FALSE(symbols.empty()) << "nm gave nothing for " << KMX_LIBRARY_FILE;
  ASSERT_FALSE(expected.empty());

  // The check runs both ways: every listed name must be exported, and every exported symbol that
  // is not a linker symbol must be listed.
  for (const auto& [kind, name] : expected) {
    bool found = false;
    for (const auto& s : symbols) found = found || Matches(s, kind, name);
    EXPECT_TRUE(found) << kind << " " << name << " is not exported";
  }
  for (const auto& s : symbols) {
    if (Linker(s)) continue;
    bool listed = false;
    for (const auto& [kind, name] : expected) listed = listed || Matches(s, kind, name);
    EXPECT_TRUE(listed) << "exported but not listed: " << s.demangled << " (" << s.raw << ")";
  }
}

TEST(Abi, SharedObjectNameIsVersionZero) {
  std::string cmd = std::string("objdump -p ") + KMX_LIBRARY_FILE + " | grep SONAME";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[512] = {};
  bool got = std::fgets(line, sizeof line, p) != nullptr;
  ::pclose(p);
  ASSERT_TRUE(got);
  // The SONAME line only has to contain this name.
  EXPECT_NE(std::string(line).find("libkmxclient.so.0"), std::string::npos) << line;
}

}  // namespace

// Exported data sizes, for the tables checked in the other ABI tests.
unsigned long ExportedDataSize(const std::string& name) {
  // A name that is not exported gives 0. The symbol table is read afresh on each call.
  for (const auto& s : DynamicSymbols())
    if (s.raw == name) return s.size;
  return 0;
}
