// The main window as a view over the station: menu, operator lock, event log,
// node-list commands and scan captions. Dialogs are answered through DialogSeam.
#include "base/node_table.h"
#include "base/progress.h"
#include "engine/station.h"
#include "app/mainform.h"
#include "tools/sim/line_simulator.h"
#include "line/comport.h"
#include "widgets/password_dialog.h"
#include "widgets/task_owner.h"
#include "base/clock.h"

#include <QAction>
#include <QHash>
#include <QKeySequence>
#include <QSet>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <memory>

using namespace qlx;

// Each test gets a new station and form from init, and every dialog the form asks for is recorded
// instead of shown.
class TestMainForm : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void shortcutsAreUnique();
    void speedItemsAreExclusive();
    void lockDisablesExactlyTheSixItems();
    void lockedAtStart();
    void passwordDialog_data();
    void passwordDialog();
    void lockAgain();
    void eventLogFollowsStation();
    void deviceCommands_data();
    void deviceCommands();
    void scanCaptionsFollowStation();
    void scanSurvivesWindowClosing();
    void panelsAndClocks();

private:
    // A line with no node on it: a scan goes over every address until stopped.
    bool openSilentLine()
    {
        // A simulator with no nodes means no address ever answers; the short answer wait keeps
        // each silent address cheap.
        line = std::make_unique<sim::LineSimulator>();
        if (!line->openPty())
            return false;
        PortSettings s;
        s.port = line->stationPath();
        station->comPort().setSettings(s);
        station->comPort().open();
        station->line().setAnswerWait(25);
        // False when the pty or the port could not be opened, which callers turn into a failed
        // QVERIFY.
        return station->comPort().isOpen();
    }

    // Destruction order matters and is fixed in cleanup: form, then station, then line.
    std::unique_ptr<sim::LineSimulator> line;
    std::unique_ptr<Station> station;
    std::unique_ptr<TMainForm> form;
    // Every request handed to DialogSeam, in order; answer is what each one returns, as if the
    // user had pressed it.
    QList<DialogRequest> requests;
    int answer = QMessageBox::Ok;

    // Searches from the newest request back for a Dialog kind; the QPointer turns null once that
    // dialog is deleted, and null is also the result when none exists.
    QPointer<TFrm_PasswordDlg> lastPasswordDialog()
    {
        for (auto it = requests.crbegin(); it != requests.crend(); ++it)
            if (it->kind == DialogRequest::Kind::Dialog)
                return qobject_cast<TFrm_PasswordDlg *>(it->dialog);
        return nullptr;
    }
    int countOf(DialogRequest::Kind kind) const
    {
        int n = 0;
        for (const auto &r : requests)
            n += r.kind == kind ? 1 : 0;
        return n;
    }
};

// The handler is installed before the form is built so that even dialogs raised during
// construction are recorded.
void TestMainForm::init()
{
    requests.clear();
    answer = QMessageBox::Ok;
    DialogSeam::setHandler([this](const DialogRequest &r) {
        requests.append(r);
        return answer;
    });
    // An empty clock function restores the default clock; the progress and scan globals are reset
    // because they outlive each test.
    set_clock({});
    VrProgressBar().setMaximum(255);
    VrProgressBar().setPosition(0);
    scan_running = 0;
    // The station comes first: the form is built over a reference to it.
    station = std::make_unique<Station>();
    form = std::make_unique<TMainForm>(*station);
}

// The form goes first because it refers to the station; the line goes last because the station's
// port is the line's pty.
void TestMainForm::cleanup()
{
    form.reset();
    // A scan started by a test is stopped; let it finish before the station goes.
    scan_running = 0;
    // Clearing scan_running asks a running scan to stop; up to 30 seconds are allowed for it to
    // end.
    QTRY_VERIFY_WITH_TIMEOUT(!station->scanActive(), 30000);
    station.reset();
    line.reset();
    // Handler and clock are reset so the next test starts with the defaults.
    DialogSeam::setHandler({});
    set_clock({});
}

