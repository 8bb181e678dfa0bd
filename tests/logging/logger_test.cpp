// The Logger: what it really writes to its log file and to syslog.
#include <dirent.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "logging/log_fixture.h"

namespace {

using kmxlogtest::FileSize;
using kmxlogtest::LoggerTest;
using kmxlogtest::Normalize;
using kmxlogtest::PermissionBits;
using kmxlogtest::SyslogSink;

// Taken while the test program loads, before any test calls Logger_init.
const bool kOperationsBeforeInit =
    _my_local_instance.initMarker == 0 && _my_local_instance.error != nullptr &&
    _my_local_instance.dumpText != nullptr && _my_local_instance.setMode != nullptr;

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__ under -fsanitize=address, while Clang reports the same through
// __has_feature, so both are tried; the flag only relaxes the symbol-size check below.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
// With neither mechanism available the build is taken as unsanitised, and the symbol sizes must
// then match sizeof(Logger) exactly.
constexpr bool kAddressSanitizer = false;
#endif

using LineSlot = void (*)(const char*, ...);
using ContextSlot = void (*)(const char*, const char*, ...);

// The pointer stored in slot n (1 to 23) of a record, read by position as an outside caller
// built against the record would.
template <typename T>
T Slot(const Logger* record, int n) {
  // Slot n sits at byte 56 + (n - 1) * pointer size, so on a 64-bit build slot 1 is at 56 and slot
  // 3 at 72; memcpy copies the pointer's bytes out rather than reading the record through a
  // function-pointer type.
  T fn;
  std::memcpy(&fn, reinterpret_cast<const char*>(record) + 56 + (n - 1) * sizeof(void*),
              sizeof fn);
  return fn;
}

// Every entry of /proc/self/fd is counted, including "." and ".." and the descriptor opendir
// itself holds, so only a comparison of two counts taken the same way means anything; a failed
// opendir yields 0.
int OpenDescriptors() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (d && ::readdir(d)) ++n;
  if (d) ::closedir(d);
  return n;
}

// Builds sixteen "%02x " groups starting at from, for example Hex16(16) gives "10 11 ... 1f " with
// a trailing space; b holds two digits, the space and the terminator.
std::string Hex16(int from) {
  std::string out;
  char b[4];
  for (int i = from; i < from + 16; ++i) {
    std::snprintf(b, sizeof b, "%02x ", i);
    out += b;
  }
  return out;
}

// kOperationsBeforeInit was computed during static initialisation, so passing here shows the
// record's function pointers are filled in before Logger_init ever runs.
TEST(LoggerRecord, OperationsAreThereBeforeInit) {
  EXPECT_TRUE(kOperationsBeforeInit);
  EXPECT_EQ(Logger_getInstance(), &_my_local_instance);
}

TEST(LoggerRecord, ExportedRecordsHaveTheRecordSize) {
  // The record is 56 bytes of data followed by 25 pointers, 256 bytes on a 64-bit build; Slot
  // relies on the same layout.
  static_assert(sizeof(Logger) == 56 + 25 * sizeof(void*));
  // In POSIX format nm prints name, type, value and size on each line, with value and size in hex,
  // which is what the sscanf below reads.
  std::string cmd = std::string("nm -D --defined-only -P ") + KMX_LIBRARY_FILE;
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char name[256], type[8];
  unsigned long value = 0, size = 0;
  int found = 0;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    // Symbols printed without a size give fewer than four fields and are skipped.
    if (std::sscanf(line, "%255s %7s %lx %lx", name, type, &value, &size) != 4) continue;
    if (std::strcmp(name, "_my_local_instance") == 0 ||
        std::strcmp(name, "_dummy_logger_instance") == 0) {
      if (kAddressSanitizer)
        EXPECT_GE(size, sizeof(Logger)) << name;  // the sanitizer pads globals
      else
        EXPECT_EQ(size, sizeof(Logger)) << name;
      ++found;
    }
  }
  ::pclose(p);
  // Two matches means both exported records were found and size-checked.
  EXPECT_EQ(found, 2);
}

