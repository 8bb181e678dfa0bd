// kmxadm against the simulator: each noun's JSON document (parsed), the table text of one
// command per noun, and the exit codes for an unreachable daemon, a refusal, a partial result
// and a bad command line.
#if __has_include(<nlohmann/json.hpp>)
#include <fcntl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/sim_fixture.h"

namespace {

using Json = nlohmann::json;

// Outcome of one kmxadm run. exit stays -1 when the child did not exit normally, for example when
// it was killed by a signal.
struct Ran {
  int exit = -1;
  std::string out;
  std::string err;
  Json Doc() const { return Json::parse(out); }  // throws (fails the test) on a bad document
};

class KmxadmTest : public kmxtest::SimTest {
 protected:
  // Skips before SimTest::SetUp, so no simulator is started when there is no kmxadm binary.
  void SetUp() override {
    if (std::string(KMXADM_FILE).empty()) GTEST_SKIP() << "kmxadm is not built";
    SimTest::SetUp();
  }

  // Runs kmxadm with the arguments, standard input from /dev/null (no terminal: no question).
  Ran Run(const std::vector<std::string>& args) {
    // Both files are truncated on each run, so a Ran holds only the output of its own run.
    const std::string out = data + "/kmxadm.out", err = data + "/kmxadm.err";
    pid_t pid = fork();
    // The child redirects its three standard streams, then execs kmxadm. If exec fails, it exits
    // with 127, which the parent reads as exit 127.
    if (pid == 0) {
      int in = open("/dev/null", O_RDONLY);
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(o, 1);
      dup2(e, 2);
      std::vector<char*> argv{const_cast<char*>(KMXADM_FILE)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(KMXADM_FILE, argv.data());
      _exit(127);
    }
    Ran ran;
    int status = 0;
    // Waits for the child to exit before reading its files, so the output is complete.
    waitpid(pid, &status, 0);
    ran.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ran.out = kmxtest::ReadFile(out);
    ran.err = kmxtest::ReadFile(err);
    return ran;
  }

  // Uses EXPECT rather than ASSERT, so a failed exit still reaches the parse, which throws on a
  // bad document.
  Json Volume(const std::string& name) {
    Ran ran = Run({"--json", "volume", "show", name});
    EXPECT_EQ(ran.exit, 0) << ran.err;
    return ran.Doc()["volume"];
  }
};

TEST_F(KmxadmTest, VolumeListAsTableAsJsonAndQuiet) {
  Ran table = Run({"volume", "list"});
  EXPECT_EQ(table.exit, 0) << table.err;
  // Column widths and the order of the rows are checked byte for byte.
  EXPECT_EQ(table.out,
            "NAME     NUMBER  STATE       KIND\n"
            "SYS           0  mounted     directory\n"
            "DATA          1  mounted     directory\n"
            "ARCHIVE       2  mounted     directory\n"
            "HOME          3  dismounted  directory\n"
            "ZPOOL1        4  mounted     storage\n");

  Ran json = Run({"volume", "list", "--json"});
  ASSERT_EQ(json.exit, 0) << json.err;
  Json volumes = json.Doc()["volumes"];
  ASSERT_EQ(volumes.size(), 5u);
  EXPECT_EQ(volumes[3]["name"], "HOME");
  EXPECT_EQ(volumes[3]["number"], 3);
  EXPECT_EQ(volumes[3]["mounted"], false);
  EXPECT_EQ(volumes[4]["storage"], true);

  // Paging over the daemon's pages (four volumes a page) and a wildcard filter.
  Json page = Run({"--json", "volume", "list", "--offset", "3", "--limit", "2"}).Doc()["volumes"];
  // Offset 3 with limit 2 takes HOME, the last volume of the first page of four, and ZPOOL1 from
  // the second page.
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0]["name"], "HOME");
  EXPECT_EQ(page[1]["name"], "ZPOOL1");
  // "*A*" matches DATA and ARCHIVE but not SYS, HOME or ZPOOL1, and the list order is kept.
  Json z = Run({"--json", "volume", "list", "--volume", "*A*"}).Doc()["volumes"];
  ASSERT_EQ(z.size(), 2u);
  EXPECT_EQ(z[0]["name"], "DATA");
  EXPECT_EQ(z[1]["name"], "ARCHIVE");

  // With -q only the names are printed, one per line.
  EXPECT_EQ(Run({"-q", "volume", "list", "--limit", "2"}).out, "SYS\nDATA\n");
}

