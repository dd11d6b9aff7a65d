/*
 * Keeps an RGB picture in memory, reads it through stb and writes it out as BMP or PNG, and
 * changes single pixels of a BMP at their byte offsets. When saving, stb's encoder hands its
 * pieces to a callback that passes them to a TOutputFile, and only the save methods commit that
 * file. The BMP patch works out each pixel's offset from the layout as it is set, so the same list
 * can later go into a finished file, a piece of its bytes or a picture.
 */
#include "comparison/GridImage.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <system_error>

#include "motion/Errors.h"
#include "motion/OutputFile.h"

namespace motionblend {

namespace {

// Falls back to the name as given when it cannot be made absolute, so that a filesystem error does
// not replace the message being built.
std::string FullPath(const std::string& fileName) {
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(fileName, error);
  return error ? fileName : full.string();
}

// Hands stb's output to the output file. stb is C code: the file's error is kept and
// thrown once the encoder has returned, never through the encoder's frames.
// A cancellation request is noticed at every piece the encoder hands over.
struct TFileSink {
  TOutputFile* File = nullptr;
  const TCancellation* Cancel = nullptr;
  std::exception_ptr Error;
};

void WriteToSink(void* context, void* data, int size) {
  auto* sink = static_cast<TFileSink*>(context);
  // The callback cannot tell the encoder to stop, so after the first error the remaining pieces
  // are dropped and that error is the one kept.
  if (sink->Error || size <= 0) return;
  try {
    if (sink->Cancel != nullptr) sink->Cancel->ThrowIfRequested();
    sink->File->Write(data, static_cast<size_t>(size));
  } catch (...) {
    sink->Error = std::current_exception();
  }
}

// Writes the picture through `encode` into the output file, not yet committed.
template <typename TEncode>
void WriteEncoded(TOutputFile& file, const TCancellation* cancel, TEncode encode) {
  TFileSink sink{&file, cancel, nullptr};
  const bool encoded = encode(&sink) != 0;
  // Checked before the encoder's result, so that a failed write or a cancel is reported as itself
  // and not as a lack of memory.
  if (sink.Error) std::rethrow_exception(sink.Error);
  // The encoder fails only when its buffers cannot be allocated.
  if (!encoded) throw std::bad_alloc();
}

}  // namespace

void TRgbImage::Resize(int width, int height) {
  Width = width > 0 ? width : 0;
  Height = height > 0 ? height : 0;
  // Widened before multiplying: 30000 x 30000 x 3 is 2,700,000,000 bytes, more than a 32-bit int
  // holds.
  Pixels.assign(static_cast<size_t>(Width) * static_cast<size_t>(Height) * 3, 255);
}

void TRgbImage::SetPixel(int x, int y, uint8_t red, uint8_t green, uint8_t blue) {
  if (x < 0 || y < 0 || x >= Width || y >= Height) return;
  uint8_t* pixel = Pixels.data() + (static_cast<size_t>(y) * Width + x) * 3;
  pixel[0] = red;
  pixel[1] = green;
  pixel[2] = blue;
}

uint32_t TRgbImage::GetPixel(int x, int y) const {
  // Outside the picture the result is 0, the same value as a black pixel.
  if (x < 0 || y < 0 || x >= Width || y >= Height) return 0;
  const uint8_t* pixel = Pixels.data() + (static_cast<size_t>(y) * Width + x) * 3;
  return (uint32_t{pixel[0]} << 16) | (uint32_t{pixel[1]} << 8) | uint32_t{pixel[2]};
}

void TRgbImage::LoadFromFile(const std::string& fileName) {
  errno = 0;
  std::FILE* file = std::fopen(fileName.c_str(), "rb");
  if (file == nullptr) {
    throw TMessageError("Cannot open file \"" + FullPath(fileName) + "\". " + std::strerror(errno));
  }
  int width = 0, height = 0, channels = 0;
  // The last argument makes stb deliver three bytes per pixel whatever the file holds; `channels`
  // only receives the file's own count.
  stbi_uc* data = stbi_load_from_file(file, &width, &height, &channels, 3);
  std::fclose(file);
  if (data == nullptr) {
    const char* reason = stbi_failure_reason();
    throw TMessageError("Cannot open file \"" + FullPath(fileName) + "\". " +
                        (reason != nullptr ? reason : "Unknown picture format"));
  }
  // Reached only after a successful decode, so a file that cannot be read leaves the old picture
  // in place.
  Width = width;
  Height = height;
  Pixels.assign(data, data + static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  stbi_image_free(data);
}

void TRgbImage::WriteBmp(TOutputFile& file, const TCancellation* cancel) const {
  WriteEncoded(file, cancel, [this](TFileSink* sink) {
    return stbi_write_bmp_to_func(WriteToSink, sink, Width, Height, 3, Pixels.data());
  });
}

void TRgbImage::SaveBmp(const std::string& fileName, const TCancellation* cancel) const {
  TOutputFile file(fileName);
  WriteBmp(file, cancel);
  // Asked once more after the last piece, because the commit replaces the target.
  if (cancel != nullptr) cancel->ThrowIfRequested();
  file.Commit();
}

void TRgbImage::SavePng(const std::string& fileName) const {
  TOutputFile file(fileName);
  WriteEncoded(file, nullptr, [this](TFileSink* sink) {
    return stbi_write_png_to_func(WriteToSink, sink, Width, Height, 3, Pixels.data(), Width * 3);
  });
  file.Commit();
}

std::array<uint8_t, TBmpLayout::HeaderSize> TBmpLayout::Header() const {
  std::array<uint8_t, HeaderSize> header{};
  uint8_t* out = header.data();
  // Appends the low `size` bytes of value, lowest first, and moves `out` on: put(54, 4) gives 54,
  // 0, 0, 0. The calls below must therefore stay in field order.
  const auto put = [&out](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) *out++ = static_cast<uint8_t>(value >> (8 * i));
  };
  // File header, then the 40-byte bitmap header: one plane, 24 bits, no compression.
  put('B', 1);
  put('M', 1);
  put(static_cast<uint32_t>(FileSize()), 4);
  put(0, 2);
  put(0, 2);
  put(static_cast<uint32_t>(HeaderSize), 4);
  put(40, 4);
  put(static_cast<uint32_t>(Width), 4);
  // A positive height means rows stored from the bottom up, as PixelOffset counts them.
  put(static_cast<uint32_t>(Height), 4);
  put(1, 2);
  put(24, 2);
  for (int i = 0; i < 6; ++i) put(0, 4);
  return header;
}

void TBmpPatch::SetPixel(int x, int y, uint8_t red, uint8_t green, uint8_t blue) {
  if (x < 0 || y < 0 || x >= layout_.Width || y >= layout_.Height) return;
  pixels_.push_back({x, y, layout_.PixelOffset(x, y), {blue, green, red}});
}

std::vector<TBmpPatch::TRun> TBmpPatch::Runs() const {
  // File order; of a pixel set twice the later setting (stable sort: the later entry).
  std::vector<TPixel> sorted = pixels_;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TPixel& a, const TPixel& b) { return a.Offset < b.Offset; });
  std::vector<TRun> runs;
  for (size_t i = 0; i < sorted.size(); ++i) {
    // Equal offsets are neighbours after the sort, so skipping all but the last keeps the latest
    // colour.
    if (i + 1 < sorted.size() && sorted[i + 1].Offset == sorted[i].Offset) continue;
    const TPixel& pixel = sorted[i];
    const char* colour = reinterpret_cast<const char*>(pixel.Colour.data());
    // Offsets 54, 57 and 63 give two runs: the first ends at 54 + 6 = 60, so 63 starts another.
    if (runs.empty() || runs.back().Offset + runs.back().Bytes.size() != pixel.Offset) {
      runs.push_back({pixel.Offset, std::string()});
    }
    runs.back().Bytes.append(colour, 3);
  }
  return runs;
}

void TBmpPatch::ApplyTo(TRgbImage& image) const {
  for (const TPixel& pixel : pixels_) {
    image.SetPixel(pixel.X, pixel.Y, pixel.Colour[2], pixel.Colour[1], pixel.Colour[0]);
  }
}

void TBmpPatch::WriteInto(TOutputFile& file) const {
  for (const TRun& run : Runs()) file.WriteAt(run.Offset, run.Bytes);
}

void TBmpPatch::ApplyTo(uint64_t offset, uint8_t* bytes, size_t size) const {
  // In the order set, so that a later setting wins.
  for (const TPixel& pixel : pixels_) {
    // Only pixels with all three bytes inside the piece are set. With offset 54 and size 8, the
    // pixel at 60 is skipped since 63 > 62, so pieces must be cut between pixels.
    if (pixel.Offset < offset || pixel.Offset + 3 > offset + size) continue;
    std::copy(pixel.Colour.begin(), pixel.Colour.end(), bytes + (pixel.Offset - offset));
  }
}

}  // namespace motionblend
