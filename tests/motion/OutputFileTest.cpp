// The one way the system writes files: a temporary moved into place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "motion/Errors.h"
#include "motion/OutputFile.h"

namespace motionblend::test {
namespace {

namespace fs = std::filesystem;

// The names in a folder, sorted.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator promises no order, so the names are sorted to compare with fixed lists.
  std::sort(names.begin(), names.end());
  return names;
}

// stat follows symbolic links, so for a link this gives the mode of its target. The mask drops the
// file type and keeps the permission, set-id and sticky bits.
mode_t Mode(const std::string& file) {
  struct stat status {};
  EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
  return status.st_mode & 07777;
}

// The message of the TMessageError that action throws, or "" when it throws none.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const TMessageError& error) {
    return error.what();
  }
  return {};
}

// The host as temporary names hold it: '.', '/' and '-' become '_'.
std::string HostTag() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  std::string tag = host;
  for (char& c : tag) {
    if (c == '.' || c == '/' || c == '-') c = '_';
  }
  return tag;
}

// Forks a child that replaces `name` with StopBeforeRenameForTests on and returns it once
// it has stopped between giving its temporary a hidden name and the rename.
pid_t ChildStoppedBeforeRename(const std::string& name, bool removeOnSignals) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (removeOnSignals) RemoveTemporariesOnSignals();
    StopBeforeRenameForTests(true);
    SaveFileAtomically(name, std::string(300000, 'z'));
    ::_exit(0);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, WUNTRACED), child);
  EXPECT_TRUE(WIFSTOPPED(status));
  return child;
}

// Every test runs with unnamed temporaries (O_TMPFILE) and with the named fallback.
class OutputFileTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { UseUnnamedTemporaries(GetParam()); }
  // The switch is not part of the fixture and outlives it, so it is put back to unnamed
  // temporaries whichever way the test ran.
  void TearDown() override { UseUnnamedTemporaries(true); }
  TTempDir dir_;
};

TEST_P(OutputFileTest, ReplacesTheTargetWholeAndLeavesNothingElse) {
  const std::string name = dir_.File("RC_Result.bvh");
  SaveFileAtomically(name, "new file");
  EXPECT_EQ(ReadBytes(name), "new file");
  EXPECT_EQ(
      Mode(name), 0666 &
                      ~[] {
                        // The umask can be read only by setting it, so it is set to 0 and restored
                        // at once. With a mask of 022 the expected mode is 0666 & ~022 = 0644.
                        const mode_t mask = ::umask(0);
                        ::umask(mask);
                        return mask;
                      }())
      << "a new file gets the usual mode";

  // The old content is far longer than the new, so a target overwritten in place without
  // truncation would show a tail of x.
  WriteBytes(name, std::string(100000, 'x'));
  TOutputFile file(name);
  file.Write("part one, ");
  file.Stream() << "part " << 2;
  EXPECT_EQ(ReadBytes(name), std::string(100000, 'x')) << "untouched until Commit";
  file.Commit();
  EXPECT_EQ(ReadBytes(name), "part one, part 2");
  EXPECT_EQ(Names(dir_.Path()), std::vector<std::string>{"RC_Result.bvh"});
}

TEST_P(OutputFileTest, LargeWritesArriveInOrder) {
  const std::string name = dir_.File("subor.txt");
  std::string expected;
  TOutputFile file(name);
  for (int i = 0; i < 3000; ++i) {
    // Sizes mix tiny and large pieces and are never zero: i = 0 gives 70000 bytes, i = 1 gives 32,
    // i = 97 gives 1. Every fifth piece is large, and as these fall on even and odd i, both Write
    // and Stream get large ones. A piece that overtook an earlier, still buffered one would break
    // the comparison.
    const std::string piece(static_cast<size_t>(i % 97) * 31 + (i % 5 == 0 ? 70000 : 1),
                            static_cast<char>('a' + i % 26));
    expected += piece;
    if (i % 2 == 0) {
      file.Write(piece);
    } else {
      file.Stream() << piece;
    }
  }
  file.Commit();
  EXPECT_EQ(ReadBytes(name), expected);
}

