#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "comparison/GridImage.h"
#include "motion/Errors.h"
#include "motion/OutputFile.h"

namespace motionblend {
namespace {

using test::ReadBytes;
using test::TTempDir;
using test::WriteBytes;

// The names in a folder, sorted: a temporary left behind shows here whatever its name.
std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Pictures are written through a temporary: unnamed where the file system allows, else a
// hidden name. Each test runs with both; this puts the usual one back at the end.
class TTemporariesGuard {
 public:
  ~TTemporariesGuard() { UseUnnamedTemporaries(true); }
};

// Three pixels are set and the rest keep the white that Resize leaves. The unequal channel values
// reveal swapped channels, and the opposite corners reveal swapped rows.
TRgbImage SamplePicture() {
  TRgbImage image;
  image.Resize(5, 3);
  image.SetPixel(0, 0, 0, 0, 0);
  image.SetPixel(4, 2, 10, 20, 30);
  image.SetPixel(2, 1, 200, 100, 50);
  return image;
}

TEST(GridImageTest, PixelsStartWhiteAndOutsideIsIgnored) {
  TRgbImage image = SamplePicture();
  EXPECT_EQ(image.Pixels.size(), 5u * 3u * 3u);
  EXPECT_EQ(image.GetPixel(1, 1), 0xFFFFFFu);
  EXPECT_EQ(image.GetPixel(0, 0), 0u);
  // The first channel sits in the highest byte: 10, 20, 30 packs to 0A, 14, 1E.
  EXPECT_EQ(image.GetPixel(4, 2), 0x0A141Eu);
  EXPECT_EQ(image.GetPixel(2, 1), 0xC86432u);
  // Row by row from the top: pixel (2, 1) is the eighth pixel.
  EXPECT_EQ(image.Pixels[7 * 3], 200);
  const TLargeVector<uint8_t> before = image.Pixels;
  // Column 5 is one past the end. Without a range check its index would be that of pixel (0, 1),
  // which the comparison of the whole buffer would show.
  image.SetPixel(5, 0, 1, 2, 3);
  image.SetPixel(0, -1, 1, 2, 3);
  EXPECT_EQ(image.Pixels, before);
  EXPECT_EQ(image.GetPixel(-1, 0), 0u);
}

TEST(GridImageTest, SavedPicturesReadBackUnchanged) {
  const TTemporariesGuard guard;
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporaries" : "named temporaries");
    UseUnnamedTemporaries(unnamed);
    TTempDir dir;
    const TRgbImage image = SamplePicture();
    std::vector<std::string> written;
    for (const char* name : {"grid.bmp", "grid.png"}) {
      SCOPED_TRACE(name);
      const std::string file = dir.File(name);
      if (std::string(name).ends_with(".bmp")) {
        image.SaveBmp(file);
        const std::string bytes = ReadBytes(file);
        ASSERT_GT(bytes.size(), 54u);
        EXPECT_EQ(bytes.substr(0, 2), "BM");
        EXPECT_EQ(static_cast<uint8_t>(bytes[28]), 24);  // bits per pixel
      } else {
        image.SavePng(file);
      }
      TRgbImage loaded;
      loaded.LoadFromFile(file);
      EXPECT_EQ(loaded.Width, 5);
      EXPECT_EQ(loaded.Height, 3);
      EXPECT_EQ(loaded.Pixels, image.Pixels);
      written.push_back(name);
      EXPECT_EQ(Names(dir.Path()), written) << "only the pictures saved are in the folder";
    }
  }
}

TEST(GridImageTest, FailuresCarryTheFileAndTheReason) {
  const TTemporariesGuard guard;
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporaries" : "named temporaries");
    UseUnnamedTemporaries(unnamed);
    TTempDir dir;
    const std::string missing = dir.File("missing.bmp");
    const std::string notPicture = dir.File("text.bmp");
    WriteBytes(notPicture, "not a picture");
    const std::string folder = dir.File("folder.bmp");
    std::filesystem::create_directory(folder);
    const std::string noFolder = dir.File("no/such/grid.bmp");

    struct TCase {
      const char* Name;
      std::function<void()> Action;
      std::string ExpectedStart;
    };
    const TRgbImage image = SamplePicture();
    TRgbImage target;
    const TCase cases[] = {
        {"missing file", [&] { target.LoadFromFile(missing); },
         "Cannot open file \"" + missing + "\". No such file or directory"},
        {"not a picture", [&] { target.LoadFromFile(notPicture); },
         "Cannot open file \"" + notPicture + "\". "},
        {"missing folder", [&] { image.SaveBmp(noFolder); },
         "Cannot create file \"" + noFolder + "\". No such file or directory"},
        {"target is a folder", [&] { image.SaveBmp(folder); },
         "Cannot create file \"" + folder + "\". "},
    };
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Name);
      try {
        c.Action();
        ADD_FAILURE() << "no error";
      } catch (const TMessageError& error) {
        EXPECT_EQ(std::string(error.what()).rfind(c.ExpectedStart, 0), 0u) << error.what();
      }
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"folder.bmp", "text.bmp"}))
        << "a failed save leaves nothing behind";
    EXPECT_EQ(ReadBytes(notPicture), "not a picture");
    EXPECT_EQ(target.Width, 0);
  }
}

