#pragma once

namespace motionblend {

// The main window's fixed sizes, shared by its construction (Form1Layout.cpp) and its
// resizing (Unit1.cpp).

// The design's panel Panel1: 188 pixels wide at the right edge, designed 779 pixels high
// (it scrolls on a lower screen).
inline constexpr int PanelWidth = 188;
inline constexpr int DesignPanelHeight = 779;
// The side panel Panel3, between the drawing area and Panel1.
inline constexpr int SidePanelWidth = 232;
// The design position of the grid picture Image1 (where it starts before any picture).
inline constexpr int Image1Left = 64;
inline constexpr int Image1Top = 80;
// The timeline strip along the bottom of the drawing area.
inline constexpr int TimelineHeight = 28;
// Height of the line under the grid picture (the cell under the pointer).
inline constexpr int CellLineHeight = 16;
// The playback speeds of ComboBox1, in its order; 1 at start.
inline constexpr double PlaybackSpeeds[] = {0.25, 0.5, 1, 2};
inline constexpr int StartSpeedIndex = 2;

}  // namespace motionblend
