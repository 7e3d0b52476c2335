// The station's desktop program: the arguments are checked, then the program
// runs one of its modes (a new station folder, an export of the history, the
// station without a window, or the station with its windows). The options are
// those of the usage text kUsage below, which --help prints; the scripted runs
// (--autostart, --scan and their companions) are set up in app/demo_script.h.
#include "base/station_folder.h"
#include "app/demo_script.h"
#include "app/display_check.h"
#include "app/station_app.h"
#include "widgets/dialog_seam.h"
#include "engine/headless_station.h"
#include "engine/history_session.h"
#include "engine/station_engine.h"
#include "widgets/task_owner.h"

#include <QApplication>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <cstring>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace qlx;

namespace {

int signalPipe[2] = {-1, -1};

void on_signal(int signo)
{
    const char c = static_cast<char>(signo);
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}

// Reports an error that escaped the message loop, then ends the program.
QCoro::Task<void> report_fatal()
{
    co_await DialogSeam::ask(nullptr, kFatalCaption, kFatalText, QMessageBox::Critical,
                             QMessageBox::Ok | QMessageBox::Cancel);
    QCoreApplication::exit(1);
}

class StationApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "quorlex-station: %s\n", e.what());
            if (!m_failed) {
                m_failed = true;
                m_report.start(report_fatal());
            }
            return false;
        }
    }

private:
    bool m_failed = false;
    // Keeps the last-resort report while its message box is open. An error of the
    // report itself is only logged (the owner logs every error): the program ends
    // either way.
    TaskOwner m_report{[](const QString &) {}};
};

// --init needs no display: it only writes the station folder.
int initialise_folder(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString dir = argument_after(args, QStringLiteral("--init"));
    QString error = QStringLiteral("--init needs a folder");
    if (dir.isEmpty()
        || !StationEngine::initialiseFolder(StationFolder(dir), argument_after(args, QStringLiteral("--port")), &error)) {
        std::fprintf(stderr, "quorlex-station: %s\n", qPrintable(error));
        return 2;
    }
    return 0;
}

// The exit status of an export whose period holds no rows.
constexpr int kExportEmptyStatus = 3;

// --export needs no display: the history of a period into files, for a scheduled export.
// Exit status 0 written, 1 failed (what failed on stderr), 2 a mistyped command
// (a time, a file name, a period that ends before it starts), 3 nothing recorded
// in the period (no file written; said on stderr).
int export_history(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString file = argument_after(args, QStringLiteral("--export"));
    const auto time = [&args](const char *flag) {
        return parse_export_time(argument_after(args, QString::fromLatin1(flag)));
    };
    const HistoryPeriod period{time("--from"), time("--to")};
    if (!period.from.isValid() || !period.to.isValid()) {
        std::fprintf(stderr, "quorlex-station: --export needs --from and --to as \"dd.mm.yyyy hh:mm:ss\"\n");
        return 2;
    }
    if (period.to < period.from) {
        std::fprintf(stderr, "quorlex-station: --from must not come after --to\n");
        return 2;
    }
    if (!export_format_of(file)) {
        std::fprintf(stderr, "quorlex-station: --export needs a file named .htm, .xls or .txt, not %s\n", qPrintable(file));
        return 2;
    }
    const StationFolder folder = StationFolder::fromArguments(args);
    TDM_local dm;
    try {
        dm.open_history_database(folder.bdDir());
    } catch (const HistoryDbError &e) {
        std::fprintf(stderr, "quorlex-station: Запись в базу данных невозможна: %s\n", qPrintable(e.text()));
        return 1;
    }
    int status = 1;
    auto task = [](TDM_local &dm, HistoryPeriod period, QString file, StationFolder folder, int *status) -> QCoro::Task<void> {
        const ExportOutcome outcome =
            co_await export_period(dm, period, file, GridLayout::read(folder.iniFile(kGridIniName), HistoryView::Rows),
                                   GridLayout::read(folder.iniFile(kGrid2IniName), HistoryView::Cross));
        if (!outcome.text.isEmpty())
            std::fprintf(stderr, "quorlex-station: %s\n",
                         qPrintable(QString(outcome.text).replace(QStringLiteral("\n\r"), QStringLiteral(" "))));
        switch (outcome.status) {
        case ExportOutcome::Status::Written: *status = 0; break;
        case ExportOutcome::Status::Failed: *status = 1; break;
        case ExportOutcome::Status::Empty: *status = kExportEmptyStatus; break;
        }
        QCoreApplication::exit(*status);
    }(dm, period, file, folder, &status);
    if (!task.isReady())
        QCoreApplication::exec();
    return status;
}

