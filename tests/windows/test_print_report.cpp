// The state report window: the report a two-node monitor makes in both layouts,
// in a fixed-pitch font, saving through the dialog, printing in landscape and the
// monitor's direct print. The report text itself is tested window-less in
// tests/engine/test_report_lines.cpp, against the same fixtures.
#include "base/node_table.h"
#include "engine/station.h"
#include "widgets/dialog_seam.h"
#include "base/clock.h"
#include "storage/daily_logs.h"
#include "windows/monitor.h"
#include "windows/print_report.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTest>

using namespace qlx;

namespace {

// The report's update line is built from this pinned time, which the fixture files were written
// against.
const QDateTime kNow(QDate(2026, 3, 5), QTime(14, 7, 9));

// QLX_FIXTURES is a compile-time directory path. A missing fixture yields a one-line list naming
// it, so the comparison fails with a readable message instead of the test crashing.
QStringList fixtureLines(const QString &name)
{
    QFile file(QStringLiteral(QLX_FIXTURES "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("missing fixture ") + name};
    QString text = QString::fromUtf8(file.readAll());
    // Each fixture must end with exactly one newline. For "a\nb\n", chopping gives "a\nb", which
    // splits into two lines with no trailing empty entry.
    text.chop(1); // the file's final newline
    return text.split(QLatin1Char('\n'));
}

// Fills the monitor as a polling pass does: the address cell, then every
// channel through the cell writer.
void pollNode(Tfrm_monitor_auto2 &monitor, int slot, const QList<double> &values, const QList<int> &nu,
              const QList<int> &vu)
{
    // The address goes into column 0 of grid row slot.
    arr_cells(0, slot).text = QString::number(arr_nodes[slot].address);
    // Channel c goes to 1-based column c + 3, which is grid column c + 2, and 1-based row slot +
    // 1, which is grid row slot. A channel listed in nu or vu gets its lower or upper alarm flag
    // set to 1. For example, node 7's channel 3 is written with (1, 0).
    for (int channel = 1; channel <= 12; ++channel)
        monitor.formatCell(channel + 3, slot + 1, values.at(channel - 1), nu.contains(channel) ? 1 : 0,
                           vu.contains(channel) ? 1 : 0);
}

// Slot 1 holds address 7 and slot 2 holds address 12, as set up in init.
void pollBothNodes(Tfrm_monitor_auto2 &monitor)
{
    // Node 7: channel 3 below its lower setpoint, channel 4 above its upper one.
    pollNode(monitor, 1, {12.5, 0, -3.1, 100, 25.75, 0, 1, 2, 3, 4, 5, 6.5}, {3}, {4});
    // Node 12: a value wider than its column; channel 3 with both alarms.
    pollNode(monitor, 2, {-123456789, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0.5}, {3}, {3});
}

} // namespace

// These slots cover the report window built from a monitor: its text against the fixtures, its
// font, saving through a file dialog, and printing both from the window and directly.
class TestPrintReport : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void reportText_data();
    void reportText();
    void monitorWithoutPolledNodes();
    void saveWritesCp1251WithCrLf();
    void saveAsksBeforeReplacing();
    void printsLandscapeWithTitle();
    void printWithoutPrinterIsReported();
    void directPrintClosesTheReport();

private:
    Station *m_station = nullptr;
};

// The two addresses, 7 and 12, are the ones the fixture reports show.
void TestPrintReport::init()
{
    reset_node_table_state();
    reset_cell_grid();
    set_clock([] { return kNow; });
    m_station = new Station;
    const int addresses[] = {7, 12};
    for (int slot = 1; slot <= 2; ++slot) {
        arr_nodes[slot].address = addresses[slot - 1];
        m_station->nodeList().append(node_item_text(slot, addresses[slot - 1]));
        m_station->nodeList().setChecked(slot - 1, true);
    }
}

void TestPrintReport::cleanup()
{
    DialogSeam::setHandler({});
    set_clock({});
    delete m_station;
    m_station = nullptr;
}

void TestPrintReport::reportText_data()
{
    QTest::addColumn<bool>("multiLine");
    QTest::addColumn<QString>("fixture");
    // Each layout of the monitor has its own expected report file.
    QTest::newRow("single line") << false << QStringLiteral("report_single.txt");
    QTest::newRow("three lines a node") << true << QStringLiteral("report_multi.txt");
}

void TestPrintReport::reportText()
{
    QFETCH(bool, multiLine);
    QFETCH(QString, fixture);
    Tfrm_monitor_auto2 monitor(*m_station);
    monitor.findChild<QCheckBox *>(QStringLiteral("CheckBox_lines"))->setChecked(multiLine);
    pollBothNodes(monitor);

    // The QPointer lets the test see whether the report window is deleted before the explicit
    // delete at the end.
    QPointer<TFrm_print> report = monitor.Print_grid();
    QVERIFY(report);
    QCOMPARE(report->windowTitle(), QStringLiteral("Просмотр отчета"));
    QVERIFY(report->Memo()->isReadOnly());
    QCOMPARE(report->Memo()->lineWrapMode(), QPlainTextEdit::NoWrap);
    // Fixed pitch for real: narrow and wide characters, Latin and Cyrillic, take one
    // advance, so the columns line up.
    const QFontMetricsF metrics(report->Memo()->font());
    // The advance of 'W' is the reference width that every probe character must match.
    const qreal advance = metrics.horizontalAdvance(QLatin1Char('W'));
    QVERIFY(advance > 0);
    // The probe string mixes narrow Latin letters, punctuation, a digit, a pipe, a dash, a space
    // and Cyrillic letters. On failure the message names the font family actually chosen, to show
    // which font was picked.
    for (const QChar c : QStringLiteral("i.1|- ШыДж"))
        QVERIFY2(qFuzzyCompare(metrics.horizontalAdvance(c), advance),
                 qPrintable(QStringLiteral("'%1' is %2 wide, 'W' %3 in %4")
                                .arg(c)
                                .arg(metrics.horizontalAdvance(c))
                                .arg(advance)
                                .arg(QFontInfo(report->Memo()->font()).family())));
    const QStringList expected = fixtureLines(fixture);
    const QStringList actual = report->lines();
    // Lines are compared over the common prefix before the counts, so the first differing line is
    // reported rather than only a size mismatch.
    for (qsizetype i = 0; i < qMin(expected.size(), actual.size()); ++i)
        QCOMPARE(actual.at(i), expected.at(i));
    QCOMPARE(actual.size(), expected.size());

    // A snapshot: later updates do not reach a report already made.
    pollNode(monitor, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {}, {});
    QCOMPARE(report->lines(), actual);
    delete report;
}

void TestPrintReport::monitorWithoutPolledNodes()
{
    Tfrm_monitor_auto2 monitor(*m_station);
    const QStringList lines = monitor.Print_grid()->lines();
    // Each report line starts with kReportMargin, which is five spaces as the saved bytes below
    // show. The separator adds 133 dashes to it.
    const QString separator = kReportMargin + QString(133, QLatin1Char('-'));
    const QStringList expectedTail{separator,
                                   fixtureLines(QStringLiteral("report_single.txt")).at(11), // the header row
                                   separator, kReportMargin,
                                   kReportMargin + QStringLiteral("************ Конец отчета ************")};
    QCOMPARE(lines.mid(lines.size() - expectedTail.size()), expectedTail);
    QCOMPARE(lines.at(7), kReportMargin); // no update yet: an empty label
    // Ten lines come before the five-line tail, and no node rows appear between them.
    QCOMPARE(lines.size(), 10 + expectedTail.size());
}

void TestPrintReport::saveWritesCp1251WithCrLf()
{
    QTemporaryDir dir;
    // The directory handed to TFrm_print must exist, since the dialog is expected to open in it.
    const QString reports = dir.filePath(QStringLiteral("Reports"));
    QVERIFY(QDir().mkpath(reports));
    const QString path = reports + QStringLiteral("/state.txt");
    QStringList seen;
    // Requests that are not a file dialog are answered Ok. The file dialog's title, directory,
    // filters and default suffix are recorded before a name is chosen and the dialog is accepted.
    DialogSeam::setHandler([&](const DialogRequest &request) {
        auto *dialog = qobject_cast<QFileDialog *>(request.dialog);
        if (!dialog)
            return int(QMessageBox::Ok);
        seen << dialog->windowTitle() << dialog->directory().absolutePath() << dialog->nameFilters().join('|')
             << dialog->defaultSuffix();
        // The name has no extension, so the default suffix "txt" completes it to state.txt, the
        // path read back below.
        dialog->selectFile(reports + QStringLiteral("/state")); // the extension comes from the dialog
        QMetaObject::invokeMethod(dialog, "accept");
        return 0;
    });
    TFrm_print report(reports);
    const QStringList lines{kReportMargin, kReportMargin + QStringLiteral("Монитор состояний"), kReportMargin + "|  7|"};
    report.setLines(lines);

    QCoro::Task<void> save = report.saveClick();
    // QTRY runs the event loop until the coroutine finishes or 30 seconds pass.
    QTRY_VERIFY_WITH_TIMEOUT(save.isReady(), 30000);

    QCOMPARE(seen, (QStringList{QStringLiteral("Сохранить отчет"), reports,
                                QStringLiteral("Текстовые файлы (*.txt)|Все файлы (*.*)"), QStringLiteral("txt")}));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file is encoded in cp1251, and every line, including the last, ends with CRLF.
    QCOMPARE(file.readAll(), to_cp1251(QStringLiteral("     \r\n     Монитор состояний\r\n     |  7|\r\n")));
}

void TestPrintReport::saveAsksBeforeReplacing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old.txt"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();

