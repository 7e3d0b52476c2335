// The checks a node's answer passes before the station believes it, as pure
// functions of the request and the answer, so that every answer the line can
// bring (noise, another node's frame, a damaged echo) can be tried on them alone.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace qlx {

// The fault of an answer to a request of `function` sent to `address`: "Time Out"
// (nothing came), "Bad CRC", "Bad nomer" (another address), "Bad command" (another
// function); empty for a whole valid frame of that node and function.
QString answer_word(const QByteArray &answer, int address, int function);

// A register-read answer for `count` registers from `address`: the data bytes
// (2 * count) when the answer is a whole valid frame of exactly that read, else
// nothing with the word that names the fault in *word ("Time Out", "Bad CRC",
// "Bad nomer", "Bad command", "Error convert"); *word is empty on success.
std::optional<QByteArray> check_register_answer(const QByteArray &answer, int address, int count, QString *word);

// The restart diagnostic is confirmed by the exact echo of its request.
bool diag_echo_ok(const QByteArray &request, const QByteArray &answer);

// The exception code of a valid exception answer (address, function | 0x80, code,
// checksum) of `address` to `function`; nothing for any other answer.
std::optional<int> exception_code(const QByteArray &answer, int address, int function);

} // namespace qlx