// Keys map to the object name of the first action that claimed them; a second claimant fails with
// both names in the message.
void TestMainForm::shortcutsAreUnique()
{
    // Every key of the window reaches one item only, whatever menu it stands in.
    QHash<QKeySequence, QString> owners;
    for (QAction *a : form->findChildren<QAction *>()) {
        for (const QKeySequence &key : a->shortcuts()) {
            const QString other = owners.value(key);
            QVERIFY2(other.isEmpty(), qPrintable(key.toString() + QStringLiteral(": ") + other
                                                 + QStringLiteral(" and ") + a->objectName()));
            owners.insert(key, a->objectName());
        }
    }
    // At least four keys in all, and Ctrl+M must belong to the monitoring item.
    QVERIFY(owners.size() >= 4); // scan, monitoring, panel, event log at least
    QCOMPARE(owners.value(QKeySequence(Qt::CTRL | Qt::Key_M)), form->actions().monitoring->objectName());
}

void TestMainForm::speedItemsAreExclusive()
{
    // The speed items must match line_speeds() in count, order and text.
    const QList<QAction *> &items = form->actions().speeds;
    QCOMPARE(items.size(), line_speeds().size());
    const auto ticked = [&items] {
        QStringList on;
        for (QAction *a : items)
            if (a->isChecked())
                on.append(a->text());
        return on;
    };
    QCOMPARE(ticked().size(), 1); // one speed is the line's from the start
    for (qsizetype i = 0; i < items.size(); ++i) {
        // The application wires the items by position: each stands for its speed.
        QCOMPARE(items.at(i)->text(), line_speeds().at(i));
        QVERIFY(items.at(i)->isCheckable());
    }
    // Choosing one unticks the rest, in any order; choosing it again keeps it.
    for (qsizetype i : {qsizetype(2), qsizetype(0), qsizetype(4), qsizetype(4), qsizetype(1), qsizetype(3)}) {
        items.at(i)->trigger();
        QCOMPARE(ticked(), QStringList{line_speeds().at(i)});
    }
}

void TestMainForm::lockDisablesExactlyTheSixItems()
{
    // Collects every disabled action of the window, not only the locked ones, so the set
    // differences show exactly what the lock changes.
    const auto disabledItems = [this] {
        QSet<QString> names;
        for (QAction *a : form->findChildren<QAction *>())
            if (!a->isEnabled())
                names.insert(a->objectName());
        return names;
    };
    // The port, write, speed, interval, recording, wizard and MQTT publishing items.
    const QSet<QString> six = {QStringLiteral("COM1"), QStringLiteral("N15"), QStringLiteral("N21"),
                               QStringLiteral("N26"), QStringLiteral("N1"),  QStringLiteral("N9"),
                               QStringLiteral("mnu_mqtt")};
    QSet<QString> typed;
    for (QAction *a : form->actions().locked())
        typed.insert(a->objectName());
    // The form's own locked() list must name exactly the expected set.
    QCOMPARE(typed, six);

    QVERIFY(form->isLocked()); // locked from the start
    const QSet<QString> locked = disabledItems();
    form->liftLock();
    QVERIFY(!form->isLocked());
    const QSet<QString> unlocked = disabledItems();
    // Lifting the lock enables exactly that set and disables nothing; applying it again restores
    // the same disabled set.
    QCOMPARE(locked - unlocked, six);
    QCOMPARE(unlocked - locked, QSet<QString>());
    form->applyLock();
    QVERIFY(form->isLocked());
    QCOMPARE(disabledItems(), locked);
}

void TestMainForm::lockedAtStart()
{
    for (QAction *item : form->actions().locked())
        QVERIFY2(!item->isEnabled(), qPrintable(item->objectName()));
    // Panel 4 stays empty while locked; it shows kUnlockedPanelText only after a right password.
    QVERIFY(station->statusPanel(4).isEmpty());
    QVERIFY(form->statusPanelLabel(4)->text().isEmpty());
    QVERIFY(form->isLocked());
    QCOMPARE(form->actions().lock->text(), kUnlockCaption);
}

// Only an exact match unlocks: case, a trailing blank and an empty field are all refused, and
// cancelling refuses even the right text.
void TestMainForm::passwordDialog_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<bool>("unlocked");

    QTest::newRow("right") << "lanternfox" << false << true;
    QTest::newRow("capitals") << "LANTERNFOX" << false << false;
    QTest::newRow("trailing blank") << "lanternfox " << false << false;
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("cancelled") << "lanternfox" << true << false;
}

