// The setup blocks a full pass would read from the simulator's default nodes,
// put straight into the node table: a full pass of 255 nodes takes minutes on
// the wire, and a benchmark of short passes need not wait for it.
#pragma once

#include "base/node_table.h"
#include "tools/sim/line_simulator.h"

#include <cstddef>

namespace qlx::bench {

inline void fill_setups_from_sim(int nodes)
{
    for (int a = 1; a <= nodes; ++a) {
        const sim::NodeConfig config = sim::defaultNode(a);
        for (int c = 1; c <= kChannels; ++c) {
            const sim::ChannelSetup &s = config.channels[static_cast<std::size_t>(c - 1)];
            arr_nodes[a].setup[c] = Tarr_setup{.gain = s.gain, .zero = s.zero, .range_min = s.range_min,
                                               .nu = s.nu, .vu = s.vu, .range_max = s.range_max,
                                               .point_pos = s.point_pos, .gis_nu = s.gis_nu, .gis_vu = s.gis_vu};
        }
    }
}

} // namespace qlx::bench