// Each slot, called by position, writes its own mark, with the context for the *In slots.
TEST_F(LoggerTest, SlotsInOrderWriteTheirPrefixes) {
  // Slots 1 to 8 alternate plain and context lines for the debug, info, warning and error
  // prefixes; slots 17, 18, 19 and 20 produce the dump, ldump, bdump and writeAlways formats
  // checked in LevelFilter.
  Slot<LineSlot>(log, 1)("s%d", 1);
  Slot<ContextSlot>(log, 2)("c2", "s%d", 2);
  Slot<LineSlot>(log, 3)("s%d", 3);
  Slot<ContextSlot>(log, 4)("c4", "s%d", 4);
  Slot<LineSlot>(log, 5)("s%d", 5);
  Slot<ContextSlot>(log, 6)("c6", "s%d", 6);
  Slot<LineSlot>(log, 7)("s%d", 7);
  Slot<ContextSlot>(log, 8)("c8", "s%d", 8);
  Slot<LineSlot>(log, 17)("s%d", 17);
  // Slot 18 writes exactly the given length, three bytes here, and reports it as len="3".
  Slot<void (*)(const void*, unsigned int)>(log, 18)("s18", 3);
  Slot<void (*)(const unsigned char*, unsigned int)>(log, 19)(
      reinterpret_cast<const unsigned char*>("\x13"), 1);
  Slot<LineSlot>(log, 20)("s%d", 20);
  // The library error path is the only one producing the "[L" prefix.
  Logger_errormessage("library");
  EXPECT_EQ(File(),
            "[D T] s1\n"
            "[D T] c2: s2\n"
            "[i T] s3\n"
            "[i T] c4: s4\n"
            "[W T] s5\n"
            "[W T] c6: s6\n"
            "[! T] s7\n"
            "[! T] c8: s8\n"
            "[* T] <dump>\ns17\n</dump>\n"
            "[* T] <ldump len=\"3\">\ns18\n</ldump>\n"
            "[* T] \n<bdump len=\"1\">\n[00000000]  13 \n</bdump>\n"
            "[- T] s20\n"
            "[L T] library\n");

  // Slot 9 sets the level to its argument; slot 10 raises it by one (2 to 3) and slot 11 lowers it
  // again (3 to 2).
  Slot<void (*)(int)>(log, 9)(2);
  EXPECT_EQ(log->level, 2);
  Slot<void (*)()>(log, 10)();
  EXPECT_EQ(log->level, 3);
  Slot<void (*)()>(log, 11)();
  EXPECT_EQ(log->level, 2);
  // Slot 15 reports the stream size, which equals the size of the file on disk.
  EXPECT_EQ(Slot<int64_t (*)()>(log, 15)(), FileSize(path));
  EXPECT_EQ(Slot<int (*)()>(log, 14)(), 0);
  EXPECT_EQ(Slot<int (*)()>(log, 23)(), 0);
  // Slot 22 given 5 moves flags from 2 to 3, the same effect setMode(5) has in
  // ModesWithoutOutputChange.
  EXPECT_EQ(Slot<int (*)(int)>(log, 22)(5), 0);
  EXPECT_EQ(log->flags, 3);
  // Slot 13 drops the stream, slot 12 with a null name reopens the stored file, and slot 16 clears
  // initMarker as Logger_deinit does.
  Slot<void (*)()>(log, 13)();
  EXPECT_EQ(log->stream, nullptr);
  EXPECT_EQ(Slot<int (*)(char*)>(log, 12)(nullptr), 0);
  EXPECT_NE(log->stream, nullptr);
  Slot<void (*)()>(log, 16)();
  EXPECT_EQ(log->initMarker, 0);
}

// The stamp is bracketed by two clock reads with one second of slack on each side, so a test
// straddling a second boundary still passes.
TEST_F(LoggerTest, TimeStampIsTheLocalTimeNow) {
  time_t before = ::time(nullptr);
  log->error("x");
  time_t after = ::time(nullptr);
  std::string raw = kmxtest::ReadFile(path);
  // The sample shows a fixed-width stamp: 3 bytes of "[! ", 19 of date and time, then "] x\n", 26
  // bytes in all.
  ASSERT_EQ(raw.size(), std::strlen("[! 2024-01-31 13:05:59] x\n")) << raw;
  struct tm stamp {};
  // Parsing starts at offset 3 to skip "[! ".
  ASSERT_NE(::strptime(raw.c_str() + 3, "%Y-%m-%d %H:%M:%S", &stamp), nullptr) << raw;
  // tm_isdst = -1 lets mktime work out daylight saving itself, so the local stamp converts back to
  // the right epoch second.
  stamp.tm_isdst = -1;
  time_t written = ::mktime(&stamp);
  EXPECT_GE(written, before - 1);
  EXPECT_LE(written, after + 1);
}