TEST_F(KmxadmTest, VolumeShowGivesSizesInBytes) {
  Json data = Volume("DATA");
  EXPECT_EQ(data["name"], "DATA");
  EXPECT_EQ(data["number"], 1);
  EXPECT_EQ(data["mounted"], true);
  EXPECT_EQ(data["clusterSize"], 4096);
  // Size is derived from clusters times the 4096-byte cluster size.
  EXPECT_EQ(data["size"], data["clusters"].get<long long>() * 4096);
  EXPECT_EQ(data["connectionCount"], 7);
  EXPECT_TRUE(data["lastModified"].is_null());
  ASSERT_TRUE(data["shadow"].is_string());
  // The local named data hides the fixture member, so the member is reached through this.
  EXPECT_EQ(data["shadow"], this->data + "/shadows/data");

  Json pool = Volume("ZPOOL1");
  EXPECT_EQ(pool["storage"], true);
  EXPECT_EQ(pool["pool"], "POOL1");
  // A volume without a shadow gives null rather than an empty string.
  EXPECT_TRUE(Volume("SYS")["shadow"].is_null());
}

TEST_F(KmxadmTest, VolumeLifeCycle) {
  const std::string path = data + "/newvol";
  // The volume's path must exist before it is created.
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  Ran dry = Run({"--dry-run", "--json", "volume", "create", "NEWVOL", path});
  EXPECT_EQ(dry.exit, 0) << dry.err;
  EXPECT_EQ(dry.Doc()["volume"]["exists"], false);
  EXPECT_EQ(Run({"--json", "volume", "show", "NEWVOL"}).exit, 3);  // the dry run made nothing

  Ran created = Run({"volume", "create", "NEWVOL", path, "--number", "9"});
  EXPECT_EQ(created.exit, 0) << created.err;
  EXPECT_EQ(created.out, "created volume NEWVOL on " + path + "\n");
  EXPECT_EQ(Volume("NEWVOL")["number"], 9);

  Ran mounted = Run({"--json", "volume", "mount", "NEWVOL"});
  EXPECT_EQ(mounted.exit, 0) << mounted.err;
  EXPECT_EQ(mounted.Doc()["volumes"][0]["result"], 0);
  EXPECT_EQ(Volume("NEWVOL")["mounted"], true);
  EXPECT_EQ(Run({"volume", "dismount", "NEWVOL"}).exit, 0);

  // Hex 0x10 comes back as the number 16.
  EXPECT_EQ(Run({"--json", "volume", "set", "NEWVOL", "--grant", "0x10"}).Doc()["volume"]["attributes"], 16);

  Ran readOnly = Run({"volume", "readonly", "NEWVOL", "on", "--message", "read-only now"});
  EXPECT_EQ(readOnly.exit, 0) << readOnly.err;
  EXPECT_EQ(readOnly.out, "volume NEWVOL is read-only\n");

  Ran wouldRemove = Run({"--dry-run", "--json", "volume", "remove", "NEWVOL"});
  EXPECT_EQ(wouldRemove.exit, 0);
  EXPECT_EQ(wouldRemove.Doc()["volumes"][0]["message"], "would be removed");
  // The dry-run removal left the volume in place.
  EXPECT_EQ(Volume("NEWVOL")["name"], "NEWVOL");

  Ran removed = Run({"volume", "remove", "NEWVOL"});  // no terminal: no question
  EXPECT_EQ(removed.exit, 0) << removed.err;
  // Exit 3 is the daemon's refusal for a volume that no longer exists.
  EXPECT_EQ(Run({"volume", "show", "NEWVOL"}).exit, 3);
}

TEST_F(KmxadmTest, ExitCodes) {
  // Nothing listens on the name: 2, and the message names it.
  Ran unreachable = Run({"--json", "--socket", "/tmp/.nobody", "volume", "list"});
  // Exit 2 means the daemon could not be reached. The same message goes into the JSON document and
  // onto standard error.
  EXPECT_EQ(unreachable.exit, 2);
  Json error = unreachable.Doc()["error"];
  EXPECT_EQ(error["code"], 111);
  EXPECT_EQ(error["message"], "kmxserv is not running (nothing listens on /tmp/.nobody)");
  EXPECT_NE(unreachable.err.find("kmxserv is not running (nothing listens on /tmp/.nobody)"),
            std::string::npos);

  // The daemon refuses: 3, with its own text beside the table's message.
  Ran refused = Run({"--json", "volume", "show", "NOPE"});
  EXPECT_EQ(refused.exit, 3);
  error = refused.Doc()["error"];
  // The daemon's code 152 is mapped to the message "no such volume", and its own text is kept
  // separately in daemonText.
  EXPECT_EQ(error["code"], 152);
  EXPECT_EQ(error["message"], "no such volume");
  EXPECT_NE(error["daemonText"].get<std::string>().find("NOPE"), std::string::npos);

  // Some items done, some not: 4; none done: the failure's code.
  Ran partial = Run({"--json", "volume", "mount", "HOME", "NOPE"});
  EXPECT_EQ(partial.exit, 4);
  Json items = partial.Doc()["volumes"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["result"], 0);
  EXPECT_NE(items[1]["result"], 0);
  EXPECT_EQ(Run({"volume", "mount", "NOPE"}).exit, 3);

  // Usage: 1, nothing sent; --json still prints one document.
  EXPECT_EQ(Run({"volume", "readonly", "DATA", "maybe"}).exit, 1);
  // A 16-character name is rejected on the command line with exit 1, yet --json still prints an
  // error document.
  Ran longName = Run({"--json", "volume", "create", "A_NAME_TOO_LONG_", data});
  EXPECT_EQ(longName.exit, 1);
  EXPECT_TRUE(longName.Doc().contains("error"));
  EXPECT_EQ(Run({"volume"}).exit, 1);
  // Asking for help is not a usage error, so it exits with 0.
  EXPECT_EQ(Run({"--help"}).exit, 0);
}

