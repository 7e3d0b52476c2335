/*
 * Defines the station's shared table, grid and run-time values and the operations on them.
 * NodeTable pairs each slot with a generation taken from one counter that only grows. A reset,
 * placement or clear therefore gives each touched slot a number not used before. holds compares a
 * binding's slot, address and generation against the current ones.
 */
#include "base/node_table.h"

namespace qlx {

NodeTable arr_nodes;
CellGrid arr_cells;
QString last_result;
std::uint8_t abort_read = 0;
std::int32_t found_count = 0;
std::uint8_t scan_running = 0;

void reset_cell_grid()
{
    // Columns 0 to 2 get the button-face background, plain style and top offset 2; the other
    // columns get white with offset 0.
    for (int column = 0; column < kGridColumns; ++column) {
        for (int row = 0; row < kGridRows; ++row) {
            T_cell &cell = arr_cells(column, row);
            cell.text.clear();
            cell.font_color = clBlack;
            cell.font_size = 8;
            if (column <= 2) {
                cell.font_style = 0;
                cell.back_color = clBtnFace;
                cell.top_offset = 2;
            } else {
                // Channel cells keep their style bits.
                cell.back_color = clWhite;
                cell.top_offset = 0;
            }
        }
    }
}

void NodeTable::resetAddresses()
{
    for (int n = 1; n <= kSlots; ++n) {
        m_slots[n].address = 0;
        bump(n);
    }
}

void NodeTable::place(int n, std::int32_t address)
{
    m_slots[n] = Tarr_node{};
    m_slots[n].address = address;
    bump(n);
}

void NodeTable::clear()
{
    for (int n = 1; n <= kSlots; ++n) {
        m_slots[n] = Tarr_node{};
        bump(n);
    }
}

int NodeTable::filledCount() const
{
    int n = 0;
    // Counts only the unbroken run from slot 1: addresses 5, 7, 0, 9 give 2.
    while (n + 1 <= kSlots && m_slots[n + 1].address != 0)
        ++n;
    return n;
}

int NodeTable::findSlot(std::int32_t address) const
{
    int found = 0;
    // Stops at the first empty slot and keeps overwriting found, so the last match before that
    // slot wins.
    for (int n = 1; n <= kSlots && m_slots[n].address != 0; ++n)
        if (m_slots[n].address == address)
            found = n;
    return found;
}

NodeBinding NodeTable::bind(int n) const
{
    if (n < 1 || n > kSlots)
        return {};
    return NodeBinding{n, m_slots[n].address, m_generations[n]};
}

bool NodeTable::holds(const NodeBinding &b) const
{
    // Example: a read bound to slot 3 at generation 10 no longer holds once a rescan places a node
    // there, even one with the same address, because place bumps the generation.
    return b.slot >= 1 && b.slot <= kSlots && b.address != 0 && m_slots[b.slot].address == b.address
           && m_generations[b.slot] == b.generation;
}

void reset_node_addresses()
{
    arr_nodes.resetAddresses();
}

void reset_node_table_state()
{
    arr_nodes.clear();
    arr_cells = {};
    last_result.clear();
    abort_read = 0;
    found_count = 0;
    scan_running = 0;
}

int filled_slot_count()
{
    return arr_nodes.filledCount();
}

int find_slot(int address)
{
    return arr_nodes.findSlot(address);
}

} // namespace qlx