// A line of level n is written while level >= n; dumps at 5 and above; writeAlways always.
TEST_F(LoggerTest, LevelFilter) {
  // from is the lowest level at which the line appears; 0 marks the line written at every level,
  // so at level 2 only e1, w and a are expected.
  struct Expected {
    int from;
    const char* text;
  };
  const Expected kLines[] = {
      {1, "[! T] e1\n"},
      {2, "[W T] w\n"},
      {3, "[i T] i\n"},
      {4, "[D T] d\n"},
      {5, "[* T] <dump>\np\n</dump>\n"},
      {5, "[* T] <ldump len=\"1\">\nt\n</ldump>\n"},
      {5, "[* T] \n<bdump len=\"1\">\n[00000000]  ab \n</bdump>\n"},
      {0, "[- T] a\n"},
  };
  const unsigned char byte = 0xab;
  // Levels 0, 6 and 9 lie beyond the thresholds on both sides: 0 keeps only writeAlways, while 6
  // and 9 keep everything.
  for (int level : {0, 1, 2, 3, 4, 5, 6, 9}) {
    SCOPED_TRACE("level " + std::to_string(level));
    // Each round compares the whole file, so Start must leave it empty at the chosen level.
    Start(level);
    log->error("e%d", 1);
    log->warning("w");
    log->info("i");
    log->debug("d");
    log->dump("p");
    log->dumpText("t", 1);
    log->dumpHex(&byte, 1);
    log->writeAlways("a");
    std::string expected;
    for (const auto& line : kLines)
      if (level >= line.from) expected += line.text;
    EXPECT_EQ(File(), expected);
  }
}

TEST_F(LoggerTest, ContextLines) {
  // A context line is the context, ": ", then the formatted message.
  log->errorIn("Open", "rc=%d", 2);
  log->warningIn("Mount", "%s failed", "VOL1");
  log->infoIn("Scan", "%u items", 3u);
  log->debugIn("Send", "%ld bytes", 12L);
  EXPECT_EQ(File(),
            "[! T] Open: rc=2\n"
            "[W T] Mount: VOL1 failed\n"
            "[i T] Scan: 3 items\n"
            "[D T] Send: 12 bytes\n");
}

TEST_F(LoggerTest, DumpFormats) {
  log->dump("<a>%d</a>", 5);
  // dumpText takes an explicit length, so the embedded NUL is written through and len counts all 5
  // bytes.
  const char text[] = {'<', 'x', '\0', '/', '>'};
  log->dumpText(text, sizeof text);
  EXPECT_EQ(File(), std::string("[* T] <dump>\n<a>5</a>\n</dump>\n"
                                "[* T] <ldump len=\"5\">\n<x") +
                        std::string(1, '\0') + "/>\n</ldump>\n");
}

TEST_F(LoggerTest, HexDumpRows) {
  unsigned char bytes[40];
  for (int i = 0; i < 40; ++i) bytes[i] = static_cast<unsigned char>(i);
  struct Case {
    unsigned int length;
    std::string rows;
  };
  // Row offsets are printed in decimal with eight digits (16, not 10), followed by two spaces and
  // up to sixteen "xx " groups; at a length that is a multiple of 16, an empty row carrying the
  // next offset follows, as in the 16 and 32 cases.
  const Case kCases[] = {
      {1, "[00000000]  00 "},
      {16, "[00000000]  " + Hex16(0) + "\n[00000016]  "},
      {17, "[00000000]  " + Hex16(0) + "\n[00000016]  10 "},
      {32, "[00000000]  " + Hex16(0) + "\n[00000016]  " + Hex16(16) + "\n[00000032]  "},
      {33, "[00000000]  " + Hex16(0) + "\n[00000016]  " + Hex16(16) + "\n[00000032]  20 "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.length);
    Start(LOG_LEVEL_DUMP);
    log->dumpHex(bytes, c.length);
    EXPECT_EQ(File(), "[* T] \n<bdump len=\"" + std::to_string(c.length) + "\">\n" + c.rows +
                          "\n</bdump>\n");
  }
  Start(LOG_LEVEL_DUMP);
  // A zero length or null data writes nothing at all, not even the header line.
  log->dumpHex(bytes, 0);
  log->dumpHex(nullptr, 4);
  EXPECT_EQ(File(), "");
}