// --headless needs no display: the station records as a service, its event log on
// standard error. A station that cannot start says why in one line, exit status 1.
int run_headless(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    HeadlessStation::journalQtMessages();
    HeadlessStation station(StationFolder::fromArguments(QCoreApplication::arguments()));
    QObject::connect(&station, &HeadlessStation::finished, &app, [](int code) { QCoreApplication::exit(code); },
                     Qt::QueuedConnection);
    station.catchTerminationSignals();
    if (const QString error = station.start(); !error.isEmpty()) {
        std::fputs(EventLog::journalLine(QStringLiteral("quorlex-station: ") + error, EventLog::Priority::Error).constData(),
                   stderr);
        return 1;
    }
    return QCoreApplication::exec();
}

// The one description of the options: printed by --help (and from it the man
// page) and after a mistyped command.
const char kUsage[] =
    "Usage: quorlex-station [--home DIR] [--autostart [--chart ADDR:CHANNEL | --log-viewer ADDR | --table | --line-health]] [--scan [--front-panel ADDR | --wizard]] [--screenshot FILE]\n"
    "  or:  quorlex-station --init DIR [--port PATH]\n"
    "  or:  quorlex-station --headless [--home DIR]\n"
    "  or:  quorlex-station [--home DIR] --export FILE --from \"dd.mm.yyyy hh:mm:ss\" --to \"dd.mm.yyyy hh:mm:ss\"\n"
    "  or:  quorlex-station --help\n"
    "\n"
    "The station's windows need a display; without one the program says so in one\n"
    "line and ends with status 1. --init, --headless, --export and --help need none.\n"
    "\n"
    "  --home DIR          the station folder (default: the program's folder)\n"
    "  --init DIR          make a ready station folder with the serial port PATH, and exit\n"
    "  --port PATH         with --init: the serial port of the new folder\n"
    "  --headless          no window and no display: open the port of the settings, scan when\n"
    "                      no node is known, poll and record until SIGTERM; the event log goes\n"
    "                      to standard error with syslog priority prefixes (<3>, <4>, <6>)\n"
    "  --export FILE       write the history of the period --from .. --to (both included) into\n"
    "                      FILE and FILE2 (\"Вид 1\" and \"Вид 2\"; .htm, .xls or .txt) and exit,\n"
    "                      without a display; an existing file is not replaced. Exit status:\n"
    "                      0 written, 1 failed, 2 mistyped command, 3 no rows in the period\n"
    "  --autostart         once the main window is shown, press the one-button start below the\n"
    "                      node list (\"Авт. обновление каждые N сек.\"): scan, tick every node, poll\n"
    "  --chart ADDR:CHANNEL with --autostart: after the second polling pass open a history\n"
    "                      chart of channel CHANNEL (1..12) of node ADDR, its refresh on\n"
    "  --log-viewer ADDR   with --autostart: after the second polling pass open the text-log\n"
    "                      viewer of node ADDR\n"
    "  --table             with --autostart: after the second polling pass open the history\n"
    "                      table of the last 24 hours\n"
    "  --line-health       with --autostart: after the second polling pass open the window\n"
    "                      \"Связь\"\n"
    "  --scan              scan the line once the main window is shown\n"
    "  --front-panel ADDR  with --scan: open the device window of node ADDR after the scan\n"
    "  --wizard            with --scan: open the debugging wizard after the scan, run its scan,\n"
    "                      then read registers 0 and 1 of node 8 with function 03\n"
    "  --screenshot FILE   save a picture of the screen into FILE: with --scan after the scan\n"
    "                      (after the device window's first refresh with --front-panel, after\n"
    "                      the wizard's answer with --wizard); with --autostart after the second\n"
    "                      polling pass (once the chart has drawn six polls with --chart, once\n"
    "                      the viewer is open with --log-viewer, once \"Вид 2\" is in with\n"
    "                      --table, two passes after a node first stands out with --line-health)\n"
    "  --help, -h          print this text and exit\n";

