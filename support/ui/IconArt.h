#pragma once

#include <QIcon>
#include <QPixmap>

// The program's icons, drawn in code so that no image files of others are
// needed: the application icon (an envelope with a forward arrow), the frames
// of the tray animation shown while a delivery runs and the still "busy" icon
// shown instead where every change of the tray icon travels to the panel as a
// message. The tray's icons hold panel sizes only (16 to 64 pixels): a panel
// that reads the icon over the session bus gets every size each time.
namespace fervane::support {

QPixmap ApplicationPixmap(int size);
QIcon ApplicationIcon();
// The application icon in the tray's sizes.
QIcon TrayIdleIcon();
// The tray's icon while a delivery runs without animation: the arrow moved on
// and a mark in the corner.
QIcon TrayBusyIcon();

// Frames 1 to 4 move the arrow across the envelope; frame 5 has no image of
// its own and shows the application icon, so the cycle rests on it briefly.
inline constexpr int kAnimationFrames = 5;
QIcon AnimationFrame(int frame);

}  // namespace fervane::support