// Marks on a written BMP: pixels next to each other in the file (along a row, and across
// rows where a row has no padding) make one run and one write; a pixel set twice keeps its
// last colour; pixels outside are ignored; the same marks set in the rows before they are
// written give the same file.
TEST(GridImageTest, PatchRunsFollowTheFileAndReplaceWrittenPixels) {
  TTempDir dir;
  for (const int width : {4, 5}) {  // rows of 12 bytes (no padding) and of 15 + 1
    SCOPED_TRACE(width);
    const TBmpLayout layout{width, 3};
    TBmpPatch patch(layout);
    patch.SetPixel(1, 0, 1, 2, 3);
    patch.SetPixel(2, 0, 4, 5, 6);
    patch.SetPixel(width - 1, 2, 7, 8, 9);  // the end of the first row in the file
    patch.SetPixel(0, 1, 10, 11, 12);       // the start of the next one
    patch.SetPixel(1, 0, 13, 14, 15);       // again: the later colour wins
    patch.SetPixel(-1, 0, 0, 0, 0);
    patch.SetPixel(width, 0, 0, 0, 0);
    patch.SetPixel(0, 3, 0, 0, 0);
    const std::vector<TBmpPatch::TRun> runs = patch.Runs();
    const size_t stride = layout.Stride();
    std::vector<std::pair<uint64_t, std::string>> expected;
    if (width == 4) {
      expected.push_back({54 + size_t(width - 1) * 3, "\x09\x08\x07\x0c\x0b\x0a"});
    } else {
      expected.push_back({54 + size_t(width - 1) * 3, "\x09\x08\x07"});
      expected.push_back({54 + stride, "\x0c\x0b\x0a"});
    }
    expected.push_back({54 + 2 * stride + 3, "\x0f\x0e\x0d\x06\x05\x04"});
    ASSERT_EQ(runs.size(), expected.size());
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].Offset, expected[i].first) << i;
      EXPECT_TRUE(runs[i].Bytes == expected[i].second) << i;
    }

    // Into a written file, and into the rows before they are written.
    TRgbImage image;
    image.Resize(width, 3);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < width; ++x) image.SetPixel(x, y, uint8_t(x), uint8_t(y), 99);
    }
    image.SaveBmp(dir.File("plain.bmp"));
    std::string bytes = ReadBytes(dir.File("plain.bmp"));
    ASSERT_EQ(bytes.size(), layout.FileSize());
    EXPECT_TRUE(bytes.substr(0, 54) ==
                std::string(reinterpret_cast<const char*>(layout.Header().data()), 54));
    {
      TOutputFile file(dir.File("patched.bmp"));
      file.Write(bytes);
      patch.WriteInto(file);
      file.Commit();
    }
    patch.ApplyTo(0, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
    image.SetPixel(1, 0, 13, 14, 15);
    image.SetPixel(2, 0, 4, 5, 6);
    image.SetPixel(width - 1, 2, 7, 8, 9);
    image.SetPixel(0, 1, 10, 11, 12);
    image.SaveBmp(dir.File("marked.bmp"));
    EXPECT_TRUE(ReadBytes(dir.File("patched.bmp")) == ReadBytes(dir.File("marked.bmp")));
    EXPECT_TRUE(bytes == ReadBytes(dir.File("marked.bmp")));
    // A piece of the file that ends inside a pixel leaves that pixel alone.
    std::string piece = ReadBytes(dir.File("plain.bmp")).substr(54, stride + 2);
    const std::string before = piece;
    patch.ApplyTo(54, reinterpret_cast<uint8_t*>(piece.data()), piece.size());
    EXPECT_TRUE(piece.substr(stride) == before.substr(stride));
  }
}

}  // namespace
}  // namespace motionblend