TEST_P(OutputFileTest, AnAbandonedOrKilledWriteLeavesTheTargetAndNoTemporary) {
  const std::string name = dir_.File("grid.bmp");
  WriteBytes(name, "previous");
  {
    TOutputFile file(name);
    file.Write(std::string(200000, 'y'));
  }
  EXPECT_EQ(ReadBytes(name), "previous");
  EXPECT_EQ(Names(dir_.Path()), std::vector<std::string>{"grid.bmp"});

  // A process killed while it writes: with unnamed temporaries nothing is left behind;
  // with named ones (file systems without unnamed files) its hidden temporary stays, named
  // after the target and the process, and is never taken for the target.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TOutputFile file(name);
    file.Write(std::string(300000, 'z'));
    ::raise(SIGKILL);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(ReadBytes(name), "previous");
  const std::vector<std::string> names = Names(dir_.Path());
  if (GetParam()) {
    EXPECT_EQ(names, std::vector<std::string>{"grid.bmp"});
  } else {
    ASSERT_EQ(names.size(), 2u);
    const std::string left = names[0];
    EXPECT_EQ(left.rfind(".grid.bmp." + HostTag() + "." + std::to_string(child) + "-", 0), 0u)
        << left;
    EXPECT_TRUE(left.ends_with(".tmp")) << left;
    EXPECT_EQ(ReadBytes(dir_.File(left)).size(), 300000u);
    EXPECT_EQ(names[1], "grid.bmp");
  }
}

TEST_P(OutputFileTest, AKillBeforeTheRenameLeavesATemporaryThatTheNextRunRemoves) {
  const std::string name = dir_.File("subor.txt");
  WriteBytes(name, "previous");
  // Left by others: a temporary of another host, one of a live process of this host (pid 1
  // always exists), and a file that only looks alike.
  const std::vector<std::string> others = {".subor.txt.elsewhere.12345-0-1.tmp",
                                           ".subor.txt." + HostTag() + ".1-0-1.tmp",
                                           ".subor.txt." + HostTag() + ".x-0-1.tmp"};
  for (const std::string& other : others) WriteBytes(dir_.File(other), "other");

  const pid_t child = ChildStoppedBeforeRename(name, false);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(ReadBytes(name), "previous");
  const std::string prefix = ".subor.txt." + HostTag() + "." + std::to_string(child) + "-";
  std::vector<std::string> left;
  for (const std::string& file : Names(dir_.Path())) {
    if (file.starts_with(prefix)) left.push_back(file);
  }
  ASSERT_EQ(left.size(), 1u) << "the killed run's temporary";
  EXPECT_EQ(ReadBytes(dir_.File(left[0])).size(), 300000u);

  // The next run on this host removes it and leaves the others alone.
  SaveFileAtomically(name, "next");
  EXPECT_EQ(ReadBytes(name), "next");
  std::vector<std::string> expected = others;
  expected.push_back("subor.txt");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(dir_.Path()), expected);
}

TEST_P(OutputFileTest, TerminateAndInterruptLeaveNoTemporary) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    const std::string name = dir_.File("grid.bmp");
    WriteBytes(name, "previous");
    const pid_t child = ChildStoppedBeforeRename(name, true);
    // The signal waits while the child is stopped and is handled once it continues.
    ASSERT_EQ(::kill(child, signal), 0);
    ASSERT_EQ(::kill(child, SIGCONT), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
    EXPECT_EQ(ReadBytes(name), "previous");
    EXPECT_EQ(Names(dir_.Path()), std::vector<std::string>{"grid.bmp"});
  }
}