TEST_F(LoggerTest, LevelChanges) {
  // raiseLevel stops at 6 when starting from 6, yet leaves a level set to 9 untouched; lowerLevel
  // never goes below 0 and leaves -3 as it is; setLevel accepts any value.
  log->setLevel(6);
  log->raiseLevel();
  EXPECT_EQ(log->level, 6);
  log->setLevel(0);
  log->lowerLevel();
  EXPECT_EQ(log->level, 0);
  log->raiseLevel();
  EXPECT_EQ(log->level, 1);
  log->setLevel(9);
  EXPECT_EQ(log->level, 9);
  log->raiseLevel();
  EXPECT_EQ(log->level, 9);
  log->setLevel(-3);
  log->lowerLevel();
  EXPECT_EQ(log->level, -3);
}

TEST_F(LoggerTest, InitialisedRecord) {
  EXPECT_EQ(log, &_my_local_instance);
  EXPECT_EQ(log->initMarker, 255);
  EXPECT_EQ(log->flags, 2);
  EXPECT_EQ(log->level, 6);
  // 0x1000000 is 16 MiB.
  EXPECT_EQ(log->maxFileSize, 0x1000000);
  EXPECT_EQ(log->fileSize, 0);
  EXPECT_EQ(log->mode, 0);
  EXPECT_EQ(log->truncateCount, 0);
  EXPECT_EQ(log->syslogActive, 0);
  EXPECT_EQ(log->fileOpen, 1);
  EXPECT_STREQ(log->fileName, path.c_str());
  // logName is the file name cut at its '.', as the plain-name case in
  // OpenFileNamesAndReplacesTheOpenFile confirms.
  EXPECT_EQ(log->logName, dir + "/app");
  EXPECT_EQ(PermissionBits(path), 0);

  // A second init keeps the first file and level.
  std::string other = dir + "/other.log";
  // The second init returns the same record, ignores the new name and level, and never creates
  // other.log; a size of -1 means the file does not exist.
  EXPECT_EQ(Logger_init(other.c_str(), 1), log);
  EXPECT_EQ(log->level, 6);
  EXPECT_STREQ(log->fileName, path.c_str());
  EXPECT_EQ(FileSize(other), -1);
}

TEST_F(LoggerTest, InitWithoutFileAndOpenLater) {
  // The stream is already null after deinit, so the error line below must be dropped rather than
  // written.
  Logger_deinit();
  EXPECT_EQ(log->initMarker, 0);
  EXPECT_EQ(log->fileName, nullptr);
  EXPECT_EQ(log->logName, nullptr);
  EXPECT_EQ(log->stream, nullptr);
  log->error("lost");  // no crash, nowhere to go

  testing::internal::CaptureStderr();
  // The two null-name results differ: 12 when the record has been deinitialised, 22 later when it
  // was initialised without a name.
  EXPECT_EQ(log->openFile(nullptr), 12);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "*f_output_filename == NULL\n");

  // Init with no name gives a record without a stream; both the record's calls and the free
  // functions then report size 0 and a flush result of 0.
  log = Logger_init(nullptr, 3);
  EXPECT_EQ(log->stream, nullptr);
  EXPECT_EQ(log->getStreamSize(), 0);
  EXPECT_EQ(log->flush(), 0);
  EXPECT_EQ(Logger_getStreamSize(), 0);
  EXPECT_EQ(Logger_flushstream(), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(log->openFile(nullptr), 22);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "filename == NULL\n");

  // An existing file: appended to, fileSize is its end position.
  ASSERT_TRUE(kmxtest::WriteFile(path, "old\n"));
  // The existing 4-byte file is appended to, and fileSize starts from its end.
  EXPECT_EQ(log->openFile(const_cast<char*>(path.c_str())), 0);
  EXPECT_EQ(log->fileSize, 4);
  EXPECT_EQ(PermissionBits(path), 0);
  log->info("new");
  EXPECT_EQ(File(), "old\n[i T] new\n");
  EXPECT_EQ(log->getStreamSize(), FileSize(path));
  EXPECT_EQ(Logger_getStreamSize(), FileSize(path));
}