    // No runs first and leaves "old" in place, so the Yes pass still finds an existing file to ask
    // about.
    for (const int answer : {int(QMessageBox::No), int(QMessageBox::Yes)}) {
        int dialogs = 0;
        QStringList questions;
        DialogSeam::setHandler([&](const DialogRequest &request) {
            // The overwrite question arrives as a Message request, while the file dialogs arrive
            // with their dialog object.
            if (request.kind == DialogRequest::Kind::Message) {
                questions << request.text;
                return answer;
            }
            auto *dialog = qobject_cast<QFileDialog *>(request.dialog);
            // After No the dialog comes back; the operator then cancels it.
            if (++dialogs == 1) {
                dialog->selectFile(path);
                QMetaObject::invokeMethod(dialog, "accept");
            } else {
                dialog->reject();
            }
            return 0;
        });
        TFrm_print report(dir.path());
        report.setLines({QStringLiteral("new")});
        QCoro::Task<void> save = report.saveClick();
        QTRY_VERIFY_WITH_TIMEOUT(save.isReady(), 30000);

        QCOMPARE(questions.size(), 1);
        QVERIFY(questions.first().contains(QStringLiteral("уже существует")));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Yes replaces the file with the new lines plus CRLF. No leaves the three original bytes.
        QCOMPARE(file.readAll(), answer == QMessageBox::Yes ? QByteArray("new\r\n") : QByteArray("old"));
        QCOMPARE(dialogs, answer == QMessageBox::Yes ? 1 : 2);
    }
}