// Checks the arguments before any window system is touched: --help and a mistake
// need no display. Returns the exit status to end with, or -1 to go on.
int check_arguments(int argc, char *argv[])
{
    static const char *const withValue[] = {"--home", "--init", "--port", "--front-panel", "--screenshot", "--chart", "--log-viewer",
                                            "--export", "--from", "--to"};
    static const char *const flags[] = {"--autostart", "--scan", "--wizard", "--table", "--headless", "--line-health"};
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        bool known = false;
        for (const char *f : flags)
            known = known || std::strcmp(a, f) == 0;
        for (const char *v : withValue) {
            if (std::strcmp(a, v) != 0)
                continue;
            if (i + 1 >= argc) {
                std::fprintf(stderr, "quorlex-station: %s needs a value\n%s", a, kUsage);
                return 2;
            }
            ++i;
            known = true;
        }
        if (!known) {
            std::fprintf(stderr, "quorlex-station: unknown option %s\n%s", a, kUsage);
            return 2;
        }
        if (std::strcmp(a, "--chart") == 0 && !chart_target(QString::fromLocal8Bit(argv[i]))) {
            std::fprintf(stderr, "quorlex-station: --chart needs ADDR:CHANNEL (1..255:1..12), not %s\n", argv[i]);
            return 2;
        }
    }
    bool chart = false;
    bool autostart = false;
    for (int i = 1; i < argc; ++i) {
        chart = chart || std::strcmp(argv[i], "--chart") == 0 || std::strcmp(argv[i], "--log-viewer") == 0;
        autostart = autostart || std::strcmp(argv[i], "--autostart") == 0;
    }
    if (chart && !autostart) {
        std::fprintf(stderr, "quorlex-station: --chart and --log-viewer are used with --autostart\n%s", kUsage);
        return 2;
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (const int status = check_arguments(argc, argv); status >= 0)
        return status;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--init") == 0)
            return initialise_folder(argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--export") == 0)
            return export_history(argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--headless") == 0)
            return run_headless(argc, argv);

    require_display();
    StationApplication app(argc, argv);
    display_opened();
    QApplication::setApplicationName(QStringLiteral("Сеть датчиков Quorlink"));
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList args = QApplication::arguments();

    // A folder that is not there yet (a new user of the installed program) is made,
    // without port settings: the start dialog waits for "Настроить COM порт...".
    const StationFolder folder = StationFolder::fromArguments(args);
    if (!QFileInfo::exists(folder.root()))
        StationEngine::prepareFolder(folder);
    StationApp station(folder);
    QObject::connect(&station, &StationApp::finished, &app, [](int code) { QCoreApplication::exit(code); });

    // SIGTERM and SIGINT close the station as the operator would.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &station, [&station] {
            char c;
            [[maybe_unused]] const auto n = ::read(signalPipe[0], &c, 1);
            station.closeStation();
        });
        std::signal(SIGTERM, on_signal);
        std::signal(SIGINT, on_signal);
    }

    // A station restarted after a power cut resumes monitoring without an operator.
    if (args.contains(QStringLiteral("--autostart")))
        QObject::connect(&station, &StationApp::mainWindowShown, &station, [&station] { station.autostart(); });
    script_demo(station, args);
    station.start();
    return QApplication::exec();
}
