// The desktop program needs a display for its windows. Without one, Qt's platform
// plugin would print its own errors and abort (status 134); instead the program
// says in one line that it needs a display, names the display-less mode, and
// ends with status 1.
#pragma once

namespace qlx {

// The exit status of a start without a display.
inline constexpr int kNoDisplayStatus = 1;

// The one line printed on standard error.
extern const char kNoDisplayLine[];

// Before the application object is built: ends the program with the line when no
// display is named (DISPLAY, WAYLAND_DISPLAY, or a platform in QT_QPA_PLATFORM), and
// when one is named, makes a platform plugin that cannot start end it the same way.
// Qt's messages meanwhile are held back and given out by display_opened().
void require_display();

// Once the application object is built: Qt's own message handling again, with the
// messages held back during the start.
void display_opened();

} // namespace qlx
