/*
 * Sets up the scripted runs. Each option under --autostart hooks Polling::passFinished with its
 * own pass counter and acts on the second pass. The --scan options instead wait for the main
 * window, register a callback for the end of the next scan, and only then start that scan. A
 * screenshot is taken through one shared helper: it waits half a second, then saves the primary
 * screen. Options are checked independently, so several may be set up at once, except that the
 * plain screenshot runs only when no other option claims the picture.
 */
#include "app/demo_script.h"

#include "app/child_windows.h"
#include "app/mainform.h"
#include "app/station_app.h"
#include "engine/device_refresh.h"
#include "engine/history_session.h"
#include "engine/line_health.h"
#include "engine/node_list.h"
#include "engine/wizard.h"
#include "windows/device_window.h"
#include "windows/history_chart_window.h"
#include "windows/line_health_window.h"
#include "windows/select_interval_dialog.h"
#include "windows/sensors_table_window.h"
#include "windows/wizard_window.h"

#include <QAction>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

namespace qlx {

// Looks up only the first occurrence of `flag` and takes the next element as is, even if it is
// another option: {"--chart", "3:2"} gives "3:2", while a trailing "--chart" gives an empty
// string.
QString argument_after(const QStringList &args, const QString &flag)
{
    const qsizetype i = args.indexOf(flag);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : QString();
}

namespace {

// The node the wizard reads with --wizard: node 8 of the demo line, the one in upper alarm.
constexpr int kWizardNode = 8;

// --wizard: the debugging wizard scans the line, then the operator's steps for a read of
// registers 0 and 1 of node 8 on the page "Функция 03Н"; `answered` runs once the answer
// is shown.
void run_wizard_exchange(StationApp &station, const std::function<void()> &answered)
{
    TFrm_wizard *window = station.windows().openWizard();
    Wizard *wizard = window->wizard();
    // Both connections are single-shot and are made before Button1Click starts the scan, so
    // neither handler can miss its signal. The row in the wizard's found list is taken as the row
    // in its list box.
    QObject::connect(
        wizard, &Wizard::scanFinished, window,
        [window, wizard] {
            const qsizetype row = wizard->found().indexOf(kWizardNode);
            // Without node 8 nothing is pressed, so `answered` never runs and no picture is taken.
            if (row < 0) {
                std::fprintf(stderr, "quorlex-station: the wizard did not find node %d\n", kWizardNode);
                return;
            }
            // Fills the fields and presses Button2, then Button3, in the order an operator would.
            window->findChild<QListWidget *>(QStringLiteral("ListBox"))->setCurrentRow(int(row));
            window->findChild<QLineEdit *>(QStringLiteral("Edit_03_adr"))->setText(QStringLiteral("0"));
            window->findChild<QLineEdit *>(QStringLiteral("Edit_03_kol"))->setText(QStringLiteral("2"));
            window->findChild<QPushButton *>(QStringLiteral("Button2"))->click();
            window->findChild<QPushButton *>(QStringLiteral("Button3"))->click();
        },
        Qt::SingleShotConnection);
    QObject::connect(
        wizard, &Wizard::answered, window, [answered] { answered(); }, Qt::SingleShotConnection);
    window->Button1Click();
}

} // namespace

// Examples: "12:4" gives (12, 4). "3:2:1" has three parts, "a:2" fails toInt, and "0:5" is out of
// range; each of these gives nullopt.
std::optional<std::pair<int, int>> chart_target(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 2)
        return std::nullopt;
    bool addressOk = false;
    bool channelOk = false;
    const int address = parts[0].toInt(&addressOk);
    const int channel = parts[1].toInt(&channelOk);
    if (!addressOk || !channelOk || address < 1 || address > 255 || channel < 1 || channel > 12)
        return std::nullopt;
    return std::make_pair(address, channel);
}