TEST_F(LoggerTest, OpenFileFailures) {
  std::string missing = dir + "/no/such.log";
  testing::internal::CaptureStderr();
  // A missing directory fails with 2, and the message names the full path.
  EXPECT_EQ(log->openFile(const_cast<char*>(missing.c_str())), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "f_open(" + missing + ") == NULL\n");

  // A name that does not fit the name buffer is refused; nothing changes.
  std::string tooLong = dir + "/" + std::string(300, 'n');
  testing::internal::CaptureStderr();
  EXPECT_EQ(log->openFile(const_cast<char*>(tooLong.c_str())), 22);
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(log->fileName, path.c_str());
  EXPECT_EQ(log->logName, dir + "/app");

  // After the refused open, the original file is still the target.
  log->error("still here");
  EXPECT_EQ(File(), "[! T] still here\n");
}

TEST_F(LoggerTest, OpenFileNamesAndReplacesTheOpenFile) {
  // Six opens alternate between two files; an unchanged descriptor count shows that each open
  // closed the file it replaced.
  int before = OpenDescriptors();
  std::string plain = dir + "/plainlog";
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(log->openFile(const_cast<char*>(plain.c_str())), 0);
    ASSERT_EQ(log->openFile(const_cast<char*>(path.c_str())), 0);
  }
  EXPECT_EQ(OpenDescriptors(), before);  // the file left open was closed, not leaked

  ASSERT_EQ(log->openFile(const_cast<char*>(plain.c_str())), 0);
  EXPECT_EQ(log->logName, plain);  // no '.': the whole name
  log->error("to plain");
  EXPECT_EQ(Normalize(kmxtest::ReadFile(plain)), "[! T] to plain\n");
  // The first file receives nothing once the plain name is open.
  EXPECT_EQ(File(), "");
}

TEST_F(LoggerTest, CloseFileAndReopenStoredName) {
  log->error("one");
  // closeFile clears both stream and fileOpen but keeps fileName, which openFile(nullptr) then
  // reopens in append mode, so "lost" never reaches the file.
  log->closeFile();
  EXPECT_EQ(log->stream, nullptr);
  EXPECT_EQ(log->fileOpen, 0);
  log->error("lost");
  EXPECT_EQ(log->openFile(nullptr), 0);
  log->error("two");
  EXPECT_EQ(File(), "[! T] one\n[! T] two\n");
}

TEST_F(LoggerTest, WriteAlwaysAndErrorMessageIgnoreTheLevel) {
  // At LOG_LEVEL_NOTHING the error is filtered, yet writeAlways and the library message are still
  // written.
  Start(LOG_LEVEL_NOTHING);
  log->writeAlways("w%s", "a");
  Logger_errormessage("text");
  log->error("filtered");
  EXPECT_EQ(File(), "[- T] wa\n[L T] text\n");
}

TEST_F(LoggerTest, SyslogAndFileInFileMode) {
  SyslogSink sink;
  ASSERT_TRUE(sink.Bound());
  // One call writes to the file with the writeAlways prefix and to syslog at LOG_USER | LOG_INFO
  // with "[Info]" in front of the message.
  log->syslogAndFile("n=%d", 7);
  std::string longText(3000, 'x');
  log->syslogAndFile("%s", longText.c_str());

  std::string cut(2047, 'x');
  // The 3000-character text is cut to 2047 characters in the file and in syslog alike.
  EXPECT_EQ(File(), "[- T] n=7\n[- T] " + cut + "\n");
  auto got = sink.Take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].priority, LOG_USER | LOG_INFO);
  EXPECT_TRUE(std::regex_match(got[0].rest, std::regex(R"(test_logging(\[\d+\])?: \[Info\]n=7)")))
      << got[0].rest;
  // ": [Info]" then exactly 2047 of the 3000 characters.
  const std::string tail = ": [Info]" + cut;
  // The syslog record carries a header ahead of the message, so only its tail is compared.
  ASSERT_GE(got[1].rest.size(), tail.size());
  EXPECT_EQ(got[1].rest.substr(got[1].rest.size() - tail.size()), tail);
}