TEST_P(OutputFileTest, ABatchReplacesItsFilesTogetherOrNotAtAll) {
  const std::vector<std::string> names = {dir_.File("subor.txt"), dir_.File("grid.bmp"),
                                          dir_.File("RC_Result.bvh")};
  for (const std::string& name : names) WriteBytes(name, "previous");
  const auto writeAll = [&](const std::string& text) {
    for (const std::string& name : names) SaveFileAtomically(name, text);
  };
  {
    // A run that fails after its files were committed: the batch is never committed.
    TOutputBatch batch;
    writeAll("failed run");
    for (const std::string& name : names) EXPECT_EQ(ReadBytes(name), "previous");
  }
  for (const std::string& name : names) EXPECT_EQ(ReadBytes(name), "previous");
  EXPECT_EQ(Names(dir_.Path()),
            (std::vector<std::string>{"RC_Result.bvh", "grid.bmp", "subor.txt"}));
  {
    TOutputBatch batch;
    writeAll("first");
    SaveFileAtomically(names[1], "second picture");  // a target committed twice
    SaveFileAtomically(dir_.File("grid.png"), "new file");
    for (const std::string& name : names) EXPECT_EQ(ReadBytes(name), "previous");
    EXPECT_FALSE(fs::exists(dir_.File("grid.png")));
    batch.Commit();
  }
  EXPECT_EQ(ReadBytes(names[0]), "first");
  EXPECT_EQ(ReadBytes(names[1]), "second picture");
  EXPECT_EQ(ReadBytes(names[2]), "first");
  EXPECT_EQ(ReadBytes(dir_.File("grid.png")), "new file");
  EXPECT_EQ(Names(dir_.Path()),
            (std::vector<std::string>{"RC_Result.bvh", "grid.bmp", "grid.png", "subor.txt"}));
  // Once committed, files go into place by themselves again.
  SaveFileAtomically(names[0], "after");
  EXPECT_EQ(ReadBytes(names[0]), "after");
}

// Saves over files of several modes and returns what went differently from the rule: a
// file the user may write is replaced and keeps its bits; a read-only one is refused (the
// privileged user may write anything) and stays as it was.
std::string CheckModesKept(const TTempDir& dir, bool privileged) {
  // Differences are collected as text instead of reported with EXPECT, because this also runs in a
  // forked child whose test failures would not reach the parent. Modes appear in decimal: 0400 is
  // printed as 256.
  std::string mismatches;
  for (const mode_t mode : {0600, 0640, 0604, 0755, 0400, 0444}) {
    const std::string name = dir.File("Result.bvh");
    // The file of the previous round may be read-only, which would stop an ordinary user's
    // WriteBytes, so it is removed first. Removal needs write permission on the folder, not on the
    // file.
    fs::remove(name);
    WriteBytes(name, "previous");
    if (::chmod(name.c_str(), mode) != 0) return "cannot prepare the file";
    const std::string message = MessageOf([&] { SaveFileAtomically(name, "new"); });
    // The saving user owns the file, so the owner's write bit (0200) decides: 0604 is replaced,
    // 0444 is refused.
    const bool replaced = (mode & 0200) != 0 || privileged;
    const std::string expected =
        replaced ? "" : "Cannot create file \"" + name + "\". Permission denied";
    if (message != expected) mismatches += std::to_string(mode) + ": " + message + "\n";
    if (ReadBytes(name) != (replaced ? "new" : "previous")) {
      mismatches += std::to_string(mode) + ": content\n";
    }
    if (Mode(name) != mode) mismatches += std::to_string(mode) + ": mode changed\n";
    if (Names(dir.Path()) != std::vector<std::string>{"Result.bvh"}) {
      mismatches += std::to_string(mode) + ": leftovers\n";
    }
  }
  return mismatches;
}