void script_demo(StationApp &station, const QStringList &args)
{
    const QString shot = argument_after(args, QStringLiteral("--screenshot"));
    // The delay runs on the station's event loop. A failed save is only reported, and the run goes
    // on.
    const auto takeScreenshot = [&station, shot] {
        QTimer::singleShot(500, &station, [shot] {
            const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(0);
            if (!picture.save(shot))
                std::fprintf(stderr, "quorlex-station: cannot save %s\n", qPrintable(shot));
        });
    };
    const auto chart = chart_target(argument_after(args, QStringLiteral("--chart")));
    if (chart && args.contains(QStringLiteral("--autostart"))) {
        // Opened once the first pass has stored every node and the second has begun
        // the lines; the picture waits for six polls on the chart.
        constexpr int kShotRows = 6;
        // The lambda is not mutable, so the count lives behind a shared_ptr. Each option gets its
        // own counter.
        auto passes = std::make_shared<int>(0);
        QObject::connect(
            &station.polling(), &Polling::passFinished, &station, [&station, passes, chart, shot, takeScreenshot] {
                // The connection stays after pass 2; later passes return here.
                if (++*passes != 2)
                    return;
                HistoryChartWindow *window = station.windows().openHistoryChart();
                window->sensorField()->setEditText(QString::number(chart->first));
                window->channelField()->setEditText(QString::number(chart->second));
                window->setAutoRefresh(true);
                if (shot.isEmpty())
                    return;
                // With auto refresh on, `loaded` fires on every refresh. The flag keeps it to one
                // picture, at the first load with at least six rows: loads of 4, 5, 6 and 7 rows
                // take the picture at 6.
                auto taken = std::make_shared<bool>(false);
                QObject::connect(window, &HistoryChartWindow::loaded, &station, [taken, takeScreenshot](int rows) {
                    if (rows < kShotRows || *taken)
                        return;
                    *taken = true;
                    takeScreenshot();
                });
            });
    }
    const int logViewer = argument_after(args, QStringLiteral("--log-viewer")).toInt();
    if (logViewer > 0 && args.contains(QStringLiteral("--autostart"))) {
        auto passes = std::make_shared<int>(0);
        QObject::connect(
            &station.polling(), &Polling::passFinished, &station, [&station, passes, logViewer, shot, takeScreenshot] {
                if (++*passes != 2)
                    return;
                // find_slot gives 0 when no slot holds the node.
                const int slot = find_slot(logViewer);
                if (slot == 0) {
                    std::fprintf(stderr, "quorlex-station: node %d was not found on the line\n", logViewer);
                    return;
                }
                station.windows().openLogViewer(slot);
                if (!shot.isEmpty())
                    takeScreenshot();
            });
    }
    const bool table = args.contains(QStringLiteral("--table"));
    if (table && args.contains(QStringLiteral("--autostart"))) {
        // The history table of the last 24 hours, confirmed as the operator would; the
        // picture once "Вид 2" is in.
        auto passes = std::make_shared<int>(0);
        QObject::connect(
            &station.polling(), &Polling::passFinished, &station, [&station, passes, shot, takeScreenshot] {
                if (++*passes != 2)
                    return;
                // `confirmed` is connected before BitBtn1 is clicked, so a signal sent during the
                // click is not lost.
                Tfrm_select_interval *dialog = station.windows().openHistoryTable();
                QObject::connect(
                    dialog, &Tfrm_select_interval::confirmed, &station, [&station, shot, takeScreenshot](bool opened) {
                        // The last table that findChildren returns is the one watched.
                        const QList<Tfrm_sensors *> tables =
                            station.mainForm().mdiArea()->findChildren<Tfrm_sensors *>();
                        if (!opened || tables.isEmpty() || shot.isEmpty())
                            return;
                        // If "Вид 2" is already loaded, viewLoaded for it may not come again, so
                        // the picture is taken at once.
                        if (tables.constLast()->session()->isLoaded(HistoryView::Cross)) {
                            takeScreenshot();
                            return;
                        }
                        QObject::connect(tables.constLast(), &Tfrm_sensors::viewLoaded, &station,
                            [takeScreenshot](HistoryView view) {
                                if (view == HistoryView::Cross)
                                    takeScreenshot();
                            });
                    });
                dialog->BitBtn1->click();
            });
    }
    const bool lineHealth = args.contains(QStringLiteral("--line-health"));
    if (lineHealth && args.contains(QStringLiteral("--autostart"))) {
        // The window "Связь"; the picture two passes after a node first stands out.
        auto passes = std::make_shared<int>(0);
        // 0 means no pass chosen yet, a positive value is the pass to shoot at, and -1 means done.
        // If a node first stands out at pass 3, the picture is taken at pass 5.
        auto shotAt = std::make_shared<int>(0);
        QObject::connect(
            &station.polling(), &Polling::passFinished, &station, [&station, passes, shotAt, shot, takeScreenshot] {
                ++*passes;
                // The window opens at pass 2 whether or not a picture is asked for.
                if (*passes == 2)
                    station.windows().openLineHealth();
                if (*passes < 2 || shot.isEmpty() || *shotAt < 0)
                    return;
                if (*shotAt == 0) {
                    const QList<HealthRow> rows = station.engine().lineHealth().rows();
                    for (const HealthRow &r : rows)
                        if (r.address != 0 && r.standsOut)
                            *shotAt = *passes + 2;
                }
                // Calling openLineHealth again brings the open window forward rather than opening
                // another one.
                if (*shotAt > 0 && *passes >= *shotAt) {
                    *shotAt = -1;
                    // In front of the monitor, as large as the frame.
                    if (auto *sub = qobject_cast<QMdiSubWindow *>(station.windows().openLineHealth()->parentWidget()))
                        sub->showMaximized();
                    takeScreenshot();
                }
            });
    }
    // Only when no other option takes its own picture. --scan takes its own picture, so it is
    // excluded too.
    if (!shot.isEmpty() && !chart && !table && !lineHealth && logViewer <= 0 &&
        args.contains(QStringLiteral("--autostart")) && !args.contains(QStringLiteral("--scan"))) {
        // The first pass reads every node in full, the second shows the monitor as it runs.
        auto passes = std::make_shared<int>(0);
        QObject::connect(&station.polling(), &Polling::passFinished, &station, [passes, takeScreenshot] {
            if (++*passes == 2)
                takeScreenshot();
        });
    }
    // toInt of an absent value is 0, which reads as "no front panel".
    const int frontPanel = argument_after(args, QStringLiteral("--front-panel")).toInt();
    const bool wizard = args.contains(QStringLiteral("--wizard"));
    if (args.contains(QStringLiteral("--scan"))) {
        QObject::connect(
            &station, &StationApp::mainWindowShown, &station, [&station, shot, takeScreenshot, frontPanel, wizard] {
                // Once the scan summary is in the event log, the picture shows the found nodes,
                // the device window of the node asked for after its first refresh, or the
                // wizard after its scan and its exchange with node 8.
                station.afterNextScan([&station, shot, takeScreenshot, frontPanel, wizard] {
                    // The wizard wins over --front-panel when both are given.
                    if (wizard) {
                        run_wizard_exchange(station, [shot, takeScreenshot] {
                            if (!shot.isEmpty())
                                takeScreenshot();
                        });
                        return;
                    }
                    if (frontPanel <= 0) {
                        if (!shot.isEmpty())
                            takeScreenshot();
                        return;
                    }
                    const int slot = find_slot(frontPanel);
                    TFrm_quorlex *window =
                        slot == 0 ? nullptr
                                  : station.windows().openDeviceWindow(slot, node_item_text(slot, frontPanel));
                    // Null both for an unknown node and when openDeviceWindow refuses the slot.
                    if (!window) {
                        std::fprintf(stderr, "quorlex-station: node %d was not found on the line\n", frontPanel);
                        return;
                    }
                    // The first switch of `updating` to false marks the end of the first refresh.
                    // The connection is single-shot, so only one picture is taken.
                    if (!shot.isEmpty())
                        QObject::connect(
                            window->refresh(), &DeviceRefresh::updatingChanged, &station,
                            [takeScreenshot](bool updating) {
                                if (!updating)
                                    takeScreenshot();
                            },
                            Qt::SingleShotConnection);
                });
                // The event panel is shown so that the scan summary is on screen. The scan is
                // triggered only after afterNextScan is registered.
                station.mainForm().actions().eventPanel->setChecked(true);
                station.mainForm().actions().refreshNetwork->trigger();
            });
    }
}

} // namespace qlx
