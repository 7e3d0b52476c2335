#include "app/child_windows.h"

#include "app/mainform.h"
#include "base/node_table.h"
#include "engine/device_refresh.h"
#include "engine/station_engine.h"
#include "engine/wizard.h"
#include "widgets/task_owner.h"
#include "windows/device_window.h"
#include "windows/history_chart_window.h"
#include "windows/line_health_window.h"
#include "windows/log_viewer_window.h"
#include "windows/monitor.h"
#include "windows/print_report.h"
#include "windows/select_interval_dialog.h"
#include "windows/sensors_table_window.h"
#include "windows/setpoint_dialogs.h"
#include "windows/wizard_window.h"

#include <QAction>
#include <QEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPushButton>

#include <algorithm>

namespace qlx {

namespace {

// The frame of a window of fixed size: never maximised, not even when the
// frame's other windows are (the frame maximises a window activated after a
// maximised one), so its title bar and its own size stay.
class FixedSizeSubWindow : public QMdiSubWindow {
public:
    using QMdiSubWindow::QMdiSubWindow;

protected:
    void changeEvent(QEvent *event) override
    {
        QMdiSubWindow::changeEvent(event);
        if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMaximized))
            QMetaObject::invokeMethod(
                this, [this] { showNormal(); }, Qt::QueuedConnection);
    }
};

} // namespace

ChildWindows::ChildWindows(StationEngine &engine, TMainForm &main, TaskOwner &tasks, QObject *parent)
    : QObject(parent),
      m_engine(engine),
      m_main(main),
      m_tasks(tasks)
{
}

QMdiSubWindow *ChildWindows::addChild(QWidget *window, Qt::WindowFlags flags)
{
    QMdiSubWindow *sub = nullptr;
    if (window->minimumSize() == window->maximumSize()) {
        sub = new FixedSizeSubWindow;
        sub->setWidget(window);
        sub->setWindowFlags(flags ? flags : kFixedBorder);
        m_main.mdiArea()->addSubWindow(sub);
    } else {
        sub = m_main.mdiArea()->addSubWindow(window, flags);
    }
    sub->setAttribute(Qt::WA_DeleteOnClose);
    window->setAttribute(Qt::WA_DeleteOnClose);
    return sub;
}

TFrm_quorlex *ChildWindows::openDeviceWindow(int slot, const QString &caption, bool readNow)
{
    if (slot < 1 || slot > kSlots || arr_nodes[slot].address == 0)
        return nullptr;
    // The refresh cycle belongs to the engine: it outlives the window by as long as
    // its last read takes.
    auto *refresh = new DeviceRefresh(m_engine, arr_nodes[slot].address, &m_engine);
    const MainMenuActions &menu = m_main.actions();
    DeviceWindowHooks hooks;
    hooks.writeEnabled = [write = QPointer<QAction>(menu.write)] { return write && write->isEnabled(); };
    hooks.logNudges = [log = QPointer<QAction>(menu.refreshTimeLog)] { return log && log->isChecked(); };
    hooks.openSetpointWrite = [self = QPointer<ChildWindows>(this)](int address, int channel) {
        if (self)
            self->openSetpointWrite(address, channel);
    };
    auto *window = new TFrm_quorlex(*refresh, m_engine.recording(), caption, std::move(hooks));
    addChild(window, kFixedBorder)->show();
    if (readNow)
        refresh->requestRefresh(true);
    else
        window->showNotRead();
    return window;
}

QList<TFrm_quorlex *> ChildWindows::deviceWindows() const
{
    return m_main.mdiArea()->findChildren<TFrm_quorlex *>();
}

void ChildWindows::openSetpointWrite(int address, int channel)
{
    Station &station = m_engine.station();
    auto *dialog =
        address > 0 ? new Tfrm_record(station, &m_main, address, channel) : new Tfrm_record(station, &m_main);
    addChild(dialog)->show();
}

void ChildWindows::openSetpointRead()
{
    auto *dialog = new Tfrm_read_ustav(m_engine.station(), &m_main);
    addChild(dialog)->show();
}

TFrm_file_history *ChildWindows::openLogViewer(int slot)
{
    auto *viewer = new TFrm_file_history(m_engine.logs(), slot);
    QMdiSubWindow *sub = addChild(viewer);
    sub->resize(900, 500);
    sub->show();
    viewer->Load_file();
    return viewer;
}

