// The interval dialog and the history table window over an SQLite history: the
// date fields steering the time fields, OK on a period with rows, without rows
// and above the row limit, "Вид 1" read only once shown, grouping by dragging a
// header onto the grouping panel, layouts kept over closing and reopening, a
// damaged layout file, and the export command's question about existing files.
#include "windows/select_interval_dialog.h"
#include "windows/sensors_table_window.h"

#include "storage/daily_logs.h"
#include "widgets/dialog_seam.h"

#include "tests/fixtures/history_fixture.h"

#include <QDateEdit>
#include <QDateTimeEdit>
#include <QHeaderView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTreeView>

using namespace qlx;
using namespace qlx::testing;

namespace {

// Answers every message box, remembering it.
struct Messages {
    // Every request the handler received, including file dialogs.
    QList<DialogRequest> seen;
    // This reply can be changed between steps. exportAsksAboutExistingFiles sets No first and Yes
    // later.
    int answer = QMessageBox::Yes;
    Messages()
    {
        // The handler is installed for the lifetime of this object, and the destructor removes it,
        // so the stub is tied to the enclosing scope.
        DialogSeam::setHandler([this](const DialogRequest &r) {
            seen << r;
            return answer;
        });
    }
    ~Messages() { DialogSeam::setHandler({}); }
    // This filters out file dialogs and other request kinds, leaving only message boxes.
    QList<DialogRequest> messages() const
    {
        QList<DialogRequest> m;
        for (const DialogRequest &r : seen)
            if (r.kind == DialogRequest::Kind::Message)
                m << r;
        return m;
    }
};

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    // A missing or unreadable file gives an empty array, so a byte comparison fails instead of the
    // read throwing.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class TableTest : public QObject {
public:
    // The fixture is held by reference and must outlive every window opened through this helper.
    explicit TableTest(HistoryFixture &db)
        : m_db(db)
    {
    }
    Tfrm_sensors *open(const HistoryPeriod &period, qint64 limit = kHistoryRowLimit)
    {
        // Both grid layouts are read from ini files under the fixture root. groupingAndLayoutsKept
        // shows that kGrid2IniName holds the Cross grid's layout.
        auto *table = new Tfrm_sensors(m_db.dm(), period, iniFile(kGridIniName), iniFile(kGrid2IniName), {});
        // With WA_DeleteOnClose, closing deletes the window, which sets last to null. Several
        // slots wait for that to know that a window has gone.
        table->setAttribute(Qt::WA_DeleteOnClose);
        // The row limit is per session. confirmPeriod lowers it to 71 so that the 72 stored rows
        // exceed it.
        table->session()->setRowLimit(limit);
        table->resize(900, 500);
        table->show();
        last = table;
        return table;
    }
    QString iniFile(const QString &name) const { return QDir(m_db.root()).filePath(QStringLiteral("ini/") + name); }
    QPointer<Tfrm_sensors> last;

private:
    HistoryFixture &m_db;
};

// Counts the table's period and waits for "Вид 2".
bool openAndWait(Tfrm_sensors *table)
{
    std::optional<HistorySession::OpenResult> result;
    // The coroutine gets the table and the result slot as parameters rather than captures, and
    // writes the open result into the optional.
    auto wrapper = [](Tfrm_sensors *t, std::optional<HistorySession::OpenResult> *out) -> QCoro::Task<void> {
        *out = co_await t->openData();
    };
    auto task = wrapper(table, &result);
    // The checks short-circuit. If opening times out or does not report Opened, there is no wait
    // for the Cross view to load.
    return QTest::qWaitFor([&] { return result.has_value(); }, 120000)
        && result->status == HistorySession::Opening::Opened
        && QTest::qWaitFor([&] { return table->session()->isLoaded(HistoryView::Cross); }, 120000);
}

bool waitLoaded(Tfrm_sensors *table, HistoryView view)
{
    // Both conditions are required, so a view that is reloading does not count as loaded.
    return QTest::qWaitFor([&] { return table->session()->isLoaded(view) && !table->session()->isLoading(view); },
                           120000);
}

} // namespace

