#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "motion/Cancellation.h"
#include "motion/LargeBuffer.h"

namespace motionblend {

class TOutputFile;

// A plain 8-bit RGB picture: the window's picture control in the core. The distance grid
// is painted into it one pixel per grid entry (x = row, y = column) and it is saved as a
// BMP file ("grid.bmp") or a PNG file.
class TRgbImage {
 public:
  int Width = 0;
  int Height = 0;
  // Width x Height pixels, row by row from the top, three bytes (red, green, blue) each.
  TLargeVector<uint8_t> Pixels;

  // Resizes the picture and fills it with the background colour (white).
  void Resize(int width, int height);
  // Sets pixel (x, y); pixels outside the picture are ignored.
  void SetPixel(int x, int y, uint8_t red, uint8_t green, uint8_t blue);
  // Returns the three bytes of pixel (x, y) packed as 0xRRGGBB.
  uint32_t GetPixel(int x, int y) const;

  // Loads a BMP (or any picture stb can read) into this picture; throws TMessageError
  // "Cannot open file "<full path>". <reason>" when it cannot be read.
  void LoadFromFile(const std::string& fileName);
  // Saves as a 24-bit BMP or as a PNG through TOutputFile (motion/OutputFile.h): written to
  // a temporary that then replaces the target. Throws TMessageError "Cannot create file
  // "<full path>". <reason>" or "Cannot write file <full path>: <reason>". A requested
  // cancel (may be null) stops the BMP with TCancelledError and leaves the target as it was.
  void SaveBmp(const std::string& fileName, const TCancellation* cancel = nullptr) const;
  void SavePng(const std::string& fileName) const;
  // Writes the picture as a 24-bit BMP into `file` without committing it, so that a command
  // can move it into place together with its other outputs. Polls cancel (may be null)
  // while it writes; throws as SaveBmp does.
  void WriteBmp(TOutputFile& file, const TCancellation* cancel) const;
};

// Where the bytes of a 24-bit BMP file lie, byte for byte as TRgbImage::WriteBmp writes a
// picture of this size: the 54-byte header, then the rows from the bottom up, blue, green,
// red per pixel, each row padded with zeros to 4 bytes. The grid's picture is written
// straight from the grid in this layout, without a TRgbImage.
struct TBmpLayout {
  int Width = 0;   // pixels per row
  int Height = 0;  // rows

  static constexpr size_t HeaderSize = 54;
  // Bytes per row, padding included.
  size_t Stride() const { return (size_t(Width) * 3 + 3) / 4 * 4; }
  uint64_t FileSize() const { return HeaderSize + uint64_t(Stride()) * uint64_t(Height); }
  // Where pixel (x, y) begins in the file (y = 0 the top row); x, y inside the picture.
  uint64_t PixelOffset(int x, int y) const {
    return HeaderSize + uint64_t(Height - 1 - y) * Stride() + uint64_t(x) * 3;
  }
  // The file's header: file header and 40-byte bitmap header, one plane, 24 bits.
  std::array<uint8_t, HeaderSize> Header() const;
};

// Pixels to set in a BMP file of a given layout, collected before or after the file is
// written (the start and the path on the grid's picture). Pixels outside the picture are
// ignored; a pixel set twice keeps its last colour.
class TBmpPatch {
 public:
  explicit TBmpPatch(TBmpLayout layout) : layout_(layout) {}

  // Sets pixel (x, y) (y = 0 the top row) to the colour; outside the picture, nothing.
  void SetPixel(int x, int y, uint8_t red, uint8_t green, uint8_t blue);

  // A stretch of bytes of the file: pixels that lie next to each other in it.
  struct TRun {
    uint64_t Offset = 0;
    std::string Bytes;  // blue, green, red per pixel
  };
  // The pixels set, as runs in file order: pixels next to each other in the file (in one row,
  // or across rows without padding) make one run.
  std::vector<TRun> Runs() const;
  // Writes the runs into `file`, which holds the whole picture already (TOutputFile::WriteAt,
  // one write per run), not committing it. Throws as WriteAt does.
  void WriteInto(TOutputFile& file) const;
  // Sets the pixels that fall inside bytes[0 ... size), the bytes of the file from `offset`
  // on (a piece of the file about to be written).
  void ApplyTo(uint64_t offset, uint8_t* bytes, size_t size) const;
  // Sets the same pixels in a painted picture of the layout's size.
  void ApplyTo(TRgbImage& image) const;

 private:
  // Pixels, their offsets in the file and colours (blue, green, red), in the order they were
  // set.
  struct TPixel {
    int X, Y;
    uint64_t Offset;
    std::array<uint8_t, 3> Colour;
  };
  TBmpLayout layout_;
  std::vector<TPixel> pixels_;
};

}  // namespace motionblend
