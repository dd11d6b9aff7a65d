#pragma once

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

// A 24-bit BMP file in memory, byte for byte as TRgbImage::WriteBmp writes the same
// picture: the 54-byte header, then the rows from the bottom up, blue, green, red per pixel,
// each row padded to 4 bytes. The grid's picture is encoded into it straight from the grid,
// without a TRgbImage.
class TBmpPicture {
 public:
  int Width = 0;
  int Height = 0;

  // Sizes the file and writes its header; the pixels are left unset until written.
  void Resize(int width, int height);
  // The pixels of picture row y (0 = the top): 3 bytes per pixel, blue, green, red.
  uint8_t* Row(int y) { return bytes_.get() + HeaderSize + size_t(Height - 1 - y) * Stride(); }
  // Sets pixel (x, y); pixels outside the picture are ignored. Padding bytes are set too.
  void SetPixel(int x, int y, uint8_t red, uint8_t green, uint8_t blue);
  // Zeroes the padding after row y's pixels.
  void ClearPadding(int y);
  // Appends the whole file to `file`, not committing it.
  void Write(TOutputFile& file) const;

  static constexpr size_t HeaderSize = 54;
  size_t Stride() const { return (size_t(Width) * 3 + 3) / 4 * 4; }

 private:
  TUninitializedBlock<uint8_t> bytes_;
};

}  // namespace motionblend
