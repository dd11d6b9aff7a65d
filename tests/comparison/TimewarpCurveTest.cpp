#include <gtest/gtest.h>

#include "TestSupport.h"
#include "comparison/MotionBlending.h"
#include "motion/Errors.h"

namespace motionblend::test {
namespace {

// An 8 x 8 grid of 5|r - c| + 1 with row 5 at 0 from column 3 on: the path runs down the
// diagonal and ends with an "r" into the zero row (the search's last row and column are
// 5). Cell (5, 2) keeps a value, or this start rule would pick it.
void FillDiagonalGrid(TBlending& engine) {
  engine.Grid.Assign(8, 8, 0);
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) engine.Grid[r][c] = r == 5 && c > 2 ? 0 : 5 * std::abs(r - c) + 1;
  }
  engine.Threshold = 100;
}

TEST(TimewarpCurveTest, SearchesAgainFromItsOwnStartAndReportsTimeAndCost) {
  TTempDir dir;
  TBlending engine;
  FillDiagonalGrid(engine);
  TRgbImage image;
  image.Resize(8, 8);
  image.SaveBmp(dir.File("grid.bmp"));
  TRecordingUi ui;

  EXPECT_GT(engine.TimewarpCurve(image, dir.File("grid.bmp"), ui), 0u);
  EXPECT_EQ(engine.StartRow, 2);
  EXPECT_EQ(engine.StartCol, 2);
  EXPECT_EQ(engine.EndCell->Path, "zssr");
  ASSERT_EQ(ui.Messages.size(), 1u);
  EXPECT_EQ(ui.Messages[0], "Timewarping trval : 0:00:00 a cena cesty je 3");
  TRgbImage saved;
  saved.LoadFromFile(dir.File("grid.bmp"));
  EXPECT_EQ(saved.GetPixel(2, 2), 0x0000FFu);
  EXPECT_EQ(saved.GetPixel(5, 4), 0xFF0000u);
}

TEST(TimewarpCurveTest, ReportsTheUnreachedCostWithoutPathAndRefusesWithoutGrid) {
  TTempDir dir;
  TBlending engine;
  TRgbImage image;
  TRecordingUi ui;
  EXPECT_THROW(engine.TimewarpCurve(image, dir.File("grid.bmp"), ui), TMessageError);

  FillDiagonalGrid(engine);
  engine.Threshold = 0;  // every cell blocked
  image.Resize(8, 8);
  image.SaveBmp(dir.File("grid.bmp"));
  engine.TimewarpCurve(image, dir.File("grid.bmp"), ui);
  ASSERT_EQ(ui.Messages.size(), 1u);
  EXPECT_EQ(ui.Messages[0], "Timewarping trval : 0:00:00 a cena cesty je 1000000");
  EXPECT_TRUE(engine.EndCell->Path.empty());
}

// The command's request is the engine's while its search runs (the clock is read just before
// and after it) and the engine's own comes back afterwards; without one it is not
// cancellable.
TEST(TimewarpCurveTest, PollsTheCommandsRequestForTheRunOnly) {
  class TEngineWatchingUi : public TRecordingUi {
   public:
    explicit TEngineWatchingUi(const TBlending& engine) : engine_(engine) {}
    std::vector<const TCancellation*> Seen;
    double Now() override {
      Seen.push_back(engine_.Cancel);
      return 0;
    }

   private:
    const TBlending& engine_;
  };
  TTempDir dir;
  TBlending engine;
  FillDiagonalGrid(engine);
  TRgbImage image;
  image.Resize(8, 8);
  image.SaveBmp(dir.File("grid.bmp"));
  TCancellation command, held;
  engine.Cancel = &held;
  TEngineWatchingUi ui(engine);
  engine.TimewarpCurve(image, dir.File("grid.bmp"), ui, &command);
  EXPECT_EQ(ui.Seen, (std::vector<const TCancellation*>{&command, &command}));
  EXPECT_EQ(engine.Cancel, &held);
  ui.Seen.clear();
  engine.TimewarpCurve(image, dir.File("grid.bmp"), ui);
  EXPECT_EQ(ui.Seen, (std::vector<const TCancellation*>{nullptr, nullptr}));
  EXPECT_EQ(engine.Cancel, &held);
}

}  // namespace
}  // namespace motionblend::test
