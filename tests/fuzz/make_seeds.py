#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz corpora (tests/fuzz/corpus/<target>/seed-*):
real frames as the line simulator sends them, files as the station writes them.
Inputs the fuzzers add, and every input that ever found a fault, sit beside them."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def frame(*parts):
    body = b"".join(bytes(p) if isinstance(p, (list, bytes, bytearray)) else bytes([p]) for p in parts)
    c = crc16(body)
    return body + bytes([c & 0xFF, c >> 8])


def be16(v):
    return bytes([(v >> 8) & 0xFF, v & 0xFF])


def i32(v):  # the first register holds the low half
    v &= 0xFFFFFFFF
    return be16(v & 0xFFFF) + be16(v >> 16)


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def setup_block(gain=65536, zero=0, point=1, rmin=0, rmax=100000, nu=1000, vu=2000, gnu=0, gvu=0, raw=1234):
    return i32(gain) + be16(zero) + be16(point) + i32(rmin) + i32(rmax) + i32(nu) + i32(vu) + i32(gnu) + i32(gvu) + be16(raw)


def main():
    ident = frame(5, 0x11, 2 + 5, 0x21, 0xFF, b"QLX12")
    write("identify", "answer", bytes([5]) + ident)
    write("identify", "short-details", bytes([17]) + frame(17, 0x11, 2, 0x21, 0x00))
    write("identify", "hex-digit", bytes([5]) + frame(5, 0x11, 3, 0xA1, 0x01, b"X"))
    write("identify", "exception", bytes([5]) + frame(5, 0x91, 3))
    write("identify", "noise-ahead", bytes([5]) + b"\xFF\x00" + ident)

    write("read_answer", "mode", bytes([5]) + be16(204) + bytes([1]) + frame(5, 3, 2, 0x80, 0x01))
    write("read_answer", "raw", bytes([5]) + be16(192) + bytes([1]) + frame(5, 3, 2, 0x04, 0xD2))
    write("read_answer", "two", bytes([5]) + be16(0) + bytes([2]) + frame(5, 3, 4, i32(65536)))
    write("read_answer", "short", bytes([5]) + be16(0) + bytes([2]) + frame(5, 3, 2, 0x00, 0x01))
    write("read_answer", "block", bytes([5]) + be16(0) + bytes([17]) + frame(5, 3, 34, setup_block()))
    write("read_answer", "foreign", bytes([5]) + be16(192) + bytes([1]) + frame(7, 3, 2, 0x04, 0xD2))
    write("read_answer", "bad-crc", bytes([5]) + be16(192) + bytes([1]) + frame(5, 3, 2, 0x04, 0xD2)[:-1] + b"\x00")

    echo = frame(5, 0x10, be16(8), be16(2))
    write("write_echo", "echo", bytes([5, 0, 0]) + struct.pack(">i", 1500) + echo)
    write("write_echo", "echo-extra", bytes([5, 0, 0]) + struct.pack(">i", -250) + echo + b"\x00")
    write("write_echo", "hex-text", bytes([5, 0, 0]) + struct.pack(">i", 0) + echo.hex().upper().encode())
    write("write_echo", "exception", bytes([5, 0, 0]) + struct.pack(">i", 0) + frame(5, 0x90, 2))

    diag = frame(5, 8, be16(1), be16(0))
    write("diag_echo", "echo", bytes([5]) + be16(1) + be16(0) + diag)
    write("diag_echo", "return-query", bytes([9]) + be16(0) + be16(0x182B) + frame(9, 8, be16(0), be16(0x182B)))
    write("diag_echo", "exception", bytes([5]) + be16(1) + be16(0) + frame(5, 0x88, 1))

    for i, fn in enumerate((0x03, 0x08, 0x10, 0x11)):
        write("exception", "f%02X" % fn, bytes([5, i]) + frame(5, fn | 0x80, 2))
    write("exception", "after-noise", bytes([5, 0]) + b"\x05\x03" + frame(5, 0x83, 4))

    # frame_match: kind, fields, cuts, stream
    read1 = bytes([5, 1]) + be16(192) + bytes([0])
    write("frame_match", "read", read1 + bytes([2]) + be16(3) + be16(5) + frame(5, 3, 2, 0x04, 0xD2))
    write("frame_match", "noise-read", read1 + bytes([3]) + be16(1) + be16(4) + be16(9)
          + b"\xFF\x05\x03\x02" + frame(5, 3, 2, 0x04, 0xD2) + b"\x00")
    write("frame_match", "exception-inside", read1[:2] + be16(0) + bytes([2]) + bytes([1]) + be16(4)
          + frame(5, 3, 4, b"\x05\x83" + bytes([2]) + frame(5, 0x83, 2)[3:4]))
    write("frame_match", "identify", bytes([5, 0, 1]) + be16(6) + ident)
    write("frame_match", "write", bytes([5, 2]) + be16(8) + struct.pack(">i", 1500) + bytes([1]) + be16(2) + echo)
    write("frame_match", "diag", bytes([5, 3]) + be16(1) + be16(0) + bytes([0]) + diag)
    write("frame_match", "other-node", read1 + bytes([0]) + frame(7, 3, 2, 1, 2) + frame(5, 3, 2, 3, 4))

    write("ini", "qlxn", b"[Network]\r\nFastSpeed=1\r\n\r\n[Monitor]\r\nTime_refresh=5000\r\nNode_retry=60\r\n\r\n"
          b"[Record]\r\nin_bd=1\r\nin_file=1\r\n")
    write("ini", "comments", b"; station settings\r\n[monitor]\r\n time_refresh = 2000 \r\n# other\r\n[Record]\r\nIN_BD=0\r\n")
    write("ini", "garbage", bytes(range(256)))
    write("ini", "no-sections", b"Time_refresh=100\nin_bd=1\n")
    write("ini", "duplicate", b"[Monitor]\nTime_refresh=1\n[Monitor]\nTime_refresh=2\n")

    link = "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\nProvider=SQLite;Data Source=history.db\r\n"
    pg = "Provider=PostgreSQL;Data Source=db.example.lan;Port=5432;Initial Catalog=quorlex;User ID=station;Password='se;cret'\n"
    write("db_link", "sqlite-utf8", bytes([0]) + link.encode())
    write("db_link", "sqlite-utf16-bom", bytes([2]) + link.encode())
    write("db_link", "pg-utf16be", bytes([5]) + pg.encode())
    write("db_link", "raw-utf16le-bom", bytes([7]) + b"\xFF\xFE" + link.encode("utf-16-le"))
    write("db_link", "raw-utf16le", bytes([7]) + pg.encode("utf-16-le"))
    write("db_link", "bad-port", bytes([0]) + b"Provider=PostgreSQL;Port=99999;Initial Catalog=x")

    header = "Узел\tДата\tВремя\t" + "".join("Канал_%d\t" % c for c in range(1, 13)) + "\r\n"
    row = "5\t11.12.2026\t10:45.03\t" + "".join("%d,%04d\t" % (c * 3, c * 125) for c in range(1, 13)) + "\r\n"
    write("log_line", "value-row", bytes([0]) + row.encode("cp1251"))
    write("log_line", "header", bytes([0]) + header.encode("cp1251"))
    write("log_line", "many-tabs", bytes([0]) + b"\t" * 40 + b"x")
    write("log_line", "station-row", bytes([1, 5]) + b"\x00\x00\x04\xd2\x00" * 12)

    log = header.encode("cp1251")
    for n in range(3):
        for a in (1, 5, 17):
            log += ("%d\t11.12.2026\t10:4%d.00\t" % (a, n) + "1,0000\t" * 12 + "\r\n").encode("cp1251")
    write("log_reader", "log", bytes([5, 0, 7]) + log)
    write("log_reader", "log-limit", bytes([17, 2, 3]) + log)
    write("log_reader", "broken-last", bytes([1, 0, 16]) + log + b"1\t11.12.2026\t10:5")
    write("log_reader", "long-line", bytes([5, 0, 33]) + log + b"5\t" + b"9" * 1100 + b"\r\n" + log[len(header.encode("cp1251")):])
    write("log_reader", "long-header", bytes([5, 0, 60]) + b"x" * 1030 + b"\r\n" + log)

    write("wizard", "read", bytes([0]) + b"5\x00192\x002")
    write("wizard", "write", bytes([3]) + b"5\x008\x002\x004\x001000\x000")
    write("wizard", "frame-08", bytes([1]) + b"050800010000")
    write("wizard", "frame-03", bytes([0]) + b"050300C00001" + b"%04X" % 0)
    write("wizard", "not-hex", bytes([1]) + b"05ZZ")
    write("wizard", "odd", bytes([3]) + b"0510000")

    write("export_period", "from", bytes([0]) + b"01.12.2026 00:00:00")
    write("export_period", "leap", bytes([0]) + b"29.02.2024 23:59:59")
    write("export_period", "no-leap", bytes([0]) + b"29.02.2023 12:00:00")
    write("export_period", "short", bytes([0]) + b"1.12.2026 0:00:00")
    write("export_period", "fields", bytes([1]) + be16(2026) + bytes([11, 10, 23, 59, 59]))

    scenario = ('{ "latency_ms": 2, "wire_time": true, "delivery_delay_ms": 16,\n'
                '  "nodes": [ { "address": 5, "baud": 9600, "identity": "21", "run_status": 255,\n'
                '     "details": "QLX12", "moving": true, "mode": 32769, "diagnostic": 0,\n'
                '     "channels": [ {"channel": 1, "gain": 65536, "zero": 0, "point_pos": 1,\n'
                '                    "range_min": 0, "range_max": 100000, "nu": 1000, "vu": 2000,\n'
                '                    "gis_nu": 0, "gis_vu": 0, "raw": 1234 } ],\n'
                '     "faults": { "silent": false, "silent_from_s": 180, "silent_after_frames": 51,\n'
                '                 "bad_crc": 0.1, "seed": 7, "late_ms": 150, "foreign_address": 7,\n'
                '                 "extra_byte": true, "leading": "FF00", "exception": 4, "settings_changed_every_s": 30,\n'
                '                 "prog_mode": false, "listen_only": false, "short_answer": false,\n'
                '                 "random_faults": 0.1, "random_late_ms": 150, "fault_function": 3 } } ] }\n')
    write("scenario", "readme", scenario.encode())
    write("scenario", "two-nodes", b'{"nodes": [{"address": 1}, {"address": 2, "channels": [{"channel": 12, "raw": 5, '
          b'"raw_amplitude": 100, "raw_period_s": 10, "raw_phase_deg": 90}]}]}')
    write("scenario", "twice", b'{"nodes": [{"address": 1}, {"address": 1}]}')
    write("scenario", "unknown-key", b'{"nodes": [{"address": 1, "silnet": true}]}')
    write("scenario", "empty", b"{}")


if __name__ == "__main__":
    sys.exit(main())
