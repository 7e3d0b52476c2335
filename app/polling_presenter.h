// What a polling run asks of the desktop station's windows: its messages over
// the main window, the polling switch's check mark and the elapsed clock, the
// state monitor with its cells, and whether a poll is recorded (the engine's
// recording choice).
#pragma once

#include "engine/polling.h"

#include <QPointer>

class QWidget;

namespace qlx {

class ChildWindows;
class StationEngine;
class TMainForm;

class PollingPresenter : public PollingView {
public:
    PollingPresenter(StationEngine &engine, TMainForm &main, ChildWindows &windows);

    QCoro::Task<void> message(const QString &caption, const QString &text) override;
    // Shown without holding anything up; a newer notice replaces one still open.
    void notice(const QString &caption, const QString &text) override;
    bool recordToDatabase() const override;
    bool recordToFile() const override;
    void runStateChanged(bool running) override;
    void switchToggled() override;
    void createMonitor(const QString &caption) override;
    // Without a monitor on show, the cells still carry the reading.
    void formatCell(int col, int row, double value, int alarm_nu, int alarm_vu, const QDateTime &at) override;
    void repaintMonitor() override;

private:
    StationEngine &m_engine;
    TMainForm &m_main;
    ChildWindows &m_windows;
    QPointer<QWidget> m_notice;
};

} // namespace qlx