TEST_F(LoggerTest, SyslogModeAndBack) {
  SyslogSink sink;
  ASSERT_TRUE(sink.Bound());
  log->error("in file");
  const long before = FileSize(path);

  // Mode 3 closes the file and turns on syslog.
  EXPECT_EQ(log->setMode(3), 0);
  EXPECT_EQ(log->mode, 3);
  EXPECT_EQ(log->syslogActive, 1);
  EXPECT_EQ(log->stream, nullptr);
  EXPECT_EQ(log->fileOpen, 0);

  log->setLevel(LOG_LEVEL_DUMP);
  log->errorIn("Open", "rc=%d", 2);
  log->info("i%d", 3);
  log->dump("<d>%d</d>", 4);
  log->dumpText("<t/>..", 4);
  const unsigned char bytes[] = {1, 2};
  log->dumpHex(bytes, 2);  // not sent to syslog
  log->writeAlways("always");
  Logger_errormessage("library");
  log->syslogAndFile("both");
  log->setLevel(LOG_LEVEL_INFO);
  log->debug("filtered");

  // In syslog mode the ident is "[logName][pid]"; every line goes at LOG_DEBUG whatever its
  // severity, with no level prefix and no context ("rc=2", not "Open: rc=2"); dumpText sends only
  // its 4 bytes, dumpHex sends nothing, and syslogAndFile alone stays at LOG_INFO with "[Info]".
  const std::string ident = "[" + dir + "/app][" + std::to_string(::getpid()) + "]: ";
  const struct {
    int priority;
    std::string text;
  } kExpected[] = {
      {LOG_USER | LOG_DEBUG, "rc=2"},     {LOG_USER | LOG_DEBUG, "i3"},
      {LOG_USER | LOG_DEBUG, "<d>4</d>"}, {LOG_USER | LOG_DEBUG, "<t/>"},
      {LOG_USER | LOG_DEBUG, "always"},   {LOG_USER | LOG_DEBUG, "library"},
      {LOG_USER | LOG_INFO, "[Info]both"},
  };
  auto got = sink.Take();
  ASSERT_EQ(got.size(), std::size(kExpected));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].priority, kExpected[i].priority) << i;
    EXPECT_EQ(got[i].rest, ident + kExpected[i].text);
  }
  // The file does not grow while syslog mode is on.
  EXPECT_EQ(FileSize(path), before);

  // Mode 8 does nothing while in syslog mode.
  EXPECT_EQ(log->setMode(8), 0);
  EXPECT_EQ(log->truncateCount, 0);
  EXPECT_EQ(FileSize(path), before);

  // Back to the file: reopened, appended to, permission bits 0 again.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(log->setMode(0), 0);
  EXPECT_EQ(log->mode, 0);
  EXPECT_EQ(log->syslogActive, 0);
  ASSERT_NE(log->stream, nullptr);
  EXPECT_EQ(log->fileOpen, 1);
  // fileSize resumes at the file's existing end.
  EXPECT_EQ(log->fileSize, before);
  EXPECT_EQ(PermissionBits(path), 0);
  log->error("back");
  EXPECT_EQ(File(), "[! T] in file\n[! T] back\n");
  EXPECT_TRUE(sink.Take().empty());
}

TEST_F(LoggerTest, ModeAboveEightIsFileModeToo) {
  SyslogSink sink;
  log->setMode(3);
  // Mode 9 is stored and ends syslog mode like mode 0 does.
  EXPECT_EQ(log->setMode(9), 0);
  EXPECT_EQ(log->mode, 9);
  EXPECT_EQ(log->syslogActive, 0);
  log->error("file");
  EXPECT_EQ(File(), "[! T] file\n");
}