TEST_F(KmxadmTest, BridgeListsActionsAndFilter) {
  // The same two lists as the library call, with 2 shown as excluded and 4 as included.
  Ran table = Run({"bridge", "list"});
  EXPECT_EQ(table.exit, 0) << table.err;
  EXPECT_EQ(table.out,
            "NAME    LIST\n"
            "ZSPARE  excluded\n"
            "ZPOOL1  included\n");

  // Turning access off moves ZPOOL1 onto the excluded list beside ZSPARE, so that list has 2
  // entries.
  Ran off = Run({"--json", "volume", "access-off", "ZPOOL1"});
  EXPECT_EQ(off.exit, 0) << off.err;
  Json excluded = Run({"--json", "bridge", "list", "--excluded"}).Doc()["volumes"];
  ASSERT_EQ(excluded.size(), 2u);
  for (const Json& v : excluded) EXPECT_EQ(v["list"], "excluded");
  EXPECT_EQ(Run({"--json", "volume", "access-on", "ZPOOL1"}).exit, 0);
  Json included = Run({"--json", "bridge", "list", "--included"}).Doc()["volumes"];
  ASSERT_EQ(included.size(), 1u);
  EXPECT_EQ(included[0]["name"], "ZPOOL1");

  EXPECT_EQ(Run({"bridge", "filter", "set", "scanDepth", "255"}).exit, 0);
  Json filter = Run({"--json", "bridge", "filter", "list"}).Doc()["filter"];
  bool found = false;
  // Each scanDepth entry overwrites found, so the last one decides the result.
  for (const Json& p : filter)
    if (p["name"] == "scanDepth") found = p["value"] == "0xff";
  EXPECT_TRUE(found) << filter.dump();

}

TEST_F(KmxadmTest, ConfigGetSetDelete) {
  const std::string file = data + "/kmxserv.conf";
  ASSERT_TRUE(kmxtest::WriteFile(file, "# comment\nLOG_LEVEL 3\nLOG_LEVEL_FILE x\nPORT 524\n"));
  Ran get = Run({"config", "get", "LOG_LEVEL", "--file", file});
  EXPECT_EQ(get.exit, 0) << get.err;
  EXPECT_EQ(get.out, "3\n");

  // A dry run reports the previous value and leaves the file unchanged, as the next check shows.
  Ran dry = Run({"--dry-run", "--json", "config", "set", "LOG_LEVEL", "5", "--file", file});
  EXPECT_EQ(dry.Doc()["config"]["previous"], "3");
  EXPECT_EQ(kmxtest::ReadFile(file), "# comment\nLOG_LEVEL 3\nLOG_LEVEL_FILE x\nPORT 524\n");

  Ran set = Run({"--json", "config", "set", "LOG_LEVEL", "5", "--file", file});
  EXPECT_EQ(set.exit, 0) << set.err;
  EXPECT_EQ(set.Doc()["config"]["value"], "5");
  // The other key that begins with the same letters keeps its line.
  EXPECT_EQ(kmxtest::ReadFile(file), "# comment\nLOG_LEVEL_FILE x\nPORT 524\nLOG_LEVEL 5\n");

  EXPECT_EQ(Run({"config", "delete", "PORT", "--file", file}).exit, 0);
  Ran missing = Run({"--json", "config", "get", "PORT", "--file", file});
  // A missing key exits with 3 and error code 61.
  EXPECT_EQ(missing.exit, 3);
  EXPECT_EQ(missing.Doc()["error"]["code"], 61);
}

TEST_F(KmxadmTest, LogFileGetsTheRequests) {
  const std::string log = data + "/kmxadm.log";
  EXPECT_EQ(Run({"--log", log, "volume", "list"}).exit, 0);
  // The log names the request sent for the list, listVolumes.
  EXPECT_NE(kmxtest::ReadFile(log).find("listVolumes"), std::string::npos);
}

}  // namespace

#endif  // nlohmann-json
