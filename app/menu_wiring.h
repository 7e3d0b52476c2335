// The main window's menu items and buttons connected to what they do: the port,
// speed and polling commands of the station, the recording items (which show the
// engine's recording choice and set it), the commands that open child windows,
// and the hourly change of the daily logs. The connections live as long as the
// main window.
#pragma once

class QAction;

namespace qlx {

class StationApp;

// Connects the main window of `app` (already created) to its commands.
void wire_main_menu(StationApp &app);

// Sets a check mark without running the item's command; views that follow the item
// (the status panels) are told all the same.
void set_checked_quietly(QAction *action, bool checked);

} // namespace qlx
