// Every child window of the main window comes into being here: the device
// windows, the setpoint dialogs, the text-log viewer, the history chart, the
// history table with its interval dialog, the window "Связь", the debugging
// wizard, the state monitor and its report windows. Each goes through one
// addChild, which places it in the main window's frame and lets it and its frame
// go when it is closed. A new window gets its open* here and its menu item in
// the menu wiring (app/menu_wiring.h).
#pragma once

#include "windows/monitor.h"

#include <QObject>
#include <QPointer>

class QMdiSubWindow;
class QWidget;

namespace qlx {

class HistoryChartWindow;
class LineHealthWindow;
class StationEngine;
class TaskOwner;
class TFrm_file_history;
class TFrm_quorlex;
class TFrm_wizard;
class TMainForm;
class Tfrm_select_interval;
class Tfrm_sensors;
struct HistoryPeriod;

class ChildWindows : public QObject {
    Q_OBJECT
public:
    // The windows observe `engine`; `tasks` keeps the work their closing starts.
    ChildWindows(StationEngine &engine, TMainForm &main, TaskOwner &tasks, QObject *parent = nullptr);

    // A child window of the main window; both go when it is closed. A window of fixed
    // size gets a frame that never maximises, with `flags` or else kFixedBorder.
    QMdiSubWindow *addChild(QWidget *window, Qt::WindowFlags flags = {});
    // The border of the device window and the wizard: system menu and minimize only.
    static constexpr Qt::WindowFlags kFixedBorder = Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                                    Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;

    // Opens a device window on the node of this slot with this caption, reading it at
    // once unless `readNow` is false (the line was busy). Null when the slot is empty.
    TFrm_quorlex *openDeviceWindow(int slot, const QString &caption, bool readNow = true);
    // The device windows open now.
    QList<TFrm_quorlex *> deviceWindows() const;
    // Opens the setpoint-write dialog, for this node and channel when given.
    void openSetpointWrite(int address = 0, int channel = 0);
    void openSetpointRead();
    // Opens a text-log viewer on the node of this slot and loads it.
    TFrm_file_history *openLogViewer(int slot);
    // Opens a new history chart, its automatic refresh off.
    HistoryChartWindow *openHistoryChart();
    // "История" → "Таблица": the interval dialog of the history table.
    Tfrm_select_interval *openHistoryTable();
    // A history table window of this period, not yet reading it.
    Tfrm_sensors *openSensorsTable(const HistoryPeriod &period);
    // The window "Связь"; the one already open is brought forward.
    LineHealthWindow *openLineHealth();
    // Opens a new debugging wizard ("Отладчик") over the station's line.
    TFrm_wizard *openWizard();

    // The state monitor of a polling run with this caption, maximised; one at a
    // time: the one open (and not closing) takes the caption and stays. Its menu
    // stands in the main menu bar while it is open; its closing, once confirmed,
    // switches polling off and gives the node panel back.
    Tfrm_monitor_auto2 *openMonitor(const QString &caption);
    // The state monitor while it is open (null otherwise).
    Tfrm_monitor_auto2 *monitor() const { return m_monitor; }
    // The monitor is open and not closing: polling's cells and repaints go to it.
    bool monitorShowing() const;

private:
    StationEngine &m_engine;
    TMainForm &m_main;
    TaskOwner &m_tasks;
    QPointer<Tfrm_monitor_auto2> m_monitor;
};

} // namespace qlx
