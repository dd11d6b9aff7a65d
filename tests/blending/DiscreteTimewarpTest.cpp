#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "blending/DiscreteTimewarp.h"
#include "motion/Skeleton.h"

namespace motionblend {
namespace {

using test::DataFile;
using test::Near;
using test::TRecordingUi;
using test::TTempDir;

// The first motion (163 frames) and the second (137 frames) share one skeleton.
class DiscreteTimewarpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    first_ = TSkeleton::CreateFromFile(DataFile("16_35.bvh"));
    second_ = TSkeleton::CreateFromFile(DataFile("16_46.bvh"));
    output_.TemplateFile = DataFile("16_35.bvh");
    output_.ResultFile = dir_.File("RC_Result.bvh");
  }

  void SetPath(const std::string& path, int startRow, int startCol) {
    blending_.EndCell = std::make_unique<TCell>(0);
    blending_.EndCell->Path = path;
    blending_.StartRow = static_cast<uint16_t>(startRow);
    blending_.StartCol = static_cast<uint16_t>(startCol);
  }

  void Run() { DiscreteTimewarp(blending_, *first_, *second_, settings_, ui_, output_, result_); }

  const TFrame& First(int index) const { return first_->Animation->Frames[index]; }
  const TFrame& Second(int index) const { return second_->Animation->Frames[index]; }
  const std::vector<TFrame>& Result() const { return result_->Animation->Frames; }

  TTempDir dir_;
  std::unique_ptr<TSkeleton> first_, second_, result_;
  TBlending blending_;
  TBlendSettings settings_;
  TRecordingUi ui_;
  TResultOutput output_;
};

TEST_F(DiscreteTimewarpTest, PairsFramesAlongTheLetters) {
  // One expected result frame: first-motion frame C + firstStep blended with the
  // second-motion frame R + a, or with CreateBlend(R + a, R + b, mix) when mix > 0.
  struct TPair {
    int firstStep, a, b;
    double mix;
  };
  struct TCase {
    std::string path, rewritten;
    std::vector<TPair> pairs;
  };
  const TCase cases[] = {
      {"zsrss", "zsnss", {{1, 1, 1, 0}, {2, 2, 3, 0.5}}},
      {"zsdds", "zsmms", {{1, 1, 1, 0}, {2, 1, 2, 0.33}, {3, 1, 2, 0.66}}},
      {"zsrrss", "zsnnss", {{1, 1, 1, 0}, {2, 2, 4, 0.5}}},
      {"zsrrrss", "zsnnnss", {{1, 1, 1, 0}, {2, 2, 5, 0.5}}},
      {"zsdss", "zsmss", {{1, 1, 1, 0}, {2, 1, 2, 0.5}, {3, 2, 2, 0}}},
  };
  const int row = 10, col = 20;
  const std::vector<TFrame> secondBefore = second_->Animation->Frames;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.path);
    SetPath(c.path, row, col);
    settings_.BlendWeight = 0.3;
    Run();
    EXPECT_EQ(blending_.EndCell->Path, c.rewritten);
    EXPECT_EQ(blending_.StartRow, row);
    EXPECT_TRUE(ui_.Messages.empty());
    ASSERT_EQ(Result().size(), c.pairs.size());
    for (size_t k = 0; k < c.pairs.size(); ++k) {
      const TPair& p = c.pairs[k];
      const TFrame other = p.mix > 0
                               ? TFrame::CreateBlend(Second(row + p.a), Second(row + p.b), p.mix)
                               : Second(row + p.a);
      EXPECT_EQ(Result()[k].Values,
                TFrame::CreateBlend(First(col + p.firstStep), other, 0.3).Values)
          << "frame " << k;
    }
    EXPECT_EQ(settings_.BlendWeight, 0.3);
  }
  // The loaded second motion keeps all of its own frames.
  ASSERT_EQ(second_->Animation->Frames.size(), secondBefore.size());
  for (size_t i = 0; i < secondBefore.size(); ++i) {
    ASSERT_EQ(second_->Animation->Frames[i].Values, secondBefore[i].Values);
  }
}

