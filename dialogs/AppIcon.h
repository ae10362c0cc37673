#pragma once

#include <QIcon>

namespace fervane::dialogs {

// The application's icon: the one the application object carries, else an
// envelope with a forward arrow drawn here.
QIcon ApplicationIcon();
// The drawn icon alone, `size` pixels square.
QPixmap DrawnIcon(int size);

}  // namespace fervane::dialogs