class TestSensorsTableWindow : public QObject {
    Q_OBJECT

private slots:
    void dateFieldsSteerTimeFields();
    void confirmPeriod_data();
    void confirmPeriod();
    void groupingAndLayoutsKept();
    void exportAsksAboutExistingFiles();
    void arrangesBesideTheEventLoop();
};

void TestSensorsTableWindow::dateFieldsSteerTimeFields()
{
    const QDateTime now = at("10.03.2026 14:25:37");
    // The dialog starts from the given now and offers the 24 hours before it.
    Tfrm_select_interval dialog({}, now);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Выборка данных"));
    // The last 24 hours, to the second.
    QCOMPARE(dialog.period().from, at("09.03.2026 14:25:37"));
    QCOMPARE(dialog.period().to, now);
    // Setting only the date moves the start day and keeps the time of day, 14:25:37.
    dialog.DateTimePicker1->setDate(QDate(2026, 3, 1));
    QCOMPARE(dialog.period().from, at("01.03.2026 14:25:37"));
    dialog.DateTimePicker2->setDate(QDate(2026, 3, 5));
    QCOMPARE(dialog.period().to, at("05.03.2026 14:25:37"));
    // The end date is the latest the start date accepts.
    dialog.DateTimePicker1->setDate(QDate(2026, 3, 8));
    QCOMPARE(dialog.DateTimePicker1->date(), QDate(2026, 3, 5));
    QCOMPARE(dialog.period().from, at("05.03.2026 14:25:37"));
}

void TestSensorsTableWindow::confirmPeriod_data()
{
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("to");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<QString>("message");
    // Both ends count. From 10:00:01 to 10:00:02 covers two seconds with two nodes each, giving
    // the four Cross rows checked below.
    QTest::newRow("rows, seconds counted") << at("01.03.2026 10:00:01") << at("01.03.2026 10:00:02")
                                           << kHistoryRowLimit << true << QString();
    // A period with no stored polls closes the table without any message.
    QTest::newRow("no rows: no message") << at("01.03.2026 10:00:03") << at("01.03.2026 10:59:59")
                                         << kHistoryRowLimit << false << QString();
    QTest::newRow("start after end") << at("01.03.2026 10:00:02") << at("01.03.2026 10:00:01")
                                     << kHistoryRowLimit << false << QString();
    // The whole range holds 72 rows, which exceeds the limit of 71, so the limit message is shown.
    QTest::newRow("above the limit") << at("01.03.2026 10:00:00") << at("01.03.2026 10:00:02") << qint64(71)
                                     << false << history_limit_text(71);
}

