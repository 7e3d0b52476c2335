// The window "Связь" over a station polling a simulated line: live rows, a node
// gone silent standing out, sorting by a figure, "Сбросить" under the operator lock.
#include "tests/fixtures/station_fixture.h"

#include "engine/line_health.h"
#include "engine/polling.h"
#include "windows/line_health_window.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>

using namespace qlx;
using namespace qlx::testing;

namespace {

// The table's row of a node ("Линия" for the line), -1 when it has none.
int rowOf(const LineHealthWindow &w, const QString &name)
{
    for (int r = 0; r < w.table()->rowCount(); ++r)
        if (w.table()->item(r, 0) && w.table()->item(r, 0)->text() == name)
            return r;
    return -1;
}

qulonglong figure(const LineHealthWindow &w, const QString &name, int column)
{
    const int r = rowOf(w, name);
    return r < 0 ? 0 : w.table()->item(r, column)->data(Qt::DisplayRole).toULongLong();
}

bool standsOut(const LineHealthWindow &w, const QString &name)
{
    const int r = rowOf(w, name);
    return r >= 0 && w.table()->item(r, 0)->data(Qt::UserRole).toBool();
}

} // namespace

class TestLineHealthWindow : public QObject {
    Q_OBJECT
private slots:
    void liveRowsStandingOutSortingAndReset();
};

void TestLineHealthWindow::liveRowsStandingOutSortingAndReset()
{
    SimStation l;
    QVERIFY(l.open(19200, 500));
    l.station().line().setFastSpeed(true);
    QList<sim::Node *> nodes = l.putNodes({3, 4});
    l.polling().setInterval(0);
    l.polling().setNodeRetryInterval(0);
    l.station().setStatusPanel(Station::kLockPanel, QStringLiteral("Защита снята"));

    LineHealthWindow w(l.engine().lineHealth(), l.station());
    w.show();
    const int requests = int(LineHealthWindow::headers().indexOf(QStringLiteral("Запросов")));
    QCOMPARE(w.table()->rowCount(), 3);
    QCOMPARE(figure(w, QStringLiteral("3"), requests), 0ull);

    int passes = 0;
    connect(&l.polling(), &Polling::passFinished, this, [&] { ++passes; });
    std::optional<QCoro::Task<void>> runTask;
    runTask.emplace(l.polling().mnu_refreshClick());
    // The rows follow polling by themselves.
    QVERIFY(waitUntil([&] { return figure(w, QStringLiteral("3"), requests) > 0; }, 60000));
    QVERIFY(!standsOut(w, QStringLiteral("3")));
    QVERIFY(!standsOut(w, QStringLiteral("4")));

    // Node 4 falls silent: excluded, and once its last answer is more than three passes
    // old it stands out; node 3 does not.
    nodes.at(1)->faults().silent = true;
    const int silentFrom = passes;
    QVERIFY(waitUntil([&] { return passes > silentFrom + LineHealth::kPassesWithoutAnswer + 1; }, 120000));
    run(l.polling().mnu_refreshClick()); // off
    QVERIFY(waitUntil([&] { return !l.polling().runActive(); }, 60000));
    w.refreshTable();
    QVERIFY(standsOut(w, QStringLiteral("4")));
    QVERIFY(!standsOut(w, QStringLiteral("3")));
    const int row4 = rowOf(w, QStringLiteral("4"));
    QVERIFY(w.table()->item(row4, requests)->background().color() != w.table()->item(rowOf(w, QStringLiteral("3")), requests)->background().color());
    QVERIFY(!w.table()->item(row4, requests)->toolTip().isEmpty());

    // Sorted by the requests, most first; a refresh keeps the order.
    w.table()->sortByColumn(requests, Qt::DescendingOrder);
    w.refreshTable();
    QCOMPARE(w.table()->item(0, 0)->text(), QStringLiteral("Линия"));
    QCOMPARE(w.table()->item(1, 0)->text(), QStringLiteral("3"));
    QCOMPARE(w.table()->item(2, 0)->text(), QStringLiteral("4"));

    // "Сбросить" follows the operator lock; the reset sends nothing on the line.
    l.station().setStatusPanel(Station::kLockPanel, QString());
    QVERIFY(!w.resetButton()->isEnabled());
    l.station().setStatusPanel(Station::kLockPanel, QStringLiteral("Защита снята"));
    QVERIFY(w.resetButton()->isEnabled());
    const qsizetype frames = l.sim.frames().size();
    w.resetButton()->click();
    QCOMPARE(figure(w, QStringLiteral("Линия"), requests), 0ull);
    QCOMPARE(figure(w, QStringLiteral("3"), requests), 0ull);
    QVERIFY(!standsOut(w, QStringLiteral("4")));
    QCOMPARE(l.sim.frames().size(), frames);
}

QTEST_MAIN(TestLineHealthWindow)
#include "test_line_health_window.moc"
