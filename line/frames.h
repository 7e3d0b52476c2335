// Frames of the controller line: the result words of device operations, the
// frame builders, the answer parsers and the scaling of a raw code into a channel.
// Every function here is pure.
#pragma once

#include "base/node_table.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace qlx {


// Result words of device operations (empty = success).
namespace word {
inline const QString TimeOut = QStringLiteral("Time Out");
inline const QString BadCRC = QStringLiteral("Bad CRC");
inline const QString BadNomer = QStringLiteral("Bad nomer");
inline const QString BadCommand = QStringLiteral("Bad command");
inline const QString ErrorConvert = QStringLiteral("Error convert");
inline const QString BadAnswerReadFieldMode = QStringLiteral("Bad answer ReadFieldMode");
inline const QString BadAnswerOrInListening = QStringLiteral("Bad Answer or in listening");
inline const QString Ok = QStringLiteral("Ok");
} // namespace word

inline constexpr int kModeRegister = 204;
inline constexpr int kRawRegister = 192; // raw code of channel c at 192 + c - 1
inline constexpr int kIdentifyCap = 13;
inline constexpr int kAnswerCap = 10;

struct TAnswer_11H {
    std::int32_t device_type = 0;
    std::int32_t device_number = 0;
    std::int32_t run_status = 0;
    QByteArray details; // the bytes after the run status
};

// Frame builders.
QByteArray Build_identify(int address);
QByteArray Build_read_request(int address, int first, int count);
QByteArray Build_write_request(int address, int first, int count, std::int32_t value);
QByteArray Build_diag_request(int address, int subfunction, int data);
QByteArray Build_set_baud(const QString &speedText);
// Speed code of the line-speed broadcast; -1 for a speed outside the five.
int speed_code(const QString &speedText);

// Decodes an identify answer; the outcome goes to `word` ("Bad nomer", "Bad command" or empty).
// The checksum is not tested. `into` gives the values of fields the answer does not set.
TAnswer_11H Parse_identify(int address, const QByteArray &answer, QString &word, TAnswer_11H into = {});

// Two's-complement value of 4 bytes b0 b1 b2 b3 = b2 b3 b0 b1 (first register holds the low half);
// given two bytes, their unsigned 16-bit value.
std::int32_t regs_to_int32(const QByteArray &bytes);

// Decodes a 34-byte channel block; a shorter block fails: conv_error 999 and the word
// "Error convert" in `word` (when given). `previous` supplies the fields that cannot be decoded.
Tarr_setup Parse_setup_block(const QByteArray &block, const Tarr_setup &previous = {}, QString *word = nullptr);

// The four-digit display value of a reading in units: the four characters of the decimal
// text of `rounded` that start at character max(1, L - 6).
std::int32_t units_display_value(qint64 rounded);

// Scales raw code `raw` with setup `s` into the channel and evaluates the alarms.
void Evaluate_channel(Tarr_channel &channel, const Tarr_setup &s, int raw);

// Decodes the two bytes of the mode register.
Tarr_state decode_state(const QByteArray &two);

} // namespace qlx