void TestSensorsTableWindow::confirmPeriod()
{
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, to);
    QFETCH(qint64, limit);
    QFETCH(bool, opened);
    QFETCH(QString, message);
    HistoryFixture db(QStringLiteral("sqlite"));
    QVERIFY(db.ok());
    // The 72 rows are three seconds times two nodes, which is six polls of 12 channels each.
    QVERIFY(db.bulk(at("01.03.2026 10:00:00"), 3, 2, 1)); // 10:00:00 .. 10:00:02, 72 rows
    Messages messages;
    TableTest tables(db);
    // The dialog calls this for the chosen period and receives the table window it opens.
    auto *dialog = new Tfrm_select_interval([&](const HistoryPeriod &p) { return tables.open(p, limit); });
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<Tfrm_select_interval> alive(dialog);
    dialog->show();
    // DateTimePicker3 and DateTimePicker4 carry the full start and end times, seconds included.
    dialog->DateTimePicker3->setDateTime(from);
    dialog->DateTimePicker4->setDateTime(to);
    QSignalSpy confirmed(dialog, &Tfrm_select_interval::confirmed);
    dialog->BitBtn1->click();
    // The confirmed signal carries whether the period opened.
    QTRY_COMPARE_WITH_TIMEOUT(confirmed.size(), 1, 60000);
    QCOMPARE(confirmed.at(0).at(0).toBool(), opened);
    QStringList texts;
    for (const DialogRequest &r : messages.messages())
        texts << r.text;
    QCOMPARE(texts, message.isEmpty() ? QStringList() : QStringList{message});
    if (!opened) {
        // On failure the table window closes and is deleted, while the dialog stays for another
        // period.
        QTRY_VERIFY(!tables.last);       // the table window closed again
        QVERIFY(alive && alive->isVisible()); // the dialog stays for another try
        delete dialog;
        return;
    }
    // On success the dialog closes and is deleted.
    QTRY_VERIFY(!alive);
    Tfrm_sensors *table = tables.last;
    QVERIFY(table);
    QCOMPARE(table->windowTitle(), QStringLiteral("История состояний"));
    QCOMPARE(table->tabs()->currentWidget(), table->grid(HistoryView::Cross));
    QVERIFY(waitLoaded(table, HistoryView::Cross));
    HistoryTreeModel *cross = table->grid(HistoryView::Cross)->model();
    QCOMPARE(cross->rowCount(), 4);
    // Rows are newest first. The four rows are two nodes at 10:00:02 followed by two at 10:00:01.
    QCOMPARE(cross->index(0, 0).data().toString(), QStringLiteral("01.03.2026 10:00:02")); // newest first
    QCOMPARE(cross->index(3, 0).data().toString(), QStringLiteral("01.03.2026 10:00:01"));
    // In the Cross view, channel columns begin at column 2.
    QCOMPARE(cross->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Канал 1"));
    // Column 1 is centred, while channel values are right-aligned.
    QCOMPARE(cross->index(0, 1).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    QCOMPARE(cross->index(0, 2).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    // "Вид 1" is read when first shown.
    QVERIFY(!table->session()->isLoaded(HistoryView::Rows));
    table->tabs()->setCurrentWidget(table->grid(HistoryView::Rows));
    QVERIFY(waitLoaded(table, HistoryView::Rows));
    // Those 48 rows are four polls times 12 channels.
    QCOMPARE(table->grid(HistoryView::Rows)->model()->rowCount(), 48);
    table->close();
}

void TestSensorsTableWindow::groupingAndLayoutsKept()
{
    HistoryFixture db(QStringLiteral("sqlite"));
    QVERIFY(db.ok());
    // Nine polls come from three seconds times three nodes.
    QVERIFY(db.bulk(at("01.03.2026 10:00:00"), 3, 3, 1)); // 9 polls, 108 rows
    TableTest tables(db);
    const HistoryPeriod period{at("01.03.2026 10:00:00"), at("01.03.2026 10:00:02")};
    {
        QFile damaged(tables.iniFile(kGrid2IniName));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        // An order that repeats one index is not a valid column order, so the grid must fall back
        // to the defaults below.
        damaged.write("[Layout]\r\nOrder=9,9\r\n");
    }
    Tfrm_sensors *table = tables.open(period);
    QVERIFY(openAndWait(table));
    HistoryGrid *grid2 = table->grid(HistoryView::Cross);
    // The damaged file gave the default layout.
    QCOMPARE(grid2->layout().order, GridLayout::defaults(HistoryView::Cross).order);
    QCOMPARE(grid2->layout().sortColumn, 0);
    QCOMPARE(grid2->layout().sortOrder, Qt::DescendingOrder);

    // "Группировать" shows the panel; the header "Узел" dragged onto it groups by node.
    grid2->groupAction()->trigger();
    QTRY_VERIFY(grid2->groupPanel()->isVisible());
    QHeaderView *header = grid2->header();
    // The press lands 5 px inside section 1, the node column. The drop point is the group panel's
    // centre mapped into the header viewport's coordinates.
    const QPoint press(header->sectionViewportPosition(1) + 5, header->height() / 2);
    const QPoint onPanel =
        header->viewport()->mapFromGlobal(grid2->groupPanel()->mapToGlobal(grid2->groupPanel()->rect().center()));
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, press);
    QTest::mouseMove(header->viewport(), onPanel);
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, onPanel);
    HistoryTreeModel *model = grid2->model();
    QCOMPARE(model->groups(), QList<int>{1});
    // The press and release on the header must not count as a click that sorts.
    QCOMPARE(grid2->layout().sortColumn, 0); // the drop was no sorting click
    // There are three groups, one per node. Group 2 shows its count of three polls, and its
    // children are newest first with the node in column 1.
    QCOMPARE(model->rowCount(), 3);
    const QModelIndex node2 = model->index(1, 0);
    QCOMPARE(node2.data().toString(), QStringLiteral("Узел: 2 (3)"));
    QCOMPARE(model->rowCount(node2), 3);
    QCOMPARE(model->index(0, 0, node2).data().toString(), QStringLiteral("01.03.2026 10:00:02"));
    QCOMPARE(model->index(0, 1, node2).data().toString(), QStringLiteral("2"));
    QCOMPARE(model->parent(model->index(2, 3, node2)), node2);

    // Values cannot be grouped on; a channel can.
    HistoryGrid *grid1 = table->grid(HistoryView::Rows);
    // groupBy rejects column 3 and accepts column 2 in the Rows grid.
    QVERIFY(!grid1->groupBy(3));
    QVERIFY(grid1->groupBy(2));
    // Columns moved and resized, a sort by clicking a header.
    QHeaderView *h = grid2->header();
    // Logical column 13 is moved to visual position 2, so the saved order lists 13 at position 2.
    // sectionViewportPosition takes a logical index, so the click sorts logical column 2.
    h->moveSection(h->visualIndex(13), 2);
    h->resizeSection(0, 177);
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                      QPoint(h->sectionViewportPosition(2) + 5, h->height() / 2));
    QCOMPARE(grid2->layout().sortColumn, 2);
    // Both layouts are captured after the changes and must come back the same when reopened from
    // the same ini files, together with the visible group panel.
    const GridLayout rows = grid1->layout();
    const GridLayout cross = grid2->layout();
    QCOMPARE(cross.order.at(2), 13);
    QCOMPARE(cross.widths.at(0), 177);

    table->close();
    // Reopening waits until the first window has been deleted.
    QTRY_VERIFY(!tables.last);
    Tfrm_sensors *again = tables.open(period);
    QCOMPARE(again->grid(HistoryView::Rows)->layout(), rows);
    QCOMPARE(again->grid(HistoryView::Cross)->layout(), cross);
    QVERIFY(again->grid(HistoryView::Cross)->groupPanel()->isVisible());
    again->close();
}

