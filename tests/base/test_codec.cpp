// Hex codec and CRC-16 of the controller line.
#include "base/hex_crc.h"

#include <QTest>

using namespace qlx;

// Each slot ending in _data fills a table of named rows. QTest then runs the slot of the same name
// without the suffix once per row, and QFETCH reads that row's columns.
class TestCodec : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs a frame with the same frame followed by its CRC, low byte first. The
    // check-digit row shows this: 0x4B37 goes out as 37 4B.
    void crcFrames_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QByteArray>("withCrc");
        // Published check value of CRC-16/MODBUS: "123456789" -> 0x4B37, sent 37 4B.
        QTest::newRow("check digits") << QByteArray("123456789") << QByteArray("123456789\x37\x4B");
        QTest::newRow("identify node 1") << QByteArray::fromHex("0111") << QByteArray::fromHex("0111C02C");
        QTest::newRow("read 2 registers of node 1")
            << QByteArray::fromHex("010300000002") << QByteArray::fromHex("010300000002C40B");
        // With no bytes the CRC keeps its start value, so an empty frame gains FF FF.
        QTest::newRow("empty frame") << QByteArray() << QByteArray::fromHex("FFFF");
        QTest::newRow("set baud 9600") << QByteArray::fromHex("001303") << QByteArray::fromHex("0013033CF1");
        QTest::newRow("restart node 200")
            << QByteArray::fromHex("C80800010000") << QByteArray::fromHex("C80800010000A052");
    }
    void crcFrames()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, withCrc);
        QCOMPARE(append_crc(frame), withCrc);
        QVERIFY(crc_ok(withCrc));
        QByteArray broken = withCrc;
        // Flipping bit 0 of the last byte, the CRC's high byte, must make the frame fail. In the
        // check-digit row 0x4B becomes 0x4A.
        broken[broken.size() - 1] = char(broken.back() ^ 0x01);
        QVERIFY(!crc_ok(broken));
    }

    // Fewer than two bytes cannot carry a CRC and are refused. FF FF alone passes because it is
    // the CRC of an empty body, as in the empty-frame row above.
    void crcOkShortStrings_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("ok");
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("one byte") << QByteArray::fromHex("FF") << false;
        QTest::newRow("FF FF is the CRC of nothing") << QByteArray::fromHex("FFFF") << true;
    }
    void crcOkShortStrings()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, ok);
        QCOMPARE(crc_ok(bytes), ok);
    }

    // Only the first two characters are read, so "7F3" gives 0x7F = 127. A single digit is read
    // alone. Empty text, a sign, or any non-hex character among the first two throws ConvertError.
    void hexToByte_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value"); // -1: conversion error
        QTest::newRow("one digit") << "7" << 7;
        QTest::newRow("only two digits used") << "7F3" << 127;
        QTest::newRow("lowercase") << "fe" << 254;
        QTest::newRow("bad digit") << "G0" << -1;
        QTest::newRow("bad second digit") << "0z" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("sign is not a digit") << "-1" << -1;
    }
    void hexToByte()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        // A negative expected value marks a row that must throw instead of returning.
        if (value < 0) {
            QVERIFY_THROWS_EXCEPTION(ConvertError, hex_to_byte(text));
            return;
        }
        QCOMPARE(hex_to_byte(text), value);
    }

    // Each row expects two upper-case digits of n modulo 256: 300 is 256 + 44, and 44 is 0x2C.
    // Negatives throw instead.
    void byteToHex_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("text"); // empty: refused
        QTest::newRow("0") << 0 << "00";
        QTest::newRow("10") << 10 << "0A";
        QTest::newRow("255") << 255 << "FF";
        QTest::newRow("300 wraps") << 300 << "2C";
        QTest::newRow("256 wraps") << 256 << "00";
        QTest::newRow("negative refused") << -1 << "";
    }
    void byteToHex()
    {
        QFETCH(int, n);
        QFETCH(QString, text);
        if (text.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(ConvertError, byte_to_hex(n));
            return;
        }
        QCOMPARE(byte_to_hex(n), text);
    }

    // digits_to_int takes each character's index in the alphabet as a digit in the alphabet's
    // base, and no row here expects it to throw.
    void digits_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("alphabet");
        QTest::addColumn<int>("value");
        QTest::newRow("FF") << "FF" << kHexAlphabet << 255;
        // A character missing from the alphabet counts as -1, so "ff" gives -1 × 16 + -1 = -17.
        QTest::newRow("lowercase counts -1 each") << "ff" << kHexAlphabet << -17;
        QTest::newRow("binary 101") << "101" << kBinAlphabet << 5;
        QTest::newRow("empty") << "" << kHexAlphabet << 0;
        // "100000001" is 16^8 + 1. Since 16^8 is 2^32, it wraps to 0 in 32-bit arithmetic and
        // leaves 1.
        QTest::newRow("wraps at 32 bits") << "100000001" << kHexAlphabet << 1;
        // Only (length mod 256) characters count: 257 ones read as a single "1".
        QTest::newRow("length mod 256") << QString(257, QLatin1Char('1')) << kBinAlphabet << 1;
    }
    void digits()
    {
        QFETCH(QString, text);
        QFETCH(QString, alphabet);
        QFETCH(int, value);
        QCOMPARE(digits_to_int(text, alphabet), value);
    }

    // int_to_digits is the inverse for non-negative n: it gives "0" for zero and throws on
    // negatives.
    void intToDigits_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("alphabet");
        QTest::addColumn<QString>("text"); // empty: refused
        QTest::newRow("zero binary") << 0 << kBinAlphabet << "0";
        QTest::newRow("five binary") << 5 << kBinAlphabet << "101";
        QTest::newRow("255 hex") << 255 << kHexAlphabet << "FF";
        QTest::newRow("max int hex") << 2147483647 << kHexAlphabet << "7FFFFFFF";
        QTest::newRow("negative refused") << -5 << kHexAlphabet << "";
    }
    void intToDigits()
    {
        QFETCH(int, n);
        QFETCH(QString, alphabet);
        QFETCH(QString, text);
        if (text.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(ConvertError, int_to_digits(n, alphabet));
            return;
        }
        QCOMPARE(int_to_digits(n, alphabet), text);
        // Converting back through digits_to_int must give n again.
        QCOMPARE(digits_to_int(text, alphabet), n);
    }

    // Each row expects eight upper-case hex digits of a - b in 32 bits. With a = "100000000",
    // which is 2^32, the result is the two's complement of -b, e.g. 2^32 - 5 = FFFFFFFB.
    void hexSub_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<QString>("result");
        QTest::newRow("-5") << "100000000" << "5" << "FFFFFFFB";
        QTest::newRow("-1") << "100000000" << "1" << "FFFFFFFF";
        QTest::newRow("-123456") << "100000000" << "1E240" << "FFFE1DC0";
        QTest::newRow("-max") << "100000000" << "7FFFFFFF" << "80000001";
        // Without wrap-around the difference is zero-padded: ABC - A = AB2, written 00000AB2.
        QTest::newRow("plain difference") << "ABC" << "A" << "00000AB2";
    }
    void hexSub()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(QString, result);
        QCOMPARE(hex_sub(a, b), result);
    }

    void hexText()
    {
        const QByteArray frame = QByteArray::fromHex("011000080002C00A");
        // bytes_to_hex writes upper-case hex, and hex_to_bytes turns that text back into the same
        // bytes.
        QCOMPARE(bytes_to_hex(frame), QStringLiteral("011000080002C00A"));
        QCOMPARE(hex_to_bytes(QStringLiteral("011000080002C00A")), frame);
        // An odd last digit is dropped rather than refused, while a bad digit anywhere throws.
        QCOMPARE(hex_to_bytes(QStringLiteral("0111C")), QByteArray::fromHex("0111")); // odd tail ignored
        QVERIFY_THROWS_EXCEPTION(ConvertError, hex_to_bytes(QStringLiteral("01X1")));
    }
};

// Runs every slot under a core application, with no GUI.
QTEST_GUILESS_MAIN(TestCodec)
#include "test_codec.moc"