void TestMainForm::passwordDialog()
{
    QFETCH(QString, typed);
    QFETCH(bool, cancel);
    QFETCH(bool, unlocked);

    // The form is shown so that the dialog's visibility checks mean something.
    form->show();
    QAction *lock = form->actions().lock;
    // Triggering the lock item while locked asks DialogSeam for the password dialog as one Dialog
    // request.
    lock->trigger();
    QCOMPARE(countOf(DialogRequest::Kind::Dialog), 1);
    QPointer<TFrm_PasswordDlg> dialog = lastPasswordDialog();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Ввод пароля"));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("Label1"))->text(), QStringLiteral("Введите пароль:"));
    QCOMPARE(dialog->passwordField()->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog->okButton()->text(), QStringLiteral("OK"));
    QCOMPARE(dialog->cancelButton()->text(), QStringLiteral("Отмена"));
    // Renamed as soon as the dialog opens.
    QCOMPARE(lock->text(), kLockCaption);

    dialog->passwordField()->setText(typed);
    QSignalSpy finished(dialog.data(), &QDialog::finished);
    QSignalSpy accepted(dialog.data(), &TFrm_PasswordDlg::passwordAccepted);
    // A real mouse click on the chosen button, so the dialog's own button handling runs.
    QTest::mouseClick(cancel ? dialog->cancelButton() : dialog->okButton(), Qt::LeftButton);
    QCOMPARE(accepted.count(), unlocked ? 1 : 0);

    // The dialog closes only when cancelled or accepted; a wrong password leaves it open with the
    // typed text in place.
    const bool closed = cancel || unlocked;
    if (closed) {
        QCOMPARE(finished.count(), 1);
        // QTRY_VERIFY polls, giving the event loop time to delete the dialog after the click.
        QTRY_VERIFY(dialog.isNull());
    } else {
        // Ignored: the dialog did not finish, so nothing closes or deletes it later.
        QCOMPARE(finished.count(), 0);
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->passwordField()->text(), typed);
    }
    QCOMPARE(station->statusPanel(4), unlocked ? kUnlockedPanelText : QString());
    QCOMPARE(form->statusPanelLabel(4)->text(), station->statusPanel(4));
    QCOMPARE(form->isLocked(), !unlocked);
    for (QAction *item : form->actions().locked())
        QVERIFY2(item->isEnabled() == unlocked, qPrintable(item->objectName()));
    // The caption stays kLockCaption in every row, including wrong passwords and cancelling.
    QCOMPARE(lock->text(), kLockCaption);

    if (cancel) {
        // Still locked: the same command opens the dialog again.
        lock->trigger();
        // A second Dialog request is recorded, and the newest one is a new, visible dialog.
        QCOMPARE(countOf(DialogRequest::Kind::Dialog), 2);
        QVERIFY(lastPasswordDialog());
        QVERIFY(lastPasswordDialog()->isVisible());
        QCOMPARE(lock->text(), kLockCaption);
    }
    // Deletes a dialog that is still open; when the QPointer is already null this is a delete of
    // nullptr, which does nothing.
    delete dialog.data();
}

// Unlocks with the dialog's own password constant, then triggers the same item again to lock.
void TestMainForm::lockAgain()
{
    QAction *lock = form->actions().lock;
    lock->trigger();
    QPointer<TFrm_PasswordDlg> dialog = lastPasswordDialog();
    QVERIFY(dialog);
    dialog->passwordField()->setText(TFrm_PasswordDlg::kPassword);
    dialog->okButton()->click();
    QVERIFY(!form->isLocked());

    lock->trigger();
    QCOMPARE(countOf(DialogRequest::Kind::Dialog), 1); // locking asks nothing
    QVERIFY(form->isLocked());
    QVERIFY(station->statusPanel(4).isEmpty());
    QCOMPARE(lock->text(), kUnlockCaption);
    for (QAction *item : form->actions().locked())
        QVERIFY2(!item->isEnabled(), qPrintable(item->objectName()));
}