void TestSensorsTableWindow::exportAsksAboutExistingFiles()
{
    HistoryFixture db(QStringLiteral("sqlite"));
    QVERIFY(db.ok());
    // The 36 rows are three polls of 12 channels.
    QVERIFY(db.bulk(at("01.03.2026 10:00:00"), 3, 1, 1)); // 3 polls, 36 rows
    TableTest tables(db);
    Tfrm_sensors *table = tables.open({at("01.03.2026 10:00:00"), at("01.03.2026 10:00:02")});
    QVERIFY(openAndWait(table));
    QTemporaryDir dir;
    QString chosen = dir.filePath(QStringLiteral("out"));
    // The save dialog is replaced by a coroutine returning chosen. It is captured by reference, so
    // changing chosen later redirects the next export.
    table->setSaveDialog([&chosen](QWidget *, ExportFormat) -> QCoro::Task<QString> { co_return QString(chosen); });
    // One export writes two files from one base name, base.txt and base2.txt. Only the second
    // exists beforehand.
    const QString first = dir.filePath(QStringLiteral("out.txt"));
    const QString second = dir.filePath(QStringLiteral("out2.txt"));
    {
        QFile old(second);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    Messages messages;
    QSignalSpy finished(table, &Tfrm_sensors::exportFinished);

    // One question names the existing file; No writes nothing.
    messages.answer = QMessageBox::No;
    table->exportAction(ExportFormat::Text)->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(messages.messages().size(), 1);
    QCOMPARE(messages.messages().at(0).icon, QMessageBox::Question);
    // The question names only the file that already exists.
    QVERIFY(messages.messages().at(0).text.contains(QDir::toNativeSeparators(second)));
    QVERIFY(!messages.messages().at(0).text.contains(QDir::toNativeSeparators(first)));
    QCOMPARE(fileBytes(second), QByteArray("old"));
    // After No, not even the new first file is written.
    QVERIFY(!QFileInfo::exists(first));

    // Yes: both views with all their rows, "Вид 1" although its tab was never shown.
    messages.answer = QMessageBox::Yes;
    table->exportAction(ExportFormat::Text)->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 60000);
    QVERIFY(finished.at(1).at(0).toBool());
    const QList<QByteArray> lines1 = fileBytes(first).split('\n');
    // There are two leading lines, then 36 rows, then the empty piece that follows the final
    // newline. Lines end with CRLF, so each piece keeps its '\r'.
    QCOMPARE(lines1.size(), 2 + 36 + 1);
    QCOMPARE(lines1.at(0), to_cp1251(QStringLiteral("Дата/Время   Узел   Канал   Нижний уровень   Измерение   Верхний уровень\r")));
    // Decimal values use a comma.
    QCOMPARE(lines1.at(2), to_cp1251(QStringLiteral("01.03.2026 10:00:02   1   1   -1,5   2,1   100,25\r")));
    QVERIFY(fileBytes(second).startsWith(to_cp1251(QStringLiteral("Дата/время   Узел   Канал 1   "))));
    // The second file holds three Cross rows, one per poll.
    QCOMPARE(fileBytes(second).split('\n').size(), 2 + 3 + 1);

    // A file that cannot be written: the general error message names it, nothing is left.
    chosen = dir.filePath(QStringLiteral("missing/out"));
    table->exportAction(ExportFormat::Excel)->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 3, 60000);
    QCOMPARE(finished.at(2).at(0).toBool(), false);
    QCOMPARE(messages.messages().last().icon, QMessageBox::Critical);
    QVERIFY(messages.messages().last().text.contains(QStringLiteral("out.xls")));
    // A failed export does not create the missing directory.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
    table->close();
}

