// One recorded poll of a node, as it was recorded: the node's data at that moment
// (a copy, so a later read of the slot cannot change it), its bus address and
// whether the read was a full one. Observers of the station (the MQTT publisher)
// get one for every poll written to the logs or the history database.
#pragma once

#include "base/node_table.h"

#include <QDateTime>
#include <QMetaType>

namespace qlx {

struct PollRecord {
    QDateTime time;
    int address = 0;
    bool full = false;
    Tarr_node node;
};

} // namespace qlx

Q_DECLARE_METATYPE(qlx::PollRecord)
