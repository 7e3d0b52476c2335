/*
 * Implements the engine's PollingView over the desktop windows. A polling run's messages become
 * dialogs over the main window, and its state becomes the refresh item's check mark and caption
 * plus the elapsed clock. Cell readings go to the state monitor when it is showing, otherwise to
 * the shared cell grid. The recording questions read the engine's recording choice.
 */
#include "app/polling_presenter.h"

#include "app/child_windows.h"
#include "app/mainform.h"
#include "app/menu_wiring.h"
#include "base/clock.h"
#include "engine/monitor_cells.h"
#include "engine/station_engine.h"
#include "widgets/dialog_seam.h"
#include "windows/monitor.h"

#include <QAction>
#include <QMessageBox>

namespace qlx {

PollingPresenter::PollingPresenter(StationEngine &engine, TMainForm &main, ChildWindows &windows)
    : m_engine(engine),
      m_main(main),
      m_windows(windows)
{
}

QCoro::Task<void> PollingPresenter::message(const QString &caption, const QString &text)
{
    co_await DialogSeam::ask(&m_main, caption, text, QMessageBox::Information, QMessageBox::Ok);
}

void PollingPresenter::notice(const QString &caption, const QString &text)
{
    // Closing the previous notice keeps at most one open; m_notice is a QPointer, so a box already
    // closed (deleted on close) reads as null.
    if (m_notice)
        m_notice->close();
    auto *box = new QMessageBox(QMessageBox::Information, caption, text, QMessageBox::Ok, &m_main);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
    m_notice = box;
}

bool PollingPresenter::recordToDatabase() const
{
    return m_engine.recording().toDatabase();
}

bool PollingPresenter::recordToFile() const
{
    return m_engine.recording().toFiles();
}

void PollingPresenter::runStateChanged(bool running)
{
    QAction *refresh = m_main.actions().refresh;
    // Set quietly so the check mark follows the run without triggering the switch's own command
    // again.
    set_checked_quietly(refresh, running);
    if (running) {
        refresh->setText(QStringLiteral("Авт. обновление с интервалом ") + seconds_text(m_engine.polling().interval()) +
                         QStringLiteral(" сек."));
        // Reset before start, so each run's clock begins at 00:00:00.
        m_main.resetElapsedClock();
        m_main.startElapsedClock();
    } else {
        m_main.stopElapsedClock();
    }
}

void PollingPresenter::switchToggled()
{
    m_main.actions().hidePanel->setChecked(true);
}

void PollingPresenter::createMonitor(const QString &caption)
{
    m_windows.openMonitor(caption);
}

void PollingPresenter::formatCell(int col, int row, double value, int alarm_nu, int alarm_vu, const QDateTime &at)
{
    // Without a showing monitor, format_cell still stores the reading in the cells.
    if (m_windows.monitorShowing())
        m_windows.monitor()->formatCell(col, row, value, alarm_nu, alarm_vu, at);
    else
        format_cell(m_engine.station(), false, col, row, value, alarm_nu, alarm_vu, at);
}

void PollingPresenter::repaintMonitor()
{
    if (m_windows.monitorShowing())
        m_windows.monitor()->refresh();
}

} // namespace qlx