TFrm_wizard *ChildWindows::openWizard()
{
    // The wizard's scan and sends belong to the engine: they outlive the window by as
    // long as the exchange on the line takes.
    auto *wizard = new Wizard(m_engine.station().line(), &m_engine);
    auto *window = new TFrm_wizard(*wizard);
    addChild(window, kFixedBorder)->show();
    return window;
}

HistoryChartWindow *ChildWindows::openHistoryChart()
{
    auto *chart = new HistoryChartWindow(m_engine.database());
    QMdiSubWindow *sub = addChild(chart);
    sub->resize(900, 560);
    sub->show();
    return chart;
}

LineHealthWindow *ChildWindows::openLineHealth()
{
    QMdiArea *area = m_main.mdiArea();
    if (auto *open = area->findChild<LineHealthWindow *>()) {
        for (QMdiSubWindow *sub : area->subWindowList())
            if (sub->widget() == open)
                area->setActiveSubWindow(sub);
        return open;
    }
    auto *window = new LineHealthWindow(m_engine.lineHealth(), m_engine.station());
    QMdiSubWindow *sub = addChild(window);
    sub->resize(1000, 360);
    sub->show();
    area->setActiveSubWindow(sub);
    return window;
}

Tfrm_select_interval *ChildWindows::openHistoryTable()
{
    auto *dialog = new Tfrm_select_interval([self = QPointer<ChildWindows>(this)](const HistoryPeriod &period) {
        return self ? self->openSensorsTable(period) : nullptr;
    });
    QMdiSubWindow *sub = addChild(dialog, Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                              Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    sub->adjustSize();
    sub->setFixedSize(sub->sizeHint());
    const QSize area = m_main.mdiArea()->viewport()->size();
    sub->move(std::max(0, (area.width() - sub->width()) / 2), std::max(0, (area.height() - sub->height()) / 2));
    sub->show();
    return dialog;
}

Tfrm_sensors *ChildWindows::openSensorsTable(const HistoryPeriod &period)
{
    const StationFolder &folder = m_engine.folder();
    auto *table = new Tfrm_sensors(m_engine.database(), period, folder.iniFile(kGridIniName),
        folder.iniFile(kGrid2IniName), [self = QPointer<ChildWindows>(this)] {
            if (self)
                self->openHistoryTable();
        });
    QMdiSubWindow *sub = addChild(table);
    sub->resize(900, 560);
    sub->show();
    return table;
}

bool ChildWindows::monitorShowing() const
{
    return m_monitor && !m_monitor->closing();
}

Tfrm_monitor_auto2 *ChildWindows::openMonitor(const QString &caption)
{
    // One monitor at a time: switched on again while it is open, it stays.
    if (monitorShowing()) {
        m_monitor->setWindowTitle(caption);
        if (auto *sub = qobject_cast<QMdiSubWindow *>(m_monitor->parentWidget()))
            sub->showMaximized();
        return m_monitor;
    }
    Station &station = m_engine.station();
    auto *monitor = new Tfrm_monitor_auto2(station);
    monitor->setWindowTitle(caption);
    addChild(monitor)->showMaximized();
    m_monitor = monitor;
    monitor->setReportsDir(m_engine.folder().reportsDir());
    monitor->setLineHealth(&m_engine.lineHealth());
    // Report windows are children of the main window like the monitor itself.
    connect(monitor, &Tfrm_monitor_auto2::reportWindowCreated, this,
        [this](TFrm_print *window) { addChild(window)->show(); });
    // A double click on a node's row shows its text-log history.
    connect(monitor, &Tfrm_monitor_auto2::logViewerRequested, this, &ChildWindows::openLogViewer);
    // Its "Монитор" menu stands in the main menu bar while it is open. The menu
    // belongs to the monitor and goes with it; it leaves the bar as soon as
    // closing is confirmed, so a monitor opened right after has the bar to itself.
    QPointer<QAction> menu = m_main.menuBar()->addMenu(monitor->monitorMenu());
    connect(monitor, &Tfrm_monitor_auto2::closeConfirmed, this, [this, menu] {
        if (menu)
            m_main.menuBar()->removeAction(menu);
        Polling &polling = m_engine.polling();
        polling.stopRead();
        // Closing the monitor switches polling off and gives the node panel back.
        if (polling.running())
            m_tasks.start(polling.mnu_refreshClick());
        m_main.actions().hidePanel->setChecked(false);
        m_main.buttons().autoRefresh->setEnabled(true);
        m_main.actions().refresh->setEnabled(true);
    });
    return monitor;
}

} // namespace qlx
