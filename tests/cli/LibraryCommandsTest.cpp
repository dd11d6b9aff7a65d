// The clip-library commands run as the real executable: scan lines against per-pair "rc",
// resuming after a kill, shards, refused input, and the transition clip against its sources.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "ToolRun.h"

namespace motionblend::test {
namespace {

// Runs scan, rc and transition in temporary directories and compares their text output and files
// with each other, with the source clips and with expected messages. Small helpers split the
// output into lines and cut single values out of JSON by text search, so comparisons are between
// exact spellings and not parsed numbers. Scan lines can arrive in any order, because threads
// write them as pairs finish; tests therefore sort both sides or pick a line by its first clip.
// The transition tests read the written BVH back and compare joint positions, since a moved clip
// can't be compared by its channel values.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Takes its argument by value, so the caller's lines keep the order in which they were written.
std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The text after `"key":` up to the next comma, bracket or brace.
std::string ValueOf(const std::string& json, const std::string& key) {
  // The quotes and the colon belong to the marker, so a key doesn't match inside a longer one.
  const std::string marker = "\"" + key + "\":";
  const size_t at = json.find(marker);
  // The placeholder carries the key, so a failed comparison shows which value was absent.
  if (at == std::string::npos) return "<missing " + key + ">";
  const size_t start = at + marker.size();
  // For "rows":12,"columns":9 and the key rows this yields 12. A string value keeps its quotes,
  // and a value with a comma inside is cut there. If no delimiter follows, the huge count makes
  // substr stop at the end of the text.
  return json.substr(start, json.find_first_of(",}]", start) - start);
}

// The bundled clips of the scan tests: three takes of one skeleton.
std::vector<std::string> Clips() {
  return {DataFile("16_35.bvh"), DataFile("16_46.bvh"), DataFile("16_29.bvh")};
}

// Each path gets a leading space and single quotes, so the result can be appended straight after a
// command or option and a path with spaces stays one argument.
std::string ClipArguments(const std::vector<std::string>& clips = Clips()) {
  std::string arguments;
  for (const std::string& clip : clips) {
    arguments += " '";
    arguments += clip;
    arguments += "'";
  }
  return arguments;
}

// The scan runs once for each library and threshold, then rc runs again for each pair it reported.
// Both get the same threshold, since found, cost and path are only comparable under equal
// settings.
TEST(ScanCommandTest, EveryLineAgreesWithRcOnItsPair) {
  // Two libraries: the short takes, and three takes of about a thousand frames of another
  // skeleton, which the first library's scan leaves out.
  const std::vector<std::string> longTakes = {DataFile("131_01.bvh"), DataFile("131_02.bvh"),
                                              DataFile("131_03.bvh")};
  for (const auto& [clips, threshold] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {Clips(), "35"}, {Clips(), "50"}, {longTakes, "35"}}) {
    SCOPED_TRACE("threshold " + threshold);
    TTempDir dir;
    // For the short takes a fourth clip with a different skeleton is added. It has to be reported
    // and skipped, so the count stays at 3 * 2 = 6 ordered pairs instead of 4 * 3 = 12.
    const TRun scan = RunTool(dir, "scan --threshold " + threshold + ClipArguments(clips) +
                                       (clips == Clips() ? " " + Quoted(longTakes[0]) : ""));
    ASSERT_EQ(scan.Status, 0) << scan.Err;
    if (clips == Clips()) {
      EXPECT_NE(scan.Err.find("131_01.bvh: Different channels at joint LeftArm (the skeleton "
                              "differs from the first clip's) (left out of the scan)"),
                std::string::npos)
          << scan.Err;
    }
    const auto lines = Lines(scan.Out);
    ASSERT_EQ(lines.size(), 6u) << "three clips, every ordered pair";
    std::set<std::pair<std::string, std::string>> pairs;
    int withPath = 0, withoutPath = 0;
    for (const std::string& line : lines) {
      const std::string first = ValueOf(line, "first"), second = ValueOf(line, "second");
      SCOPED_TRACE(first + " " + second);
      // Insertion fails for a pair seen before, so six lines with six successful insertions mean
      // that no ordered pair is repeated.
      EXPECT_TRUE(pairs.insert({first, second}).second);
      // Both names still carry their JSON quotes from ValueOf, which here serve as the quotes of
      // the command line.
      const TRun rc =
          RunTool(dir, "rc --json --threshold " + threshold + " -o rc " + first + " " + second);
      if (rc.Status == 3) {
        // No path: "rc" stops after its grid with no summary; its grid log holds the values.
        EXPECT_EQ(ValueOf(line, "found"), "false");
        EXPECT_EQ(ValueOf(line, "cost"), "null");
        std::istringstream log(ReadBytes(dir.File("rc/subor.txt")));
        long long largest = 0;
        // Reads whitespace-separated integers until the log ends; starting at 0, the maximum of an
        // empty log would be 0.
        for (long long value = 0; log >> value;) largest = std::max(largest, value);
        EXPECT_EQ(ValueOf(line, "maxValue"), std::to_string(largest));
        ++withoutPath;
        continue;
      }
      ASSERT_EQ(rc.Status, 0) << rc.Err;
      ++withPath;
      EXPECT_EQ(ValueOf(line, "found"), "true");
      EXPECT_EQ(ValueOf(line, "cost"), ValueOf(rc.Out, "cost"));
      EXPECT_EQ(ValueOf(line, "letters"), ValueOf(rc.Out, "letters"));
      EXPECT_EQ(ValueOf(line, "rows"), ValueOf(rc.Out, "rows"));
      EXPECT_EQ(ValueOf(line, "maxValue"), ValueOf(rc.Out, "maxValue"));
      EXPECT_EQ(ValueOf(line, "threshold"), ValueOf(rc.Out, "threshold"));
      EXPECT_EQ(ValueOf(line, "columns"), ValueOf(rc.Out, "columns"));
    }
    // Only this combination is required to show both outcomes; the other runs may consist of one
    // kind alone.
    if (clips == Clips() && threshold == "35") {
      EXPECT_GT(withPath, 0);
      EXPECT_GT(withoutPath, 0) << "both outcomes are compared";
    }
  }
}

TEST(ScanCommandTest, ResumeAfterAKillGivesEveryPairOnce) {
  for (const std::string format : {"", " --csv"}) {
    SCOPED_TRACE(format.empty() ? "JSON Lines" : "CSV");
    TTempDir dir;
    const TRun whole = RunTool(dir, "scan" + format + ClipArguments() + " -o whole.txt");
    ASSERT_EQ(whole.Status, 0) << whole.Err;
    const auto expected = Lines(ReadBytes(dir.File("whole.txt")));
    // Six pairs give six JSON lines; CSV has its header on top, so seven.
    ASSERT_EQ(expected.size(), format.empty() ? 6u : 7u);

    // Killed after two lines, then a line cut off in the middle as a kill while writing
    // would leave it.
    const TRun killed = RunTool(dir, "scan" + format + ClipArguments() + " -o part.txt --threads 3",
                                "MOTIONBLEND_SCAN_STOP_AFTER=2 ");
    // 137 is 128 + 9, the status a shell reports for a process ended by SIGKILL.
    EXPECT_EQ(killed.Status, 137);
    const std::string part = ReadBytes(dir.File("part.txt"));
    // Two finished pairs, and for CSV the header as a third line.
    ASSERT_EQ(Lines(part).size(), format.empty() ? 2u : 3u);
    // Appends the first 40 characters of a real line without a line end. Resuming must drop this
    // fragment, or it would remain as a broken record or run into the next line.
    WriteBytes(dir.File("part.txt"), part + expected.back().substr(0, 40));

    const TRun resumed =
        RunTool(dir, "scan" + format + ClipArguments() + " -o part.txt --resume --threads 3");
    ASSERT_EQ(resumed.Status, 0) << resumed.Err;
    // 6 pairs less the 2 complete lines leave 4; the fragment must not count as done.
    EXPECT_NE(resumed.Err.find("4 pairs compared, 2 already done"), std::string::npos)
        << resumed.Err;
    const auto lines = Lines(ReadBytes(dir.File("part.txt")));
    // Three threads finish in no fixed order, so both sides are sorted. Equal sorted lists still
    // expose a missing pair, a duplicate or a leftover fragment.
    EXPECT_EQ(Sorted(lines), Sorted(expected)) << "every pair once, nothing half";
    if (!format.empty()) {
      // Sorting hides where the header stands, so its place is checked on the unsorted lines.
      EXPECT_EQ(lines.front(), expected.front()) << "one header, first";
    }

    // Nothing left to do: the file stays as it is.
    const std::string done = ReadBytes(dir.File("part.txt"));
    ASSERT_EQ(RunTool(dir, "scan" + format + ClipArguments() + " -o part.txt --resume").Status, 0);
    // Compared byte for byte and unsorted: with no pair left, even the order of the lines must
    // survive.
    EXPECT_EQ(ReadBytes(dir.File("part.txt")), done);
  }
}

TEST(ScanCommandTest, ShardsTogetherAreTheWholeScan) {
  TTempDir dir;
  std::string list;
  for (const std::string& clip : Clips()) list += clip + "\n";
  // The list also holds a comment line and ends with an empty one; the six lines expected below
  // show that neither is taken for a clip.
  WriteBytes(dir.File("clips.txt"), "# the library\n" + list + "\n");
  const TRun whole = RunTool(dir, "scan --list clips.txt");
  ASSERT_EQ(whole.Status, 0) << whole.Err;
  const auto expected = Sorted(Lines(whole.Out));
  ASSERT_EQ(expected.size(), 6u);
  // 1 is the whole scan as a single shard, 4 and 5 don't divide the six pairs evenly, and 7 is
  // more than there are pairs, so at least one shard is empty.
  for (const int count : {1, 4, 5, 7}) {
    SCOPED_TRACE(count);
    std::vector<std::string> together;
    for (int index = 0; index < count; ++index) {
      const TRun shard = RunTool(dir, "scan --list clips.txt --shard " + std::to_string(index) +
                                          "/" + std::to_string(count));
      ASSERT_EQ(shard.Status, 0) << shard.Err;
      const auto lines = Lines(shard.Out);
      // Integer division bounds each share: 6 / 4 + 1 = 2 lines for four shards, 6 / 7 + 1 = 1 for
      // seven. This keeps one shard from taking most of the work while the others stay nearly
      // empty.
      EXPECT_LE(lines.size(), static_cast<size_t>(6 / count + 1));
      together.insert(together.end(), lines.begin(), lines.end());
    }
    // Equality with the sorted whole means the shards neither overlap nor leave a gap.
    EXPECT_EQ(Sorted(together), expected);
  }
  // A share with no pair still leaves a whole output: the CSV header alone.
  ASSERT_EQ(RunTool(dir, "scan --list clips.txt --shard 0/7 --csv -o empty.csv").Status, 0);
  EXPECT_EQ(Lines(ReadBytes(dir.File("empty.csv"))).size(), 1u);
  EXPECT_EQ(ReadBytes(dir.File("empty.csv")).rfind("first,second,", 0), 0u);
}

TEST(ScanCommandTest, RefusedInputWritesNothing) {
  TTempDir dir;
  // Stands for the output of an earlier scan. Several cases name it with -o, and its bytes are
  // compared again after the loop.
  WriteBytes(dir.File("old.jsonl"), "{\"first\":\"a.bvh\",\"second\":\"b.bvh\",\"x\":1}\n");
  const std::string two = " " + Quoted(DataFile("16_35.bvh")) + " " + Quoted(DataFile("16_46.bvh"));
  struct TCase {
    std::string Arguments;
    std::string Message;
  };
  // The cases probe the edges of the accepted ranges: shard 3/3 fails because indexes end at N -
  // 1, threshold 101 lies just above 100, and frame -1 lies just before the first frame.
  const std::vector<TCase> cases = {
      {"scan", "No clips to scan: give CLIP files or --list FILE"},
      {"scan --list missing.txt", "Cannot open file \"" + dir.File("missing.txt") + "\""},
      {"scan" + two + " --shard 3/3", "--shard must be I/N with 0 <= I < N, not '3/3'"},
      {"scan" + two + " --shard one", "--shard must be I/N with 0 <= I < N, not 'one'"},
      {"scan" + two + " --below much", "--below must be a grid value or a percentage"},
      {"scan" + two + " --threshold 101", "--threshold must lie between 0 and 100, not 101"},
      {"scan" + two + " --resume", "--resume needs the output file (-o FILE)"},
      {"scan" + two + " -o old.jsonl", "exists: --resume goes on with it"},
      {"scan" + two + " -o old.jsonl --resume --csv", "old.jsonl:1: not a scan line of the CSV"},
      {"scan" + two + " --memory 1", "The memory bound of 1 MiB cannot hold one comparison"},
      {"scan missing.bvh -o new.jsonl", "No clip could be read for the scan"},
      {"scan" + two + " -o no/such/dir/scan.jsonl",
       "Cannot create file \"" + dir.File("no/such/dir/scan.jsonl") + "\""},
      {"transition" + two + " --at 500 3", "The first clip has no frame 500 (it has 163)"},
      {"transition" + two + " --at 5 -1", "The second clip has no frame -1 (it has 137)"},
      {"transition" + two + " --at 5 5 --length 200",
       "The transition's length must lie between 2 and 132 frames for these clips, not 200"},
      {"transition" + two + " --at 5", "--at takes two frames (I J) or the word best"},
      {"transition" + two + " --at best --below 0", "have no transition candidate below 0"},
      {"transition" + two + " --at 5 5 -o no/such/dir/t.bvh", "Cannot create file"},
      {"transition " + Quoted(DataFile("16_35.bvh")) + " missing.bvh --at 5 5",
       "missing.bvh: Cannot open file"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Arguments);
    const TRun run = RunTool(dir, c.Arguments);
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
    // Standard output must stay empty, so a caller that pipes it never receives part of a result
    // beside a failure.
    EXPECT_EQ(run.Out, "");
  }
  EXPECT_EQ(ReadBytes(dir.File("old.jsonl")),
            "{\"first\":\"a.bvh\",\"second\":\"b.bvh\",\"x\":1}\n");
  // TR_Result.bvh is what transition writes when no -o is given, as in most of the refused
  // transition cases.
  EXPECT_FALSE(std::filesystem::exists(dir.File("TR_Result.bvh")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("new.jsonl")));
}

// Floor-plane distance of two points.
double FloorDistance(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  // Height y is left out, so the distance doesn't change when a clip is shifted along the floor or
  // turned about the vertical axis.
  return std::hypot(a.x() - b.x(), a.z() - b.z());
}

// The result is checked in pieces: the frames before the transition against A's, its length
// through the cell count, and the frames after it against B's, up to one shift and turn on the
// floor. The poses inside the transition are not compared.
TEST(TransitionCommandTest, FramesBeforeAreAsAndFramesAfterAreBsMovedAsOne) {
  TTempDir dir;
  const std::string a = DataFile("16_35.bvh"), b = DataFile("16_46.bvh");
  const TRun run = RunTool(
      dir, "transition " + Quoted(a) + " " + Quoted(b) + " --at 73 34 --length 30 --json -o t.bvh");
  ASSERT_EQ(run.Status, 0) << run.Err;
  // If the key were absent, stoi would throw on the placeholder text and the test would fail here.
  const int firstBegin = std::stoi(ValueOf(run.Out, "firstBegin"));
  const int secondBegin = std::stoi(ValueOf(run.Out, "secondBegin"));
  const int cells = std::stoi(ValueOf(run.Out, "cells"));
  // The 30 frames are centred on the requested ones, so they begin 15 earlier: at 58 in A and at
  // 19 in B.
  EXPECT_EQ(firstBegin, 73 - 15);
  EXPECT_EQ(secondBegin, 34 - 15);
  // These are the bounds of a stepwise path from corner to corner of a 30 by 30 grid: 30 cells if
  // every step is diagonal, 30 + 30 - 1 = 59 if none is.
  EXPECT_GE(cells, 30);
  EXPECT_LE(cells, 59);

  const TReferenceMotion motionA = ReadReference(ReadBytes(a));
  const TReferenceMotion motionB = ReadReference(ReadBytes(b));
  const TReferenceMotion result = ReadReference(ReadBytes(dir.File("t.bvh")));
  // What B has left behind its 30 frames: with 137 frames and a begin of 19, 137 - 49 = 88.
  const int afterB = static_cast<int>(motionB.Frames.size()) - (secondBegin + 30);
  // Has to hold before the loops below, which index frames of the result by these same sums.
  ASSERT_EQ(static_cast<int>(result.Frames.size()), firstBegin + cells + afterB);
  EXPECT_EQ(ValueOf(run.Out, "frames"), std::to_string(result.Frames.size()));

  for (int f = 0; f < firstBegin; ++f) {
    const auto expected = ForwardKinematics(motionA, f);
    const auto actual = ForwardKinematics(result, f);
    for (size_t j = 0; j < expected.size(); ++j) {
      ASSERT_LT((actual[j] - expected[j]).norm(), 1e-3) << "frame " << f << " joint " << j;
    }
  }
  // B's frames keep every height, and their floor positions move as one rigid piece: the
  // floor distance of any joint of any later frame to two fixed joints of the first of them
  // is B's own.
  const int resultStart = firstBegin + cells, bStart = secondBegin + 30;
  const auto resultFirst = ForwardKinematics(result, resultStart);
  const auto bFirst = ForwardKinematics(motionB, bStart);
  for (int m = 0; m < afterB; ++m) {
    const auto expected = ForwardKinematics(motionB, bStart + m);
    const auto actual = ForwardKinematics(result, resultStart + m);
    for (size_t j = 0; j < expected.size(); ++j) {
      ASSERT_NEAR(actual[j].y(), expected[j].y(), 1e-3) << "frame " << m << " joint " << j;
      // The first and the last joint serve as anchors. With a single anchor, a frame wrongly
      // turned about that point would keep its distances and go unnoticed.
      for (const size_t fixed : {size_t{0}, expected.size() - 1}) {
        ASSERT_NEAR(FloorDistance(actual[j], resultFirst[fixed]),
                    FloorDistance(expected[j], bFirst[fixed]), 1e-3)
            << "frame " << m << " joint " << j;
      }
    }
  }
}

TEST(TransitionCommandTest, BestTakesTheScansFirstCandidate) {
  TTempDir dir;
  const std::string a = Quoted(DataFile("16_46.bvh")), b = Quoted(DataFile("16_35.bvh"));
  // The window must match the one given to transition below, or the two commands could rank
  // different candidates.
  const TRun scan = RunTool(dir, "scan " + a + " " + b + " --window 20");
  ASSERT_EQ(scan.Status, 0) << scan.Err;
  // The scan's pairs come in the order its threads finish them: take the line of (a, b).
  std::string line;
  for (const std::string& candidate : Lines(scan.Out)) {
    if (candidate.find("\"first\":\"" + DataFile("16_46.bvh")) != std::string::npos) line = candidate;
  }
  // Without this check an unmatched path would only show up later, as a confusing failure on an
  // empty line.
  ASSERT_FALSE(line.empty()) << scan.Out;
  const size_t candidates = line.find("\"candidates\":[[");
  // The double bracket requires at least one candidate; an empty list would not contain it.
  ASSERT_NE(candidates, std::string::npos) << line;
  // 15 is the length of the marker "candidates":[[ so the text runs from the first number to the
  // first closing bracket.
  const std::string firstCandidate =
      line.substr(candidates + 15, line.find(']', candidates) - candidates - 15);
  const TRun best = RunTool(dir, "transition " + a + " " + b + " --at best --window 20 --json");
  ASSERT_EQ(best.Status, 0) << best.Err;
  const std::string at = best.Out.substr(best.Out.find("\"at\":[") + 6);
  // The candidate's last element is cut off at its final comma, leaving the frame pair: 34,73,8
  // becomes 34,73. It is compared as text with the inside of the "at" array.
  EXPECT_EQ(firstCandidate.substr(0, firstCandidate.rfind(',')), at.substr(0, at.find(']')));
  EXPECT_TRUE(std::filesystem::exists(dir.File("TR_Result.bvh")));
}

}  // namespace
}  // namespace motionblend::test
