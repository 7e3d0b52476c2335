// The seven-segment readouts: the decimal split and what the red and green
// readouts light, read back as text through an independent drawing of the
// digits (tests/fixtures/seven_segment_drawing.h), so a wrong mask in the
// station's own table shows as a wrong or unknown character; and the value the
// red readout shows for each displayed quantity, against values worked by hand.
#include "engine/seven_segment.h"

#include "tests/fixtures/seven_segment_drawing.h"

#include <QTest>

using namespace qlx;
using namespace qlx::testing;

namespace {

template <std::size_t N>
QString shown(const std::array<quint8, N> &masks)
{
    return readout_text(masks);
}

} // namespace

class TestSevenSegment : public QObject {
    Q_OBJECT
private slots:
    // The station's masks light the segments the drawing shows.
    void masksAsDrawn()
    {
        for (int d = 0; d <= 9; ++d)
            QCOMPARE(kDigitMasks[std::size_t(d)], drawn_mask(d));
        QCOMPARE(segment::kMinus, drawn_mask(10));
        QCOMPARE(segment::kMinusOne, drawn_mask(11));
        QCOMPARE(segment::kThreeBars, drawn_mask(12));
    }

    void split_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<QList<int>>("digits");
        QTest::newRow("7") << 7 << QList<int>{0, 0, 0, 7};
        QTest::newRow("305") << 305 << QList<int>{0, 3, 0, 5};
        QTest::newRow("-42") << -42 << QList<int>{kNegativeMarker, 0, 4, 2};
        QTest::newRow("-1234") << -1234 << QList<int>{1, 2, 3, 4};
        QTest::newRow("12345: last four") << 12345 << QList<int>{2, 3, 4, 5};
        QTest::newRow("-5") << -5 << QList<int>{kNegativeMarker, 0, 0, 5};
        QTest::newRow("lowest int32") << int(INT32_MIN) << QList<int>{3, 6, 4, 8};
    }
    void split()
    {
        QFETCH(int, n);
        QFETCH(QList<int>, digits);
        const SplitDigits d = split_digits(n);
        QCOMPARE((QList<int>{d.d4, d.d3, d.d2, d.d1}), digits);
    }

    void red_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("p");
        QTest::addColumn<QString>("text");
        QTest::newRow("1234 p1") << 1234 << 1 << "1.234";
        QTest::newRow("1234 p2") << 1234 << 2 << "12.34";
        QTest::newRow("1234 p3") << 1234 << 3 << "123.4";
        QTest::newRow("1234 p4") << 1234 << 4 << "1234";
        QTest::newRow("5 p1") << 5 << 1 << "0.005";
        QTest::newRow("5 p2") << 5 << 2 << "_0.05";
        QTest::newRow("5 p3") << 5 << 3 << "__0.5";
        QTest::newRow("5 p4") << 5 << 4 << "___5";
        QTest::newRow("-5 p1") << -5 << 1 << "-.005";
        QTest::newRow("-5 p2") << -5 << 2 << "-0.05";
        QTest::newRow("-5 p3") << -5 << 3 << "-_0.5";
        QTest::newRow("-5 p4") << -5 << 4 << "-005";
        QTest::newRow("-1234 p4") << -1234 << 4 << "j234";
        QTest::newRow("-999 p4") << -999 << 4 << "-999";
        QTest::newRow("-1000 p1") << -1000 << 1 << "j.000";
        QTest::newRow("-2500 p3") << -2500 << 3 << QString::fromUtf8("≡50.0");
        QTest::newRow("-2500 p1") << -2500 << 1 << QString::fromUtf8("≡.500");
        QTest::newRow("0 p4") << 0 << 4 << "___0";
        QTest::newRow("0 p1") << 0 << 1 << "0.000";
        QTest::newRow("12345 p4") << 12345 << 4 << "2345";
        QTest::newRow("1005 p4 inner zeros") << 1005 << 4 << "1005";
        QTest::newRow("40 p4") << 40 << 4 << "__40";
        QTest::newRow("point code 0") << 1234 << 0 << "0000";
        QTest::newRow("point code 5, negative") << -999 << 5 << "0000";
        QTest::newRow("point code 0, below -999") << -1500 << 0 << "j000";
    }
    void red()
    {
        QFETCH(int, n);
        QFETCH(int, p);
        QFETCH(QString, text);
        QCOMPARE(shown(red_value(n, p)), text);
    }

    void green_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("text");
        QTest::newRow("7") << 7 << "_7";
        QTest::newRow("1") << 1 << "_1";
        QTest::newRow("10") << 10 << "10";
        QTest::newRow("12") << 12 << "12";
    }
    void green()
    {
        QFETCH(int, channel);
        QFETCH(QString, text);
        QCOMPARE(shown(green_value(channel)), text);
    }

    // Thousandths per unit of the last shown place, by point code.
    void placeOfPoint()
    {
        QCOMPARE(thousandths_per_place(1), 1);
        QCOMPARE(thousandths_per_place(2), 10);
        QCOMPARE(thousandths_per_place(3), 100);
        QCOMPARE(thousandths_per_place(4), 1000);
        QCOMPARE(thousandths_per_place(0), 1); // never read
        QCOMPARE(thousandths_per_place(5), 1);
    }

    void shownValue_data()
    {
        QTest::addColumn<int>("quantity");
        QTest::addColumn<int>("point");
        QTest::addColumn<int>("value");    // the reading
        QTest::addColumn<int>("setpoint"); // in thousandths, put where the quantity reads it
        QTest::addColumn<int>("expected");
        // The reading is shown as read, "изм" and "П" alike.
        QTest::newRow("изм, two decimals") << 0 << 2 << 1234 << 99999 << 1234;
        QTest::newRow("П, units") << 3 << 4 << -17 << 99999 << -17;
        // Setpoints and range ends: 12,25 with one decimal is 122,5 tenths -> 122 (even);
        // 12,35 -> 123,5 -> 124; 12,26 -> 122,6 -> 123.
        QTest::newRow("НУ, one decimal, half down to even") << 1 << 3 << 0 << 12250 << 122;
        QTest::newRow("ВУ, one decimal, half up to even") << 2 << 3 << 0 << 12350 << 124;
        QTest::newRow("MAX, one decimal, above half") << 5 << 3 << 0 << 12260 << 123;
        QTest::newRow("MIN, one decimal, below half") << 4 << 3 << 0 << 12240 << 122;
        // Thousandths need no rounding.
        QTest::newRow("MIN, three decimals, negative") << 4 << 1 << 0 << -1500 << -1500;
        // 1234,5 hundredths -> 1234; 1235,5 -> 1236.
        QTest::newRow("ВУ, two decimals, half to even below") << 2 << 2 << 0 << 12345 << 1234;
        QTest::newRow("ВУ, two decimals, half to even above") << 2 << 2 << 0 << 12355 << 1236;
        // Units: -2,5 -> -2; -3,5 -> -4; -2,6 -> -3; 2,4 -> 2.
        QTest::newRow("НУ, units, negative half to even up") << 1 << 4 << 0 << -2500 << -2;
        QTest::newRow("НУ, units, negative half to even down") << 1 << 4 << 0 << -3500 << -4;
        QTest::newRow("НУ, units, negative above half") << 1 << 4 << 0 << -2600 << -3;
        QTest::newRow("MAX, units, below half") << 5 << 4 << 0 << 2400 << 2;
        // A channel never read (point 0) shows the thousandths as they are.
        QTest::newRow("НУ, never read") << 1 << 0 << 0 << 777 << 777;
    }
    void shownValue()
    {
        QFETCH(int, quantity);
        QFETCH(int, point);
        QFETCH(int, value);
        QFETCH(int, setpoint);
        QFETCH(int, expected);
        // Channel 7 holds the case; channel 1 holds other numbers that must not show.
        Tarr_node node;
        node.state.display_quantity = quantity;
        for (int c : {1, 7}) {
            const bool other = c == 1;
            node.channels[c].point = other ? 1 : point;
            node.channels[c].value = other ? 4321 : value;
            Tarr_setup &s = node.setup[c];
            s.nu = s.vu = s.range_min = s.range_max = 55555;
            if (!other) {
                switch (quantity) {
                case 1: s.nu = setpoint; break;
                case 2: s.vu = setpoint; break;
                case 4: s.range_min = setpoint; break;
                case 5: s.range_max = setpoint; break;
                default: break;
                }
            }
        }
        const std::optional<std::int32_t> x = shown_value(node, 7);
        QVERIFY(x.has_value());
        QCOMPARE(*x, expected);
    }

    // A quantity the panel has no lamp for shows nothing new.
    void shownWithoutLamp()
    {
        Tarr_node node;
        node.channels[1].point = 4;
        node.channels[1].value = 12;
        for (int q : {6, 7, -1}) {
            node.state.display_quantity = q;
            QVERIFY(!shown_value(node, 1).has_value());
        }
    }

    // "РЕЖ" steps through the six lamps, MAX back to "изм".
    void nextQuantity()
    {
        QCOMPARE(next_display_quantity(0), 1);
        QCOMPARE(next_display_quantity(1), 2);
        QCOMPARE(next_display_quantity(2), 3);
        QCOMPARE(next_display_quantity(3), 4);
        QCOMPARE(next_display_quantity(4), 5);
        QCOMPARE(next_display_quantity(5), 0);
    }

    // The operator's pick goes to the node's slot and nowhere else.
    void quantityOfSlot()
    {
        arr_nodes[3].state.display_quantity = 0;
        arr_nodes[4].state.display_quantity = 0;
        set_display_quantity(3, 5);
        QCOMPARE(arr_nodes[3].state.display_quantity, 5);
        QCOMPARE(arr_nodes[4].state.display_quantity, 0);
        set_display_quantity(0, 2); // no slot: nothing written
        set_display_quantity(kSlots + 1, 2);
        QCOMPARE(arr_nodes[3].state.display_quantity, 5);
        QCOMPARE(arr_nodes[4].state.display_quantity, 0);
        arr_nodes[3].state.display_quantity = 0;
    }
};

QTEST_GUILESS_MAIN(TestSevenSegment)
#include "test_seven_segment.moc"