// A store too large to sort in one turn of the event loop is sorted and grouped
// on a worker thread: the grid goes on showing what it had meanwhile, then takes
// the new order and groups together.
void TestSensorsTableWindow::arrangesBesideTheEventLoop()
{
    HistoryFixture db(QStringLiteral("sqlite"));
    QVERIFY(db.ok());
    // The 120 polls are 30 seconds times four nodes.
    QVERIFY(db.bulk(at("01.03.2026 10:00:00"), 30, 4, 1)); // 120 polls
    TableTest tables(db);
    Tfrm_sensors *table = tables.open({at("01.03.2026 10:00:00"), at("01.03.2026 10:00:29")});
    QVERIFY(openAndWait(table));
    HistoryGrid *grid2 = table->grid(HistoryView::Cross);
    HistoryTreeModel *model = grid2->model();
    // The arranging started by opening must finish before the threshold is lowered.
    QTRY_VERIFY(!model->isArranging());
    // With the threshold at 10, the 120 rows take the worker-thread path.
    model->setAsyncRows(10); // 120 rows count as large here
    const QString newest = model->index(0, 0).data().toString();
    QCOMPARE(newest, QStringLiteral("01.03.2026 10:00:29"));

    // Sorted by "Канал 1", ascending: the old order stays until the new one is there.
    QHeaderView *h = grid2->header();
    h->setSortIndicator(2, Qt::AscendingOrder);
    // Arranging is already under way, while the rows still show the previous newest-first order.
    QVERIFY(model->isArranging());
    QCOMPARE(model->index(0, 0).data().toString(), newest);
    QTRY_VERIFY(!model->isArranging());
    double last = -1;
    for (int r = 0; r < model->rowCount(); ++r) {
        const double v = model->index(r, 2).data().toString().replace(u',', u'.').toDouble();
        QVERIFY(v >= last);
        last = v;
    }
    QCOMPARE(grid2->layout().sortColumn, 2);

    // Grouped by node: shown with its groups once arranged, in the tree.
    QVERIFY(grid2->groupBy(1));
    QVERIFY(model->isArranging());
    // The layout records the grouping at once, while the model's groups follow when arranging
    // finishes.
    QCOMPARE(grid2->layout().groups, QList<int>{1}); // what was asked for, already
    QTRY_COMPARE(model->groups(), QList<int>{1});
    // The four groups are one per node, and each holds 30 polls.
    QCOMPARE(model->rowCount(), 4);
    QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("Узел: 1 (30)"));
    QVERIFY(qobject_cast<QTreeView *>(grid2->currentView()));
    table->close();
}

QTEST_MAIN(TestSensorsTableWindow)
#include "test_sensors_table_window.moc"