TEST_P(OutputFileTest, KeepsTheTargetsPermissionBits) {
  const bool privileged = ::geteuid() == 0;
  EXPECT_EQ(CheckModesKept(dir_, privileged), "");
  if (!privileged) return;
  // Run as root here: check the ordinary user's side too, in a child that becomes
  // "nobody" (and so owns the files it saves over).
  fs::permissions(dir_.Path(), fs::perms::all);
  const uid_t nobody = 65534;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, because after setuid the process no longer has the right to change it.
    // Exit code 2 marks a failed switch of user, 1 a broken mode rule.
    if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(2);
    ::_exit(CheckModesKept(dir_, false).empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "as an ordinary user";
}

TEST_P(OutputFileTest, WritesThroughSymbolicLinksToTheirTarget) {
  fs::create_directory(dir_.File("store"));
  const std::string target = dir_.File("store/motion.bvh");
  WriteBytes(target, "previous");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  // A relative link, an absolute link and a link to a link.
  fs::create_symlink("store/motion.bvh", dir_.File("relative.bvh"));
  fs::create_symlink(target, dir_.File("absolute.bvh"));
  fs::create_symlink("relative.bvh", dir_.File("chained.bvh"));
  for (const char* link : {"relative.bvh", "absolute.bvh", "chained.bvh"}) {
    SCOPED_TRACE(link);
    SaveFileAtomically(dir_.File(link), std::string("through ") + link);
    // Moving the temporary onto the link's own name would turn the link into an ordinary file and
    // leave the target unchanged.
    EXPECT_TRUE(fs::is_symlink(dir_.File(link)));
    EXPECT_EQ(ReadBytes(target), std::string("through ") + link);
    EXPECT_EQ(Mode(target), 0640);
  }
  EXPECT_EQ(Names(dir_.File("store")), std::vector<std::string>{"motion.bvh"});

  // A link whose target does not exist yet creates the target.
  fs::create_symlink("store/new.bvh", dir_.File("dangling.bvh"));
  SaveFileAtomically(dir_.File("dangling.bvh"), "created");
  EXPECT_TRUE(fs::is_symlink(dir_.File("dangling.bvh")));
  EXPECT_EQ(ReadBytes(dir_.File("store/new.bvh")), "created");
}

TEST_P(OutputFileTest, FailuresNameTheFileAndTheSystemReason) {
  fs::create_directory(dir_.File("folder"));
  // The two links point at each other, so following either one never reaches a file.
  fs::create_symlink("loop-b", dir_.File("loop-a"));
  fs::create_symlink("loop-a", dir_.File("loop-b"));
  const struct {
    std::string File;
    std::string Message;
  } cases[] = {
      {dir_.File("missing/out.bvh"),
       "Cannot create file \"" + dir_.File("missing/out.bvh") + "\". No such file or directory"},
      {dir_.File("folder"), "Cannot create file \"" + dir_.File("folder") + "\". Is a directory"},
      {dir_.File("loop-a"),
       "Cannot create file \"" + dir_.File("loop-a") + "\". Too many levels of symbolic links"},
      // A device that is full: written in place, the system's own "disk full" answer.
      {"/dev/full", "Cannot write file /dev/full: No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    EXPECT_EQ(MessageOf([&] { SaveFileAtomically(c.File, std::string(100000, 'x')); }), c.Message);
    // The error may surface in the constructor, the insertion, the flush or Commit, so all four
    // run inside the action. Whichever step reports it, the message must equal that of
    // SaveFileAtomically.
    EXPECT_EQ(MessageOf([&] {
                TOutputFile file(c.File);
                file.Stream() << std::string(100000, 'x');
                file.Stream().flush();
                file.Commit();
              }),
              c.Message)
        << "through the stream";
  }
  // The failed saves must leave no temporary behind, and the folder and both links must still be
  // there.
  EXPECT_EQ(Names(dir_.Path()), (std::vector<std::string>{"folder", "loop-a", "loop-b"}));
}

// Bytes written at an offset land over what was written before, buffered writes included,
// and later appends go on at the end; a device that refuses them, or a pipe that cannot
// seek, gives the usual write message.
TEST_P(OutputFileTest, WritesAtAnOffsetReplaceBytesAlreadyWritten) {
  const std::string name = dir_.File("grid.bmp");
  std::string expected(200000, 'a');
  expected += "tail";
  {
    TOutputFile file(name);
    EXPECT_TRUE(file.CanWriteAt());
    file.Write(std::string(200000, 'a'));
    file.Write("ta");  // still buffered
    file.WriteAt(3, "xyz");
    file.WriteAt(200000, "TA");  // over the buffered bytes
    file.Write("il");
    file.Commit();
  }
  expected.replace(3, 3, "xyz");
  expected.replace(200000, 2, "TA");
  EXPECT_EQ(ReadBytes(name), expected);

  EXPECT_EQ(MessageOf([] {
              TOutputFile file("/dev/full");
              file.WriteAt(0, "x");
            }),
            "Cannot write file /dev/full: No space left on device");
  const std::string pipe = dir_.File("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(MessageOf([&] {
              TOutputFile file(pipe);
              EXPECT_FALSE(file.CanWriteAt());
              file.Write("x");
              file.WriteAt(0, "y");
            }),
            "Cannot write file " + pipe + ": Illegal seek");
  ::close(reader);
}