// A first-motion step next to a second-motion step: the in-between frame is made between the
// nearest entries that still hold a frame after the merging pass. Each expected result
// frame is first-motion frame C + step blended (weight 0.3) with sum of weight x frame
// R + offset of the second motion.
TEST_F(DiscreteTimewarpTest, InBetweensNextToMergedEntriesUseTheNearestHeldFrames) {
  struct TShare {
    int offset;
    double weight;
  };
  struct TPair {
    int firstStep;
    std::vector<TShare> second;
  };
  struct TCase {
    std::string path, rewritten;
    int row, col;
    std::vector<TPair> pairs;
  };
  // Entry R + 2 is emptied and R + 3 holds the mean of frames R + 2 and R + 3: the in-between
  // lies between R + 1 and that mean.
  const std::vector<TShare> besideMerge = {{1, 0.5}, {2, 0.25}, {3, 0.25}};
  const TCase cases[] = {
      {"zsrds", "zsnms", 10, 20, {{1, {{1, 1}}}, {2, besideMerge}}},
      {"zsdrs", "zsmns", 10, 20, {{1, {{1, 1}}}, {2, besideMerge}}},
      {"zsrdds",
       "zsnmms",
       10,
       20,
       {{1, {{1, 1}}},
        {2, {{1, 0.67}, {2, 0.165}, {3, 0.165}}},
        {3, {{1, 0.34}, {2, 0.33}, {3, 0.33}}}}},
      // Two merged steps empty R + 2 and R + 3; R + 4 holds the mean of R + 2 and R + 4.
      {"zsrrds", "zsnnms", 10, 20, {{1, {{1, 1}}}, {2, {{1, 0.5}, {2, 0.25}, {4, 0.25}}}}},
      {"zsdrrs", "zsmnns", 10, 20, {{1, {{1, 1}}}, {2, {{1, 0.5}, {2, 0.25}, {4, 0.25}}}}},
      // At the second motion's end (frames 0 ... 136) the merge leaves nothing above: the
      // in-between is the lower entry itself.
      {"zsdr", "zsmn", 134, 10, {{1, {{1, 1}}}, {2, {{1, 1}}}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.path);
    ui_.Messages.clear();
    SetPath(c.path, c.row, c.col);
    settings_.BlendWeight = 0.3;
    Run();
    EXPECT_EQ(blending_.EndCell->Path, c.rewritten);
    EXPECT_TRUE(ui_.Messages.empty()) << ui_.Messages.front();
    ASSERT_EQ(Result().size(), c.pairs.size());
    for (size_t k = 0; k < c.pairs.size(); ++k) {
      const std::vector<double>& first = First(c.col + c.pairs[k].firstStep).Values;
      ASSERT_EQ(Result()[k].Values.size(), first.size());
      for (size_t i = 0; i < first.size(); ++i) {
        double second = 0;
        for (const TShare& share : c.pairs[k].second) {
          second += share.weight * Second(c.row + share.offset).Values[i];
        }
        ASSERT_TRUE(Near(Result()[k].Values[i], 0.7 * first[i] + 0.3 * second, 1e-9))
            << "frame " << k << " value " << i;
      }
    }
  }
}

TEST_F(DiscreteTimewarpTest, TranslationRampsByRepeatedAddition) {
  struct TCase {
    bool reversed;
    std::vector<double> weights;
    double after;
  };
  const TCase cases[] = {
      {true, {0, 0.25, 0.5, 0.75, 1}, 1.25},
      {false, {1, 0.75, 0.5, 0.25, 0}, -0.25},
  };
  for (const TCase& c : cases) {
    SetPath("zssssss", 3, 4);  // n = 5: the last letter is never paired
    settings_ = {0.7, true, c.reversed, !c.reversed, false};
    Run();
    ASSERT_EQ(Result().size(), 5u);
    for (int k = 0; k < 5; ++k) {
      EXPECT_EQ(Result()[k].Values,
                TFrame::CreateBlend(First(5 + k), Second(4 + k), c.weights[k]).Values)
          << c.reversed << " frame " << k;
    }
    EXPECT_EQ(settings_.BlendWeight, c.after);
  }
}

TEST_F(DiscreteTimewarpTest, SinglePairRampHasAnInfiniteStep) {
  SetPath("zss", 3, 4);
  settings_ = {0.7, true, true, false, false};
  Run();
  ASSERT_EQ(Result().size(), 1u);
  EXPECT_EQ(Result()[0].Values, First(5).Values);  // the start weight 0
  EXPECT_EQ(settings_.BlendWeight, std::numeric_limits<double>::infinity());
}

TEST_F(DiscreteTimewarpTest, MissingFramesAreReportedAndSkipped) {
  struct TCase {
    std::string path;
    int row, col;
    std::vector<std::string> messages;
    size_t frames;
  };
  const TCase cases[] = {
      // The first motion ends (frames 0 ... 162): column 163 does not exist.
      {"zssss", 100, 160, {"103 163 chyba je v skeletone 0"}, 2},
      // The second motion ends (frames 0 ... 136): row 137 does not exist.
      {"zssss", 134, 10, {"137 13 chyba je v skeletone 1"}, 2},
      // Beyond the second motion's last frame there is nothing to make an in-between from.
      {"zrds", 136, 10, {"137 11 chyba je v skeletone 1"}, 0},
      // Merging reads beyond the second motion: the merged entry is missing.
      {"zsrss", 134, 10, {"137 12 chyba je v skeletone 1"}, 1},
      {"rss", 10, 20, {"Je tam este r"}, 1},
      {"dss", 10, 20, {"Je tam este d"}, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.path);
    ui_.Messages.clear();
    SetPath(c.path, c.row, c.col);
    Run();
    EXPECT_EQ(ui_.Messages, c.messages);
    EXPECT_EQ(Result().size(), c.frames);
  }
}

TEST_F(DiscreteTimewarpTest, SameMotionTwiceGivesItsOwnMiddleFrames) {
  second_ = TSkeleton::CreateFromFile(DataFile("16_35.bvh"));
  const int n = static_cast<int>(first_->Animation->Frames.size());
  std::string path(static_cast<size_t>(n - 4), 's');  // "z", n - 6 letters "s", "r"
  path.front() = 'z';
  path.back() = 'r';
  SetPath(path, 2, 2);
  settings_.BlendWeight = 0.3;
  Run();
  EXPECT_EQ(blending_.EndCell->Path.back(), 'n');
  ASSERT_EQ(Result().size(), static_cast<size_t>(n - 6));
  for (int k = 0; k < n - 6; ++k) {
    const std::vector<double>& expected = First(3 + k).Values;
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_TRUE(Near(Result()[k].Values[i], expected[i], 1e-9)) << "frame " << k;
    }
  }
  // The result is written with the template's hierarchy and the blended frame count.
  const auto written = TSkeleton::CreateFromFile(output_.ResultFile);
  EXPECT_EQ(written->FrameCount, n - 6);
  EXPECT_EQ(written->JointCount, first_->JointCount);
}

