#pragma once

namespace motionblend {

// The names of the files the commands write. The command line puts them in its output
// folder; the window puts the results and the picture in the folder "stream" beside the
// program and the log in the folder it was started in.

// The registration-curve blend's result ("Compute", motionblend rc).
inline constexpr const char* RegistrationResultName = "RC_Result.bvh";
// The linear blend's result ("Compute LI", motionblend li).
inline constexpr const char* LinearResultName = "LI_Result.bvh";
// The distance grid's picture, with the path's start and the path marked.
inline constexpr const char* GridPictureName = "grid.bmp";
// The same picture as PNG (motionblend rc --png).
inline constexpr const char* GridPngName = "grid.png";
// The grid-value log.
inline constexpr const char* GridLogName = "subor.txt";

}  // namespace motionblend
