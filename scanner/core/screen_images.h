#pragma once
// The three fixed full-screen images of the scanner: the status screen, the screen for a
// missing configuration file and the screen for a wrong command line.

#include <array>
#include <cstdint>

namespace kelvane::scanner {

/// 80x25 cells of (character, attribute), as copied into video memory.
using ScreenImage = std::array<std::uint8_t, 4000>;

/// The status screen: stage column, title, board and information boxes, activity window.
const ScreenImage& StatusScreenImage();
/// The screen that tells the SysOp that KELVN690.DAT is missing.
const ScreenImage& NoConfigScreenImage();
/// The screen that shows the batch-file lines after a wrong command line.
const ScreenImage& BadCommandScreenImage();

}  // namespace kelvane::scanner