TEST_F(DiscreteTimewarpTest, HiddenVariantPairsWithHalfWeights) {
  struct TCase {
    std::string path, rewritten;
    std::vector<std::pair<int, int>> pairs;  // (first step, second step) from (C, R)
  };
  const TCase cases[] = {
      {"zsdss", "zsdss", {{1, 1}, {2, 1}, {3, 2}}},  // "d" repeats the second frame
      {"zsrss", "zsnss", {{1, 1}, {2, 3}}},
      {"zsmms", "zsmms", {{1, 1}}},  // letters of an earlier discrete run advance nothing
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.path);
    ui_.Messages.clear();
    SetPath(c.path, 10, 20);
    settings_.BlendWeight = 0.9;
    InterpolateMotionsRC(blending_, *first_, *second_, ui_, output_, result_);
    EXPECT_EQ(blending_.EndCell->Path, c.rewritten);
    EXPECT_EQ(ui_.Messages, std::vector<std::string>{"Hotovo2"});
    ASSERT_EQ(Result().size(), c.pairs.size());
    for (size_t k = 0; k < c.pairs.size(); ++k) {
      const auto [firstStep, secondStep] = c.pairs[k];
      const TFrame other = c.path == "zsrss" && k == 1
                               ? TFrame::CreateBlend(Second(12), Second(13), 0.5)
                               : Second(10 + secondStep);
      EXPECT_EQ(Result()[k].Values, TFrame::CreateBlend(First(20 + firstStep), other, 0.5).Values);
    }
  }
}

TEST_F(DiscreteTimewarpTest, NothingHappensWithoutAPath) {
  InterpolateMotionsRC(blending_, *first_, *second_, ui_, output_, result_);
  Run();
  EXPECT_EQ(result_, nullptr);
  EXPECT_TRUE(ui_.Messages.empty());
}

}  // namespace
}  // namespace motionblend