// A file that replaces an earlier one hands out a writeback task with its own handle: run
// before or after the commit, on another thread, it leaves the file's bytes as written. A
// new file, and a target written in place, need none.
TEST_P(OutputFileTest, AWritebackTaskOnlyForAReplacementAndItChangesNothing) {
  const std::string name = dir_.File("subor.txt");
  {
    TOutputFile first(name);
    first.Write("old");
    EXPECT_FALSE(first.WritebackTask()) << "a new file has nothing to replace";
    first.Commit();
  }
  for (const bool afterCommit : {false, true}) {
    std::function<void()> task;
    {
      TOutputFile file(name);
      file.Write(std::string(300000, 'n'));
      file.Write("buffered");
      task = file.WritebackTask();
      ASSERT_TRUE(task);
      file.Write(" more");
      if (!afterCommit) std::thread(task).join();
      file.Commit();
    }
    if (afterCommit) std::thread(task).join();
    task = nullptr;  // its handle closes
    EXPECT_EQ(ReadBytes(name), std::string(300000, 'n') + "buffered more");
  }
  TOutputFile device("/dev/null");
  EXPECT_FALSE(device.WritebackTask());
}

TEST_P(OutputFileTest, ConcurrentWritersEachLeaveAWholeFile) {
  const std::string name = dir_.File("grid.bmp");
  constexpr int Writers = 4;
  // Each writer has its own letter and length (50000 A, 57919 B, 65838 C, 73757 D), so a mixed or
  // cut file equals none of the four.
  const auto contents = [](int writer) {
    return std::string(static_cast<size_t>(50000 + writer * 7919), static_cast<char>('A' + writer));
  };
  for (int round = 0; round < 5; ++round) {
    std::vector<pid_t> children;
    for (int writer = 0; writer < Writers; ++writer) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        int failures = 0;
        for (int k = 0; k < 20; ++k) {
          // Adds 1 for each save that threw. The sum is at most 20, so it fits the eight bits of
          // an exit status.
          failures += !MessageOf([&] { SaveFileAtomically(name, contents(writer)); }).empty();
        }
        ::_exit(failures);
      }
      children.push_back(child);
    }
    // All writers must have ended before the file is read. Which of them saved last is open, so
    // the content of any one is accepted.
    for (const pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
    }
    const std::string bytes = ReadBytes(name);
    bool whole = false;
    for (int writer = 0; writer < Writers; ++writer) whole = whole || bytes == contents(writer);
    EXPECT_TRUE(whole) << "round " << round << ": " << bytes.size() << " bytes";
    EXPECT_EQ(Names(dir_.Path()), std::vector<std::string>{"grid.bmp"});
  }
}

// Runs each test twice, and the suffix Unnamed or Named in its name tells which kind of temporary
// failed.
INSTANTIATE_TEST_SUITE_P(Temporaries, OutputFileTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unnamed" : "Named"; });

}  // namespace
}  // namespace motionblend::test
