// Frame builders, answer decoding and channel evaluation, without a line.
#include "base/node_table.h"
#include "line/frames.h"

#include <QTest>

using namespace qlx;

namespace {

// Fills the scaling, point and alarm fields; limits and hysteresis default to zero, and every
// other field keeps Tarr_setup's default.
Tarr_setup setup(int gain, int zero, int rangeMin, int pointPos, int nu = 0, int vu = 0, int gisNu = 0, int gisVu = 0)
{
    Tarr_setup s;
    s.gain = gain;
    s.zero = zero;
    s.range_min = rangeMin;
    s.point_pos = pointPos;
    s.nu = nu;
    s.vu = vu;
    s.gis_nu = gisNu;
    s.gis_vu = gisVu;
    return s;
}

} // namespace

// Checks frame builders, answer parsers and channel evaluation directly on the global node and
// cell tables, with no port or simulator.
class TestEvaluate : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test function, so each starts from a reset node table state instead of what
    // the previous test left in the global arrays.
    void init() { reset_node_table_state(); }

    // gain 65536 is a factor of 1; point_pos 0, 1, 2 and 3 give thousandths, hundredths, tenths
    // and units, reported as point 1 to 4. First row: raw 1234 gives h = 1.234, which is 123.4
    // hundredths, shown as 123.
    void evaluateChannel_data()
    {
        QTest::addColumn<Tarr_setup>("s");
        QTest::addColumn<int>("raw");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("point");
        QTest::addColumn<int>("alarmNu");
        QTest::addColumn<int>("alarmVu");
        // h = (gain/65536 * (raw - zero) + range_min) / 1000
        QTest::newRow("hundredths, no alarm") << setup(65536, 0, 0, 1, 1000, 2000) << 1234 << 123 << 2 << 0 << 0;
        // raw 250 gives h = 0.25, which is 2.5 tenths, rounded to the even 2; raw 750 gives 7.5,
        // rounded to 8.
        QTest::newRow("tenths, 2.5 ties to even") << setup(65536, 0, 0, 2, -10000, 10000) << 250 << 2 << 3 << 0 << 0;
        QTest::newRow("tenths, 7.5 ties to even") << setup(65536, 0, 0, 2, -10000, 10000) << 750 << 8 << 3 << 0 << 0;
        QTest::newRow("thousandths") << setup(65536, 0, 0, 0, 0, 5000) << 1234 << 1234 << 1 << 0 << 0;
        // raw 400 against zero code 1000 gives -600 thousandths, so the value goes below zero
        // before range_min is added.
        QTest::newRow("raw below zero code") << setup(65536, 1000, 0, 0, -5000, 5000) << 400 << -600 << 1 << 0 << 0;
        // A factor of 2 times raw 100 is 200; adding range_min -50000 gives -49800 thousandths,
        // which is -49.8, shown as -4980 hundredths.
        QTest::newRow("range_min added after scaling")
            << setup(2 * 65536, 0, -50000, 1, -100000, 100000) << 100 << -4980 << 2 << 0 << 0;
        // Units: at most four characters of the decimal text of round(h), from max(1, L-6).
        QTest::newRow("units keep four digits")
            << setup(65536, 0, 1234567000, 3, -1000000000, 2000000000) << 0 << 1234 << 4 << 0 << 0;
        // h = -42 is shown as -42, but the check against nu uses -42000 thousandths, which is
        // below -41000, so the lower alarm is set.
        QTest::newRow("units compared in thousandths")
            << setup(65536, 0, -42000, 3, -41000, 0) << 0 << -42 << 4 << 1 << 0;
        // In these five rows the lower alarm holds below nu + gis_vu = 1050 and the upper above vu
        // - gis_nu = 4900, both strictly: 1020 and 899 raise the lower alarm and 1050 does not;
        // 4901 raises the upper alarm and 4900 does not.
        QTest::newRow("lower alarm with the upper hysteresis")
            << setup(65536, 0, 0, 0, 1000, 5000, 100, 50) << 1020 << 1020 << 1 << 1 << 0;
        QTest::newRow("below nu - gis_nu") << setup(65536, 0, 0, 0, 1000, 5000, 100, 50) << 899 << 899 << 1 << 1 << 0;
        QTest::newRow("exactly nu + gis_vu is not below")
            << setup(65536, 0, 0, 0, 1000, 5000, 100, 50) << 1050 << 1050 << 1 << 0 << 0;
        QTest::newRow("above vu - gis_nu") << setup(65536, 0, 0, 0, 1000, 5000, 100, 50) << 4901 << 4901 << 1 << 0 << 1;
        QTest::newRow("exactly vu - gis_nu is not above")
            << setup(65536, 0, 0, 0, 1000, 5000, 100, 50) << 4900 << 4900 << 1 << 0 << 0;
        // With nu 3000 above vu 1000, the value 2000 is both under the lower limit and over the
        // upper one.
        QTest::newRow("both alarms when the band is inverted")
            << setup(65536, 0, 0, 0, 3000, 1000) << 2000 << 2000 << 1 << 1 << 1;
        // 1.25 is shown as 125 hundredths, yet the alarm compares 1250 thousandths with vu 1200
        // and sets the upper alarm.
        QTest::newRow("hundredths compared in thousandths")
            << setup(65536, 0, 0, 1, 1000, 1200) << 1250 << 125 << 2 << 0 << 1;
    }
    // Each row evaluates into channel 3 of slot 1 and reads back the shown value, the point and
    // both alarm flags.
    void evaluateChannel()
    {
        QFETCH(Tarr_setup, s);
        QFETCH(int, raw);
        arr_nodes[1].address = 7;
        Evaluate_channel(arr_nodes[1].channels[3], s, raw);
        const Tarr_channel &ch = arr_nodes[1].channels[3];
        QTEST(int(ch.value), "value");
        QTEST(int(ch.point), "point");
        QTEST(int(ch.alarm_nu), "alarmNu");
        QTEST(int(ch.alarm_vu), "alarmVu");
    }

    // The decimal text of the rounded value, of length L, is cut to four characters from position
    // max(1, L-6): 56789 (L 5) gives 5678, and 12345678 (L 8) starts at 2 and gives 2345. In
    // -56789 the sign is the first of the four characters, giving -567.
    void unitsDigitRule_data()
    {
        QTest::addColumn<int>("rounded");
        QTest::addColumn<int>("value");
        QTest::newRow("1234") << 1234 << 1234;
        QTest::newRow("56789") << 56789 << 5678;
        QTest::newRow("1234567") << 1234567 << 1234;
        QTest::newRow("12345678") << 12345678 << 2345;
        QTest::newRow("-42") << -42 << -42;
        QTest::newRow("-56789") << -56789 << -567;
        QTest::newRow("0") << 0 << 0;
    }
    void unitsDigitRule()
    {
        QFETCH(int, rounded);
        QTEST(int(units_display_value(rounded)), "value");
    }

    // point_pos 7 is none of the four known positions: value 500 and point 1 survive raw 9999, but
    // both alarms are worked out again from 500 against nu 1000 and vu 2000.
    void unknownPointKeepsReadingButReevaluatesAlarms()
    {
        arr_nodes[1].channels[2] = Tarr_channel{500, 1, 0, 1};
        Evaluate_channel(arr_nodes[1].channels[2], setup(65536, 0, 0, 7, 1000, 2000), 9999);
        const Tarr_channel &ch = arr_nodes[1].channels[2];
        QCOMPARE(ch.value, 500);
        QCOMPARE(ch.point, 1);
        QCOMPARE(int(ch.alarm_nu), 1); // 500 < 1000
        QCOMPARE(int(ch.alarm_vu), 0);
    }

    // Two registers are read low word first, each word big-endian: E240 0001 is 0x0001E240 =
    // 123456, and 1DC0 FFFE is 0xFFFE1DC0 = -123456. Two bytes alone are read as unsigned.
    void regsToInt32_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("value");
        QTest::newRow("low word first") << QByteArray::fromHex("E2400001") << 123456;
        QTest::newRow("minus one") << QByteArray::fromHex("FFFFFFFF") << -1;
        QTest::newRow("negative") << QByteArray::fromHex("1DC0FFFE") << -123456;
        QTest::newRow("two bytes unsigned") << QByteArray::fromHex("FFFE") << 65534;
    }
    void regsToInt32()
    {
        QFETCH(QByteArray, bytes);
        QTEST(int(regs_to_int32(bytes)), "value");
    }

    // Each 32-bit field is two registers, low word first as in regsToInt32, so 00000001 is 65536
    // and FC18FFFF is -1000. Zero, point and raw are single registers, for 4 + 2 + 2 + 6 × 4 + 2 =
    // 34 bytes.
    void setupBlock()
    {
        // gain 65536, zero 10, point 2, min -1000, max 99000, nu 1500, vu 2500, gis 20 / 30, raw 1234
        const QByteArray block = QByteArray::fromHex("00000001" "000A" "0002" "FC18FFFF" "82B80001"
                                                     "05DC0000" "09C40000" "00140000" "001E0000" "04D2");
        QCOMPARE(block.size(), 34);
        // Pre-filled so the test sees that a successful parse clears the word.
        QString word = QStringLiteral("stale");
        const Tarr_setup s = Parse_setup_block(block, {}, &word);
        QCOMPARE(word, QString());
        QCOMPARE(s.gain, 65536);
        QCOMPARE(s.zero, 10);
        QCOMPARE(s.point_pos, 2);
        QCOMPARE(s.range_min, -1000);
        QCOMPARE(s.range_max, 99000);
        QCOMPARE(s.nu, 1500);
        QCOMPARE(s.vu, 2500);
        QCOMPARE(s.gis_nu, 20);
        QCOMPARE(s.gis_vu, 30);
        QCOMPARE(s.raw, 1234);
        QCOMPARE(s.conv_error, 0);

        // A block one byte short cannot be fully decoded: the parse reports ErrorConvert, sets
        // conv_error to 999 and takes the undecoded fields from the setup passed in.
        Tarr_setup previous = s;
        previous.nu = 777;
        const Tarr_setup failed = Parse_setup_block(block.left(33), previous, &word);
        QCOMPARE(word, word::ErrorConvert);
        QCOMPARE(failed.conv_error, 999);
        QCOMPARE(failed.nu, 777); // undecodable fields keep the previous values
    }

    // Each answer is the address, 11h, a byte count n, the identity byte, then status and detail
    // bytes; details stop where the answer ends, even when n claims more. The identity byte's high
    // nibble is the type and its low nibble the number (21h gives 2 and 1). A wrong address or
    // function leaves the result zeroed and names the fault in the word.
    void parseIdentify_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("number");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("spec");
        QTest::newRow("full answer") << QByteArray::fromHex("05110521FF514C58") << "" << 2 << 1 << 255 << QByteArray("QLX");
        QTest::newRow("n = 2, no extra bytes") << QByteArray::fromHex("0511023707") << "" << 3 << 7 << 7 << QByteArray();
        QTest::newRow("identity 4A stops at the letter") << QByteArray::fromHex("0511054AFF514C58") << "" << 4 << 0 << 0
                                                         << QByteArray();
        QTest::newRow("another address") << QByteArray::fromHex("0611023707") << "Bad nomer" << 0 << 0 << 0 << QByteArray();
        QTest::newRow("another function") << QByteArray::fromHex("0591023707") << "Bad command" << 0 << 0 << 0
                                          << QByteArray();
        QTest::newRow("extra bytes cut by the answer") << QByteArray::fromHex("0511082101414243") << "" << 2 << 1 << 1
                                                          << QByteArray("ABC");
    }
    void parseIdentify()
    {
        QFETCH(QByteArray, answer);
        QString w = QStringLiteral("stale");
        const TAnswer_11H a = Parse_identify(5, answer, w);
        QTEST(w, "word");
        QTEST(int(a.device_type), "type");
        QTEST(int(a.device_number), "number");
        QTEST(int(a.run_status), "status");
        QTEST(a.details, "spec");
    }

    // Expected frames end with their two CRC bytes. The baud broadcast goes to address 0 with
    // function 13h and one speed code (03 for 9600, 00 for 1200); 38400 has no code, so the code
    // byte is left out and the frame is four bytes.
    void requestFrames_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("identify 1") << Build_identify(1) << QByteArray::fromHex("0111C02C");
        QTest::newRow("read 2 from 0") << Build_read_request(1, 0, 2) << QByteArray::fromHex("010300000002C40B");
        QTest::newRow("write 123456") << Build_write_request(1, 8, 2, 123456)
                                      << QByteArray::fromHex("01100008000204E24000010465");
        QTest::newRow("baud 9600") << Build_set_baud(QStringLiteral("9600")) << QByteArray::fromHex("0013033CF1");
        QTest::newRow("baud 1200") << Build_set_baud(QStringLiteral("1200")) << QByteArray::fromHex("0013007CF0");
        QTest::newRow("baud 38400 has no code") << Build_set_baud(QStringLiteral("38400")) << QByteArray::fromHex("0013407D");
        QTest::newRow("restart 200") << Build_diag_request(200, 1, 0) << QByteArray::fromHex("C80800010000A052");
    }
    void requestFrames()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, expected);
        // Compared as spaced upper-case hex so that a mismatch prints byte by byte.
        QCOMPARE(frame.toHex(' ').toUpper(), expected.toHex(' ').toUpper());
    }

    // The value sits at bytes 7 to 10, after the address, function, start, count and byte count,
    // low word first: INT32_MIN, 80000000h, becomes 0000 8000.
    void writeValueData_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("0") << 0 << QByteArray::fromHex("00000000");
        QTest::newRow("-1") << -1 << QByteArray::fromHex("FFFFFFFF");
        QTest::newRow("-123456") << -123456 << QByteArray::fromHex("1DC0FFFE");
        QTest::newRow("int min") << INT32_MIN << QByteArray::fromHex("00008000");
        QTest::newRow("int max") << INT32_MAX << QByteArray::fromHex("FFFF7FFF");
    }
    void writeValueData()
    {
        QFETCH(int, value);
        QFETCH(QByteArray, data);
        const QByteArray frame = Build_write_request(9, 24, 2, value);
        QCOMPARE(frame.mid(7, 4).toHex().toUpper(), data.toHex().toUpper());
        QCOMPARE(regs_to_int32(frame.mid(7, 4)), value); // what a read of the same registers gives back
    }

    // As the rows show, bits 7, 6 and 5 of the first byte are three flags and its low three bits a
    // number (E5h gives 1, 1, 1 and 5); the second byte is taken whole.
    void stateDecoding()
    {
        const Tarr_state st = decode_state(QByteArray::fromHex("E505"));
        QCOMPARE(st, (Tarr_state{1, 1, 1, 5, 5}));
        QCOMPARE(decode_state(QByteArray::fromHex("180C")), (Tarr_state{0, 0, 0, 0, 12})); // bits 4, 3 unused
    }

    // Slots 1 to 255 take addresses while slot 256 exists and keeps address 0, so the count is
    // 255.
    void tableWalksEndAtSlot256()
    {
        for (int n = 1; n <= 255; ++n)
            arr_nodes[n].address = n;
        QCOMPARE(filled_slot_count(), 255);
        QCOMPARE(arr_nodes[256].address, 0);
        reset_node_addresses();
        QCOMPARE(filled_slot_count(), 0);
    }

    // After the reset, column 0 has clBtnFace and loses its bold style, while column 3 has clWhite
    // and keeps it; both texts are cleared. Cell (14, 255) is within the grid.
    void gridReset()
    {
        arr_cells(3, 5).font_style = fsBold;
        arr_cells(0, 5).font_style = fsBold;
        arr_cells(3, 5).text = QStringLiteral("12,5");
        reset_cell_grid();
        QCOMPARE(arr_cells(0, 5), (T_cell{QString(), clBlack, 8, 0, clBtnFace, 2}));
        QCOMPARE(arr_cells(3, 5), (T_cell{QString(), clBlack, 8, fsBold, clWhite, 0})); // style kept
        QCOMPARE(arr_cells(14, 255).back_color, clWhite);
    }
};

QTEST_GUILESS_MAIN(TestEvaluate)
#include "test_evaluate.moc"