TEST_F(LoggerTest, ModeEightTruncates) {
  log->error("first");
  log->error("second");
  // The close and reopen set fileSize from the file's end, making it non-zero before the
  // truncation is checked.
  log->closeFile();
  ASSERT_EQ(log->openFile(nullptr), 0);
  EXPECT_GT(log->fileSize, 0);

  // Mode 8 empties the file, zeroes fileSize and counts one truncation, yet the mode itself stays
  // 0.
  EXPECT_EQ(log->setMode(8), 0);
  EXPECT_EQ(FileSize(path), 0);
  EXPECT_EQ(log->fileSize, 0);
  EXPECT_EQ(log->truncateCount, 1);
  EXPECT_EQ(log->mode, 0);  // not stored
  log->error("third");
  EXPECT_EQ(File(), "[! T] third\n");
  log->setMode(8);
  EXPECT_EQ(log->truncateCount, 2);

  log->closeFile();
  // Without a stream, mode 8 neither truncates nor counts.
  EXPECT_EQ(log->setMode(8), 0);  // no stream: nothing
  EXPECT_EQ(log->truncateCount, 2);
}

TEST_F(LoggerTest, ModesWithoutOutputChange) {
  const struct {
    int mode;
    int flags;
  } kCases[] = {{1, 2}, {2, 2}, {6, 2}, {7, 2}, {5, 3}, {4, 2}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(log->setMode(c.mode), 0);
    EXPECT_EQ(log->mode, 0);
    EXPECT_EQ(log->flags, c.flags);
    EXPECT_EQ(log->syslogActive, 0);
    EXPECT_NE(log->stream, nullptr);
  }
}

TEST_F(LoggerTest, FileIsKeptBelowTheLimitWithOneBackup) {
  // The LIMIT setting is what lowers maxFileSize to 4096 for this test.
  ASSERT_EQ(ProcessLogLevelWOLogging(const_cast<char*>("LIMIT=4096")), 0);
  ASSERT_EQ(log->maxFileSize, 4096);
  const std::string backup = path + ".1";
  const std::string pad(80, '.');
  int rotations = 0;
  long last = 0;
  for (int i = 0; i < 150; ++i) {
    log->info("line %03d %s", i, pad.c_str());
    long size = FileSize(path);
    // The file never exceeds the limit, and a shrinking size is taken as the sign of a rotation.
    ASSERT_LE(size, 4096) << i;
    if (size < last) {
      ++rotations;
      // The line that did not fit opens the fresh file; the one before ends the backup.
      char current[32];
      std::snprintf(current, sizeof current, "line %03d ", i);
      EXPECT_EQ(Normalize(kmxtest::ReadFile(path)), "[i T] " + std::string(current) + pad + "\n");
      std::string old = Normalize(kmxtest::ReadFile(backup));
      char previous[32];
      std::snprintf(previous, sizeof previous, "line %03d ", i - 1);
      EXPECT_NE(old.find(previous), std::string::npos);
      // Whole lines only: each compared line is 16 bytes of fixed text plus 80 dots, 96 in all, so
      // a backup cut mid-line would fail.
      EXPECT_EQ(old.size() % (std::strlen("[i T] line 000 \n") + pad.size()), 0u);
      EXPECT_EQ(log->fileSize, 0);
    }
    last = size;
  }
  EXPECT_GE(rotations, 3);
  EXPECT_LE(FileSize(backup), 4096);
  EXPECT_EQ(PermissionBits(path), 0);
  EXPECT_EQ(PermissionBits(backup), 0);
  // Only one backup is kept; no ".1.1" file ever appears.
  EXPECT_EQ(FileSize(backup + ".1"), -1);

  // A block larger than the limit is written whole into a fresh file, never lost.
  std::string big(5000, 'b');
  // The 5000-byte block goes whole into a fresh file even though it exceeds 4096; File() then
  // holds only that block, and the next line rotates again.
  log->dumpText(big.data(), static_cast<unsigned int>(big.size()));
  EXPECT_EQ(File(), "[* T] <ldump len=\"5000\">\n" + big + "\n</ldump>\n");
  log->error("after");
  EXPECT_EQ(File(), "[! T] after\n");

  // A hex dump of 1056 bytes takes 4092 bytes: it does not fit behind that line.
  const unsigned char bytes[1056] = {};
  log->dumpHex(bytes, sizeof bytes);
  // The file is 4092 bytes: a 25-byte stamp line, 19 bytes for the bdump tag, 66 full rows of 61
  // bytes each (4026), a 12-byte empty row and the 10-byte closing tag; the 30-byte "after" line
  // already in the file would push it past 4096, so that line moved to the backup first.
  EXPECT_EQ(FileSize(path), 4092);
  EXPECT_EQ(File().rfind("[* T] \n<bdump len=\"1056\">\n[00000000]  00 ", 0), 0u);
  EXPECT_EQ(Normalize(kmxtest::ReadFile(backup)), "[! T] after\n");
}

