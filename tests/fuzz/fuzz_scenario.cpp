// The line simulator's scenario JSON. Input: the scenario text.
//
// Properties: an invalid scenario changes nothing; a valid one puts every node it
// lists on the line at its own address, and the same text gives the same line again.
#include "fuzz_support.h"

#include "base/hex_crc.h"
#include "tools/sim/line_simulator.h"

using namespace qlx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensure_application();
    const QByteArray json(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    sim::LineSimulator line;
    line.setLatencyMs(3.5);
    QString error;
    if (!line.applyScenario(json, &error)) {
        FUZZ_CHECK(!error.isEmpty());
        FUZZ_CHECK(line.addresses().isEmpty() && line.latencyMs() == 3.5);
        return 0;
    }
    FUZZ_CHECK(line.latencyMs() >= 0 && line.latencyMs() <= 1e7);
    // The same scenario again gives the same line.
    sim::LineSimulator again;
    FUZZ_CHECK(again.applyScenario(json));
    FUZZ_CHECK(again.addresses() == line.addresses());
    for (const int address : line.addresses())
        FUZZ_CHECK(line.node(address) != nullptr && line.node(address)->address() == address);
    return 0;
}