void TestPrintReport::printsLandscapeWithTitle()
{
    QTemporaryDir dir;
    QPrinter printer;
    // PDF output needs no printer device. The page starts in portrait so the switch to landscape
    // can be seen.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath(QStringLiteral("report.pdf")));
    printer.setPageOrientation(QPageLayout::Portrait);
    QStringList lines;
    for (int i = 0; i < 200; ++i) // more than a page
        lines << kReportMargin + QString::number(i);

    // An empty string means printing succeeded, and any other value is the error text.
    QCOMPARE(print_report_lines(printer, lines), QString());

    QCOMPARE(printer.pageLayout().orientation(), QPageLayout::Landscape);
    QCOMPARE(printer.docName(), QStringLiteral("Отчет программы Quorlink"));
    QFile pdf(printer.outputFileName());
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    QVERIFY(bytes.startsWith("%PDF"));
    // "/Type /Page" also matches inside "/Type /Pages", so the page-tree entries are subtracted to
    // count the page objects alone.
    QVERIFY(bytes.count("/Type /Page") - bytes.count("/Type /Pages") >= 2); // more than one page
}

void TestPrintReport::printWithoutPrinterIsReported()
{
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    // PDF output with no file name cannot print, so an error text must come back.
    printer.setOutputFileName(QString());
    QVERIFY(!print_report_lines(printer, {QStringLiteral("x")}).isEmpty());

    // From the report window the failure reaches the general error message.
    QStringList errors;
    DialogSeam::setHandler([&](const DialogRequest &request) {
        if (request.icon == QMessageBox::Critical)
            errors << request.text;
        return int(QMessageBox::Ok);
    });
    // current_printer is shared across the application. The test changes it and restores its file
    // name afterwards.
    QPrinter &current = current_printer();
    const QString savedFile = current.outputFileName();
    current.setOutputFormat(QPrinter::PdfFormat);
    current.setOutputFileName(QString());
    QPointer<TFrm_print> report = new TFrm_print(QString());
    report->setLines({QStringLiteral("x")});
    report->show();
    // The failure from Print_report is shown as a Critical message through DialogSeam, and exactly
    // one is expected.
    report->Print_report();
    current.setOutputFileName(savedFile);
    QCOMPARE(errors.size(), 1);
    // Nothing was printed: the report stays to be saved or printed again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(report);
    QVERIFY(report->isVisible());
    delete report;
}

void TestPrintReport::directPrintClosesTheReport()
{
    QTemporaryDir dir;
    QPrinter &current = current_printer();
    current.setOutputFormat(QPrinter::PdfFormat);
    current.setOutputFileName(dir.filePath(QStringLiteral("direct.pdf")));
    QStringList errors;
    // Every dialog request counts as an error here, because direct printing should ask nothing.
    DialogSeam::setHandler([&](const DialogRequest &request) {
        errors << request.text;
        return int(QMessageBox::Ok);
    });
    Tfrm_monitor_auto2 monitor(*m_station);
    pollBothNodes(monitor);
    QPointer<TFrm_print> shown;
    // The test shows and tracks the window through reportWindowCreated. The QPointer turns null
    // once printNow's report is destroyed.
    connect(&monitor, &Tfrm_monitor_auto2::reportWindowCreated, this, [&](TFrm_print *window) {
        shown = window;
        window->show();
    });

    monitor.printNow();

    QVERIFY(errors.isEmpty());
    QVERIFY(QFileInfo(current.outputFileName()).size() > 0);
    QCOMPARE(current.pageLayout().orientation(), QPageLayout::Landscape);
    QTRY_VERIFY_WITH_TIMEOUT(shown.isNull(), 30000); // closed and destroyed once printed
    // Clearing the file name keeps later users of the shared printer from writing into the
    // temporary directory, which is removed at the end of this slot.
    current.setOutputFileName(QString());
}

QTEST_MAIN(TestPrintReport)
#include "test_print_report.moc"
