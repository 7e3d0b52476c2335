// What every fuzz target shares: the entry point libFuzzer calls, a reader that
// takes the parts of one input in turn, and the check that stops the run on a
// broken property (a crash is what the fuzzer and the replay test both notice).
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

#define FUZZ_CHECK(condition)                                                                          \
    do {                                                                                               \
        if (!(condition)) {                                                                            \
            std::fprintf(stderr, "property broken: %s (%s:%d)\n", #condition, __FILE__, __LINE__);     \
            std::abort();                                                                              \
        }                                                                                              \
    } while (0)

namespace qlx::fuzz {

// Takes one input apart from its front: single bytes, 16-bit numbers, runs of bytes.
// Past the end every read gives zeros or nothing.
class Input {
public:
    Input(const uint8_t *data, size_t size)
        : m_bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size))
    {
    }
    quint8 byte()
    {
        return m_at < m_bytes.size() ? static_cast<quint8>(m_bytes[m_at++]) : 0;
    }
    quint16 word()
    {
        const quint16 high = byte();
        return quint16((high << 8) | byte());
    }
    quint32 dword()
    {
        const quint32 high = word();
        return (high << 16) | word();
    }
    QByteArray take(qsizetype n)
    {
        const QByteArray part = m_bytes.mid(m_at, n);
        m_at += part.size();
        return part;
    }
    QByteArray rest() { return take(m_bytes.size() - m_at); }
    bool empty() const { return m_at >= m_bytes.size(); }

private:
    QByteArray m_bytes;
    qsizetype m_at = 0;
};

// A Qt application object for the targets whose objects need one (timers, events).
void ensure_application();

} // namespace qlx::fuzz
