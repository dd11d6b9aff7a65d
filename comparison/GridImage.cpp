#include "comparison/GridImage.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "motion/Errors.h"

namespace motionblend {

namespace {

std::string FullPath(const std::string& fileName) {
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(fileName, error);
  return error ? fileName : full.string();
}

std::string CannotCreate(const std::string& fileName, const std::string& reason) {
  return "Cannot create file \"" + FullPath(fileName) + "\". " + reason;
}

// Collects stb's output in a FILE and remembers the first write error.
struct TFileSink {
  std::FILE* File = nullptr;
  int Error = 0;
};

void WriteToSink(void* context, void* data, int size) {
  auto* sink = static_cast<TFileSink*>(context);
  if (sink->Error != 0 || size <= 0) return;
  if (std::fwrite(data, 1, static_cast<size_t>(size), sink->File) != static_cast<size_t>(size)) {
    sink->Error = errno != 0 ? errno : EIO;
  }
}

// Writes the picture through `encode` into a temporary file beside the target, then moves
// it over the target, so that a failed write never destroys an existing picture.
template <typename TEncode>
void SaveThroughTemporary(const std::string& fileName, TEncode encode) {
  const std::string temporary = fileName + ".tmp";
  errno = 0;
  TFileSink sink;
  sink.File = std::fopen(temporary.c_str(), "wb");
  if (sink.File == nullptr) throw TMessageError(CannotCreate(fileName, std::strerror(errno)));
  const bool encoded = encode(&sink) != 0;
  if (std::fflush(sink.File) != 0 && sink.Error == 0) sink.Error = errno != 0 ? errno : EIO;
  if (std::fclose(sink.File) != 0 && sink.Error == 0) sink.Error = errno != 0 ? errno : EIO;
  if (sink.Error != 0 || !encoded) {
    std::remove(temporary.c_str());
    const std::string reason =
        sink.Error != 0 ? std::string(std::strerror(sink.Error)) : "Cannot encode the picture";
    throw TMessageError(CannotCreate(fileName, reason));
  }
  std::error_code error;
  std::filesystem::rename(temporary, fileName, error);
  if (error) {
    std::remove(temporary.c_str());
    throw TMessageError(CannotCreate(fileName, error.message()));
  }
}

}  // namespace

void TRgbImage::Resize(int width, int height) {
  Width = width > 0 ? width : 0;
  Height = height > 0 ? height : 0;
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
  stbi_uc* data = stbi_load_from_file(file, &width, &height, &channels, 3);
  std::fclose(file);
  if (data == nullptr) {
    const char* reason = stbi_failure_reason();
    throw TMessageError("Cannot open file \"" + FullPath(fileName) + "\". " +
                        (reason != nullptr ? reason : "Unknown picture format"));
  }
  Width = width;
  Height = height;
  Pixels.assign(data, data + static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  stbi_image_free(data);
}

void TRgbImage::SaveBmp(const std::string& fileName) const {
  SaveThroughTemporary(fileName, [this](TFileSink* sink) {
    return stbi_write_bmp_to_func(WriteToSink, sink, Width, Height, 3, Pixels.data());
  });
}

void TRgbImage::SavePng(const std::string& fileName) const {
  SaveThroughTemporary(fileName, [this](TFileSink* sink) {
    return stbi_write_png_to_func(WriteToSink, sink, Width, Height, 3, Pixels.data(), Width * 3);
  });
}

}  // namespace motionblend
