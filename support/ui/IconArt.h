#pragma once

#include <QIcon>
#include <QPixmap>

// The program's icons, drawn in code so that no image files of others are
// needed: the application icon (an envelope with a forward arrow) and the
// frames of the tray animation shown while a delivery runs.
namespace fervane::support {

QPixmap ApplicationPixmap(int size);
QIcon ApplicationIcon();

// Frames 1 to 4 move the arrow across the envelope; frame 5 has no image of
// its own and shows the application icon, so the cycle rests on it briefly.
inline constexpr int kAnimationFrames = 5;
QIcon AnimationFrame(int frame);

}  // namespace fervane::support
