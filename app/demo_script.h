// The scripted runs of the desktop program, for the demo, the pictures of the
// documentation and the tests that run the program: with --autostart or --scan
// the station opens windows and presses their buttons as an operator would (by
// the controls' object names), and with --screenshot it saves a picture of the
// screen once what was asked is shown. The options are described in the
// program's usage text (app/main.cpp).
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace qlx {

class StationApp;

// The value given after the option `flag` in `args`; empty when there is none.
QString argument_after(const QStringList &args, const QString &flag);

// The node and channel of --chart ADDR:CHANNEL; empty unless both are in range
// (1..255, 1..12).
std::optional<std::pair<int, int>> chart_target(const QString &text);

// Sets up on `station`, before it starts, the scripted run the program's
// arguments `args` ask for (with --autostart the one-button start itself is the
// program's own); nothing when they ask for none.
void script_demo(StationApp &station, const QStringList &args);

} // namespace qlx