TEST_F(LoggerTest, NullArgumentsAreHarmless) {
  // A null format writes an empty message, a null context prints "(null)", dumpText on null
  // reports len="0", and dumpHex on null writes nothing.
  log->error(nullptr);
  log->errorIn(nullptr, "x");
  log->dump(nullptr);
  log->dumpText(nullptr, 5);
  log->dumpHex(nullptr, 5);
  log->writeAlways(nullptr);
  log->syslogAndFile(nullptr);
  Logger_errormessage(nullptr);
  EXPECT_EQ(File(),
            "[! T] \n"
            "[! T] (null): x\n"
            "[* T] <dump>\n\n</dump>\n"
            "[* T] <ldump len=\"0\">\n\n</ldump>\n"
            "[- T] \n"
            "[- T] \n"
            "[L T] \n");
  // Both stream helpers refuse a null argument: 22 for TruncateFileStream and a null stream for
  // OpenFileStream.
  EXPECT_EQ(TruncateFileStream(nullptr), 22);
  EXPECT_EQ(OpenFileStream(nullptr, 0), nullptr);
}

TEST(FileStream, OpenAppendsAndTruncateEmpties) {
  std::string file = kmxlogtest::FreshDir() + "/stream.log";
  ASSERT_TRUE(kmxtest::WriteFile(file, "abc"));
  // Opening with 1 appends to the existing "abc" and also allows reading.
  FILE* f = OpenFileStream(const_cast<char*>(file.c_str()), 1);
  ASSERT_NE(f, nullptr);
  std::fputs("def", f);
  std::fflush(f);
  EXPECT_EQ(kmxtest::ReadFile(file), "abcdef");
  char back[8] = {};
  std::rewind(f);
  EXPECT_EQ(std::fread(back, 1, 6, f), 6u);  // open for reading too
  EXPECT_STREQ(back, "abcdef");
  // After truncation, the next write lands at the start, leaving just "g".
  EXPECT_EQ(TruncateFileStream(f), 0);
  EXPECT_EQ(FileSize(file), 0);
  std::fputs("g", f);
  std::fclose(f);
  EXPECT_EQ(kmxtest::ReadFile(file), "g");
}

// Every field of the dummy record is zero or null.
TEST(DummyLogger, DoesNothing) {
  Logger& d = _dummy_logger_instance;
  EXPECT_EQ(d.level, 0);
  EXPECT_EQ(d.maxFileSize, 0);
  EXPECT_EQ(d.fileSize, 0);
  EXPECT_EQ(d.initMarker, 0);
  EXPECT_EQ(d.mode | d.flags | d.truncateCount | d.syslogActive | d.fileOpen, 0);
  EXPECT_EQ(d.stream, nullptr);
  EXPECT_EQ(d.fileName, nullptr);
  EXPECT_EQ(d.logName, nullptr);

  SyslogSink sink;
  std::string file = kmxlogtest::FreshDir() + "/dummy.log";
  d.debug("x");
  d.debugIn("c", "x");
  d.info("x");
  d.infoIn("c", "x");
  d.warning("x");
  d.warningIn("c", "x");
  d.error("x");
  d.errorIn("c", "x");
  d.setLevel(5);
  d.raiseLevel();
  d.lowerLevel();
  // openFile, setMode and extra each return -1 on the dummy; no file is created and nothing
  // reaches syslog.
  EXPECT_EQ(d.openFile(const_cast<char*>(file.c_str())), -1);
  d.closeFile();
  EXPECT_EQ(d.flush(), 0);
  EXPECT_EQ(d.getStreamSize(), 0);
  d.deinit();
  d.dump("x");
  d.dumpText("x", 1);
  d.dumpHex(reinterpret_cast<const unsigned char*>("x"), 1);
  d.writeAlways("x");
  d.syslogAndFile("x");
  EXPECT_EQ(d.setMode(3), -1);
  EXPECT_EQ(d.extra(), -1);
  EXPECT_EQ(d.level, 0);
  EXPECT_EQ(FileSize(file), -1);
  EXPECT_TRUE(sink.Take().empty());
}

}  // namespace