void TestMainForm::eventLogFollowsStation()
{
    // An entry made before the window exists must still be the log view's first line.
    station->eventLog().append(QStringLiteral("before the window"));
    // Replaces the form made in init; the old one is destroyed by the assignment.
    form = std::make_unique<TMainForm>(*station);
    form->show();
    QPlainTextEdit *log = form->eventLogView();
    QVERIFY(log->isReadOnly());
    QCOMPARE(log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    // Hidden at start; "Панель" shows and hides it.
    QVERIFY(!form->eventLogPanel()->isVisible());
    form->actions().eventPanel->trigger();
    QVERIFY(form->eventLogPanel()->isVisible());
    QVERIFY(log->isVisible());

    // The stamp is not checked: only the text after it has to match.
    station->eventLog().appendStamped(QStringLiteral(" - Начало опроса сети..."));
    QCOMPARE(log->blockCount(), 2);
    QCOMPARE(log->document()->findBlockByNumber(0).text(), QStringLiteral("before the window"));
    QVERIFY(log->document()->findBlockByNumber(1).text().endsWith(QStringLiteral(" - Начало опроса сети...")));

    // A log of 1000 lines takes one more; one of 1001 lines is emptied by the next change.
    for (int i = 2; i < 1000; ++i)
        station->eventLog().append(QString::number(i));
    QCOMPARE(log->blockCount(), 1000);
    station->eventLog().append(QStringLiteral("1001st"));
    QCOMPARE(log->blockCount(), 1001);
    QCOMPARE(log->document()->lastBlock().text(), QStringLiteral("1001st"));
    station->eventLog().append(QStringLiteral("1002nd"));
    // The 1002nd line finds 1001 lines already there, and the whole log is emptied, the new line
    // included.
    QVERIFY(log->toPlainText().isEmpty());
    station->eventLog().append(QStringLiteral("after"));
    QCOMPARE(log->toPlainText(), QStringLiteral("after"));

    form->actions().eventPanel->trigger();
    QVERIFY(!form->eventLogPanel()->isVisible());
}

// slot is the highlighted row plus one; readNow is false in the row where a read holds the line.
void TestMainForm::deviceCommands_data()
{
    QTest::addColumn<QString>("command"); // object name of a button or a menu action
    QTest::addColumn<int>("nodes");
    QTest::addColumn<int>("highlight"); // -1: none
    QTest::addColumn<bool>("autoRefresh");
    QTest::addColumn<int>("progress");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("message"); // empty: no message box
    QTest::addColumn<int>("slot");        // 0: no window requested
    QTest::addColumn<bool>("readNow");
    QTest::addColumn<bool>("stopAsked");

    const QString noDevice = kNoDeviceSelected;
    // Matched word for word, its line break characters included.
    const QString autoOn = QStringLiteral(
        "Просмотр датчиков невозможен при автоматическом опросе сети.\n\rОтключить автоматический опрос?");
    const int ok = QMessageBox::Ok;
    const int cancel = QMessageBox::Cancel;
    QTest::newRow("front panel, empty list") << "cmb_front_panel" << 0 << -1 << false << 0 << ok << noDevice << 0 << false << false;
    QTest::newRow("front panel, none highlighted") << "cmb_front_panel" << 3 << -1 << false << 0 << ok << noDevice << 0 << false << false;
    QTest::newRow("front panel, slot 2") << "cmb_front_panel" << 3 << 1 << false << 0 << ok << QString() << 2 << true << false;
    QTest::newRow("front panel, line held by a read") << "cmb_front_panel" << 3 << 2 << false << 5 << ok << QString() << 3 << false << false;
    QTest::newRow("front panel, auto refresh, cancel") << "cmb_front_panel" << 3 << 0 << true << 0 << cancel << autoOn << 0 << false << false;
    QTest::newRow("front panel, auto refresh, ok") << "cmb_front_panel" << 3 << 0 << true << 0 << ok << autoOn << 0 << false << true;
    QTest::newRow("history, empty list") << "cmb_history" << 0 << -1 << false << 0 << ok << noDevice << 0 << false << false;
    QTest::newRow("monitoring item, empty list") << "mnu_monitoring" << 0 << -1 << false << 0 << ok << noDevice << 0 << false << false;
}

void TestMainForm::deviceCommands()
{
    QFETCH(QString, command);
    QFETCH(int, nodes);
    QFETCH(int, highlight);
    QFETCH(bool, autoRefresh);
    QFETCH(int, progress);
    QFETCH(int, answer);
    QFETCH(QString, message);
    QFETCH(int, slot);
    QFETCH(bool, readNow);
    QFETCH(bool, stopAsked);

    // Node n gets item text node_item_text(n, 10 + n); the request's name is that text trimmed.
    for (int n = 1; n <= nodes; ++n)
        station->nodeList().append(node_item_text(n, 10 + n));
    form->show();
    if (highlight >= 0)
        form->nodeListView()->setCurrentIndex(station->nodeList().index(highlight));
    // Auto refresh is set only through the item's checked state.
    form->actions().refresh->setChecked(autoRefresh);
    // A read in progress holds the line (the progress value only shows it).
    VrProgressBar().setPosition(progress);
    // The claim lives until the test ends and holds the line as a read would; an empty LineClaim
    // holds nothing.
    LineClaim held = progress != 0 ? station->line().claim(LineWork::Read) : LineClaim{};
    // The fetched local hides the member, so the member is named explicitly; the handler returns
    // this value to the message box.
    this->answer = answer;

    QSignalSpy front(form.get(), &TMainForm::frontPanelRequested);
    QSignalSpy history(form.get(), &TMainForm::historyValuesRequested);
    QSignalSpy stop(form.get(), &TMainForm::stopAutoRefreshRequested);
    // The command is a push button's name or an action's; buttons are looked up first.
    if (auto *b = form->findChild<QPushButton *>(command)) {
        QTest::mouseClick(b, Qt::LeftButton);
    } else {
        auto *item = form->findChild<QAction *>(command);
        QVERIFY2(item, qPrintable(command));
        item->trigger();
    }
    // Waits for any task the command started to end before the checks.
    QTRY_COMPARE(form->runningTasks(), 0);

    QCOMPARE(countOf(DialogRequest::Kind::Message), message.isEmpty() ? 0 : 1);
    if (!message.isEmpty()) {
        QCOMPARE(requests.first().text, message);
        QCOMPARE(requests.first().icon, QMessageBox::Warning);
        // The no-device warning offers OK only; the auto-refresh question offers OK and Cancel.
        const auto expected = message == kNoDeviceSelected ? QMessageBox::StandardButtons(QMessageBox::Ok)
                                                           : QMessageBox::Ok | QMessageBox::Cancel;
        QCOMPARE(requests.first().buttons, expected);
    }
    QCOMPARE(stop.count(), stopAsked ? 1 : 0);
    // No row expects history values to be requested, the empty-list history row included.
    QCOMPARE(history.count(), 0);
    QCOMPARE(front.count(), slot ? 1 : 0);
    if (slot) {
        QCOMPARE(front.first().at(0).toInt(), slot);
        QCOMPARE(front.first().at(1).toString(), node_item_text(slot, 10 + slot).trimmed());
        QCOMPARE(front.first().at(2).toBool(), readNow);
    }

    // "Сброс процесса" clears an interrupted read.
    form->actions().resetProcess->trigger();
    // Both the shared progress value and the bar widget go back to 0.
    QCOMPARE(VrProgressBar().position(), 0);
    QCOMPARE(form->progressBar()->value(), 0);
}

void TestMainForm::scanCaptionsFollowStation()
{
    form->show();
    QAction *item = form->actions().refreshNetwork;
    QPushButton *button = form->buttons().refreshNetwork;
    QCOMPARE(button->text(), kScanCaption);

    // No port is open: the scan is refused with the general error message.
    item->trigger();
    QTRY_COMPARE(form->runningTasks(), 0);
    QCOMPARE(item->text(), kScanCaption);
    // Exactly one message box for the refused scan, and the item caption is unchanged.
    QCOMPARE(countOf(DialogRequest::Kind::Message), 1);
    QCOMPARE(requests.last().text, QStringLiteral("Опрос сети невозможен: COM порт закрыт."));

    // With the port open the scan runs; the button is the same command and stops it.
    QVERIFY(openSilentLine());
    item->trigger(); // the presence probe of address 1 first, then the scan
    // The caption changes only after the presence probe of address 1 has waited out its answer, so
    // up to 30 seconds are allowed.
    QTRY_COMPARE_WITH_TIMEOUT(item->text(), kStopScanCaption, 30000);
    QCOMPARE(button->text(), kStopScanCaption);
    // The running scan counts as the form's one task.
    QCOMPARE(form->runningTasks(), 1);
    // After the click the item caption is back at once, while the button's is polled until it
    // follows.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(item->text(), kScanCaption);
    QTRY_COMPARE(button->text(), kScanCaption);
    // The scan task ends, and the log records that the user interrupted it.
    QTRY_COMPARE_WITH_TIMEOUT(form->runningTasks(), 0, 30000);
    QVERIFY(form->eventLogView()->toPlainText().contains(QStringLiteral(" - Выполнение прервано по запросу пользователя...")));
}

void TestMainForm::scanSurvivesWindowClosing()
{
    form->show();
    QVERIFY(openSilentLine());
    form->actions().refreshNetwork->trigger();
    // The station's own caption is watched, because the form is about to be destroyed.
    QTRY_VERIFY_WITH_TIMEOUT(station->scanCaption() == kStopScanCaption, 30000);
    QCOMPARE(form->runningTasks(), 1);
    form.reset(); // the scan is suspended; the window goes away under it
    scan_running = 0; // the closing main window stops the scan
    QTRY_COMPARE_WITH_TIMEOUT(station->scanCaption(), kScanCaption, 30000);
    QTRY_VERIFY(!station->scanActive());
    // Kept after its window, and dropped once it finished.
    QTRY_COMPARE(TaskOwner::orphanedTasks(), 0);
}

void TestMainForm::panelsAndClocks()
{
    // Recording items drive panels 2 and 3.
    QAction *inBd = form->actions().recordBd;
    QAction *inFile = form->actions().recordFile;
    inBd->trigger();
    inFile->trigger();
    QCOMPARE(form->statusPanelLabel(2)->text(), QStringLiteral("Запись в базу данных"));
    QCOMPARE(form->statusPanelLabel(3)->text(), QStringLiteral("Запись в файл"));
    // Disabling the database item clears panel 2, and triggering the file item a second time
    // unticks it and clears panel 3.
    inBd->setEnabled(false);
    QVERIFY(form->statusPanelLabel(2)->text().isEmpty());
    inFile->trigger();
    QVERIFY(form->statusPanelLabel(3)->text().isEmpty());

    // "Скрыть панель" hides the left panel while ticked; "Выбрать все"/"Снять выделение".
    station->nodeList().append(node_item_text(1, 7));
    station->nodeList().append(node_item_text(2, 9));
    form->show();
    QVERIFY(form->leftPanel()->isVisible());
    form->actions().hidePanel->trigger();
    QVERIFY(!form->leftPanel()->isVisible());
    form->actions().hidePanel->trigger();
    QVERIFY(form->leftPanel()->isVisible());
    // Select all ticks every node in the list, and unselect all leaves none ticked.
    form->buttons().selectAll->click();
    QVERIFY(station->nodeList().isChecked(0) && station->nodeList().isChecked(1));
    form->buttons().unselectAll->click();
    QVERIFY(!station->nodeList().anyChecked());

    // Progress bar follows the station's value.
    QCOMPARE(form->progressBar()->maximum(), 255);
    VrProgressBar().setMaximum(12);
    VrProgressBar().setPosition(4);
    QCOMPARE(form->progressBar()->maximum(), 12);
    QCOMPARE(form->progressBar()->value(), 4);
    // The shared progress values are restored for the following tests.
    VrProgressBar().setPosition(0);
    VrProgressBar().setMaximum(255);

    // Clocks: the date shows at each hour change, not at a first showing at hour 0.
    QDateTime now(QDate(2024, 3, 9), QTime(0, 59, 58));
    // The lambda reads now by reference, so each change to now moves the form's clock.
    set_clock([&now] { return now; });
    auto fresh = std::make_unique<TMainForm>(*station);
    QSignalSpy hours(fresh.get(), &TMainForm::hourChanged);
    // Before the elapsed clock starts, it reads zero.
    QCOMPARE(fresh->elapsedClockText(), QStringLiteral("00:00:00"));
    fresh->show();
    QCOMPARE(fresh->currentClockText(), QStringLiteral("00:59:58"));
    QVERIFY(fresh->dateText().isEmpty());
    QCOMPARE(hours.count(), 0);
    fresh->startElapsedClock();
    now = now.addSecs(3);
    fresh->tickClock();
    // Three seconds on, the hour becomes 1: the date text appears and hourChanged carries 1.
    QCOMPARE(fresh->currentClockText(), QStringLiteral("01:00:01"));
    QCOMPARE(fresh->dateText(), QStringLiteral(" 09.03.2024 г."));
    QCOMPARE(hours.count(), 1);
    QCOMPARE(hours.first().at(0).toInt(), 1);
    QCOMPARE(fresh->elapsedClockText(), QStringLiteral("00:00:03"));
    // Stopping after 3662 more seconds freezes the elapsed time at 3 + 3662 = 3665 seconds, which
    // reads 01:01:05; the next 100 seconds are not counted.
    now = now.addSecs(3600 + 62);
    fresh->stopElapsedClock();
    now = now.addSecs(100);
    fresh->tickClock();
    QCOMPARE(fresh->elapsedClockText(), QStringLiteral("01:01:05"));
    // That tick lands in hour 2, a second hour change.
    QCOMPARE(hours.count(), 2);
    fresh->tickClock();
    QCOMPARE(hours.count(), 2); // same hour: nothing new
}

// A widget application is needed because the form and the dialogs are real windows.
QTEST_MAIN(TestMainForm)
#include "test_mainform.moc"
