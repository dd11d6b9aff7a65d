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

}  // namespace motionblend
