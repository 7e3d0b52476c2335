// The refresh-interval dialog with its prompt, and the serial settings dialog with
// its prompt, driven as the operator would while the prompts are awaited; the
// seam's wait for a dialog's result.
#include "widgets/dialog_seam.h"
#include "widgets/serial_settings_dialog.h"
#include "widgets/fit_text.h"
#include "widgets/interval_dialog.h"

#include <QLabel>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

using namespace qlx;

// Registering the type lets PortSettings serve as a QTest data column and be read back with QFETCH
// in the port dialog tests.
Q_DECLARE_METATYPE(qlx::PortSettings)

namespace {

// Ok presses the accepting button, CloseButton presses the second (dismissing) button, Escape
// sends the key, and Frame closes the window that holds the dialog: the MDI sub-window, or the
// dialog itself.
enum class Action { Ok, CloseButton, Escape, Frame };

// Holds one call made to a dialog's errorMessage hook, so the caption and text can be compared
// after the prompt has returned.
struct ErrorCall {
    QString caption;
    QString text;
};

// Runs `act` on the first widget of type T under `root` once the event loop turns.
template <typename T>
void whenShown(QWidget *root, std::function<void(T *)> act)
{
    // The zero timer fires only once the caller is waiting in QCoro::waitFor, so the prompt
    // already exists. With root as the context object, the timer is dropped if root is destroyed
    // first.
    QTimer::singleShot(0, root, [root, act] {
        // findChild searches recursively, so it also finds a dialog wrapped in a QMdiSubWindow
        // under an MDI area.
        T *widget = root->findChild<T *>();
        // A failed QVERIFY2 records the failure and returns from this lambda only, so act is
        // skipped.
        QVERIFY2(widget, "dialog not found under its parent");
        act(widget);
    });
}

void typeInto(QComboBox *combo, const QString &text)
{
    // Clearing first makes the typed text replace the current entry rather than extend it;
    // keyClicks then sends one key event per character, as typing would.
    combo->lineEdit()->clear();
    QTest::keyClicks(combo->lineEdit(), text);
}

// The "WhileOpening" endings run synchronously inside the seam's handler, before run has set up
// its wait; the "Later" endings run from a posted zero timer.
enum class Ending { AcceptedWhileOpening, DestroyedWhileOpening, AcceptedLater, RejectedLater, DestroyedLater };

// Runs the dialog through the seam and notes whether the code that ended it had
// returned by the time the caller went on.
QCoro::Task<int> runNoting(QDialog *dialog, const bool *endingReturned, bool *resumedAfterEnding)
{
    // If the seam resumed this coroutine from inside accept() or the dialog's destructor,
    // endingReturned would still be false when it is copied below.
    const int result = co_await DialogSeam::run(dialog);
    *resumedAfterEnding = *endingReturned;
    co_return result;
}

PortSettings sampleSettings()
{
    // Every field has a value the tests can recognise. customBaudRate differs from baudRate to
    // show that the custom field keeps its value while "Custom" is not the chosen speed.
    PortSettings s;
    s.port = QStringLiteral("/dev/ttyS3");
    s.baudRate = QStringLiteral("19200");
    s.customBaudRate = 9600;
    s.dataBits = QStringLiteral("7");
    s.stopBits = QStringLiteral("1.5");
    s.parity = QStringLiteral("Even");
    s.flowControl = QStringLiteral("Hardware");
    return s;
}

} // namespace

class TestDialogs : public QObject {
    Q_OBJECT

private slots:
    void intervalPrompt_data();
    void intervalPrompt();
    void intervalRejectsText_data();
    void intervalRejectsText();
    void intervalParentDestroyed();
    void seamRun_data();
    void seamRun();

    void portDialogShows_data();
    void portDialogShows();
    void portDialogChanges_data();
    void portDialogChanges();
    void portDialogCustomSpeed();
    void portDialogListsStableNames();
    void portPrompt_data();
    void portPrompt();
};

void TestDialogs::intervalPrompt_data()
{
    QTest::addColumn<bool>("mdi");
    QTest::addColumn<int>("ms");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("typed"); // null: pick "30" from the list
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("expected");

    const int ok = int(Action::Ok);
    // The prompt shows 10000 ms as "10"; choosing 30 from the list yields 30 × 1000 = 30000.
    QTest::newRow("list 30") << false << 10000 << "10" << QString() << ok << 30000;
    QTest::newRow("typed 7") << false << 10000 << "10" << "7" << ok << 7000;
    // Zero and negative counts are accepted and multiplied by 1000, so "-3" gives -3000.
    QTest::newRow("zero") << false << 10000 << "10" << "0" << ok << 0;
    QTest::newRow("negative") << false << 10000 << "10" << "-3" << ok << -3000;
    // Halves go to the even neighbour, as in the menu caption's seconds.
    QTest::newRow("half to even, down") << false << 2500 << "2" << "2147483" << ok << 2147483000;
    // 3500 ms is 3.5 s, which is shown as "4". The row above shows 2500 ms (2.5 s) as "2" and
    // types 2147483, whose product 2147483000 still fits in a 32-bit int.
    QTest::newRow("half to even, up") << false << 3500 << "4" << "5" << ok << 5000;
    // 1499 ms is 1.499 s, which rounds to "1" rather than being a half.
    QTest::newRow("rounded down") << false << 1499 << "1" << "5" << ok << 5000;
    // Each way of dismissing the dialog returns the given interval unchanged, whatever was typed.
    QTest::newRow("close button") << false << 10000 << "10" << "30" << int(Action::CloseButton) << 10000;
    QTest::newRow("escape") << false << 10000 << "10" << "30" << int(Action::Escape) << 10000;
    QTest::newRow("frame") << false << 10000 << "10" << "30" << int(Action::Frame) << 10000;
    // With an MDI area as the parent, the dialog is wrapped in a sub-window and is not modal, as
    // the checks after the prompt require.
    QTest::newRow("mdi ok") << true << 5000 << "5" << "20" << ok << 20000;
    QTest::newRow("mdi frame") << true << 5000 << "5" << "20" << int(Action::Frame) << 5000;
}

void TestDialogs::intervalPrompt()
{
    QFETCH(bool, mdi);
    QFETCH(int, ms);
    QFETCH(QString, shown);
    QFETCH(QString, typed);
    QFETCH(int, action);
    QFETCH(int, expected);

    std::unique_ptr<QWidget> window = mdi ? std::make_unique<QMdiArea>() : std::make_unique<QWidget>();
    window->resize(800, 600);
    window->show();

    // The QPointer becomes null once the dialog is deleted, which the final QTRY_VERIFY relies on.
    QPointer<Tfrm_time_refresh> seen;
    QString shownText;
    // These values are collected inside the timer callback and compared only after waitFor
    // returns, so any failed QCOMPARE ends the test function itself.
    bool labelFits = true;
    Qt::WindowModality modality = Qt::NonModal;
    QWidget *frame = nullptr;
    whenShown<Tfrm_time_refresh>(window.get(), [&](Tfrm_time_refresh *dialog) {
        seen = dialog;
        // No row here should produce an error, so any call to the error hook fails the test.
        dialog->errorMessage = [](QWidget *, const QString &, const QString &) {
            QFAIL("unexpected error message");
        };
        // Read before anything is typed, so it is the text the prompt derived from ms.
        shownText = dialog->Cmb_time->currentText();
        // Its caption is read whole; outside a frame it is modal to its window.
        if (!text_fits(dialog->Label1) || dialog->Label1->text() != QStringLiteral("Интервал обновления данных сек."))
            labelFits = false;
        modality = dialog->windowModality();
        // If the MDI parent is not a QMdiSubWindow, qobject_cast gives null, which the MDI check
        // after the prompt reports.
        frame = mdi ? qobject_cast<QMdiSubWindow *>(dialog->parentWidget()) : static_cast<QWidget *>(dialog);
        // A null QString marks the list row. The empty-string row in intervalRejectsText is not
        // null, so the two never mix.
        if (typed.isNull())
            dialog->Cmb_time->setCurrentIndex(dialog->Cmb_time->findText(QStringLiteral("30")));
        else
            typeInto(dialog->Cmb_time, typed);
        switch (Action(action)) {
        case Action::Ok: QTest::mouseClick(dialog->BitBtn1, Qt::LeftButton); break;
        case Action::CloseButton: QTest::mouseClick(dialog->BitBtn2, Qt::LeftButton); break;
        // Escape goes to the combo box, so the row checks dismissal from the field being edited.
        case Action::Escape: QTest::keyClick(dialog->Cmb_time, Qt::Key_Escape); break;
        case Action::Frame: frame->close(); break;
        }
    });

    // waitFor spins a nested event loop until the task finishes; the zero timer from whenShown
    // fires inside it.
    const int result = QCoro::waitFor(ask_refresh_interval(window.get(), ms));
    QCOMPARE(shownText, shown);
    QVERIFY(labelFits);
    QCOMPARE(modality, mdi ? Qt::NonModal : Qt::WindowModal);
    if (mdi)
        QVERIFY2(frame, "the dialog is not an MDI sub-window");
    QCOMPARE(result, expected);
    QTRY_VERIFY(seen.isNull()); // closed and deleted by the prompt
}

void TestDialogs::intervalRejectsText_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("decimal comma") << "2,5";
    QTest::newRow("empty") << "";
    QTest::newRow("letters") << "abc";
    // 2147484 × 1000 = 2147484000, which exceeds 2147483647, so the text must be refused even
    // though the number of seconds itself fits.
    QTest::newRow("product beyond 32 bits") << "2147484";
    QTest::newRow("beyond 32 bits") << "99999999999";
}

void TestDialogs::intervalRejectsText()
{
    QFETCH(QString, typed);
    QWidget window;
    window.show();

    QList<ErrorCall> errors;
    QString answerAfterError = QStringLiteral("unset");
    bool visibleAfterError = false;
    whenShown<Tfrm_time_refresh>(&window, [&](Tfrm_time_refresh *dialog) {
        // The hook replaces the real message box. It checks that the error is parented to the
        // dialog and records each call.
        dialog->errorMessage = [&](QWidget *parent, const QString &caption, const QString &text) {
            QCOMPARE(parent, dialog);
            errors.append({caption, text});
        };
        typeInto(dialog->Cmb_time, typed);
        QTest::mouseClick(dialog->BitBtn1, Qt::LeftButton);
        // After the refused OK, answer() is expected to be empty.
        answerAfterError = dialog->answer();
        // The prompt must still be waiting: give it a turn of the loop, then end it.
        QTimer::singleShot(0, dialog, [&, dialog] {
            visibleAfterError = dialog->isVisible();
            QTest::mouseClick(dialog->BitBtn2, Qt::LeftButton);
        });
    });

    // Dismissing after the error returns the original 10000 ms.
    QCOMPARE(QCoro::waitFor(ask_refresh_interval(&window, 10000)), 10000);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().caption, QStringLiteral("Установка интервала обновления."));
    QCOMPARE(errors.first().text, QStringLiteral("Время обноления должно быть задано в секундах\n\rцелым числом."));
    QCOMPARE(answerAfterError, QString());
    QVERIFY(visibleAfterError);
}

void TestDialogs::intervalParentDestroyed()
{
    // The window is on the heap because the callback deletes it, and the dialog with it. The
    // prompt must then return the given 15000.
    auto *window = new QWidget;
    window->show();
    whenShown<Tfrm_time_refresh>(window, [window](Tfrm_time_refresh *) { delete window; });
    QCOMPARE(QCoro::waitFor(ask_refresh_interval(window, 15000)), 15000);
}

void TestDialogs::seamRun_data()
{
    QTest::addColumn<int>("ending");
    QTest::addColumn<int>("expected");
    QTest::newRow("accepted while it opens") << int(Ending::AcceptedWhileOpening) << int(QDialog::Accepted);
    QTest::newRow("destroyed while it opens") << int(Ending::DestroyedWhileOpening) << int(QDialog::Rejected);
    QTest::newRow("accepted later") << int(Ending::AcceptedLater) << int(QDialog::Accepted);
    QTest::newRow("rejected later") << int(Ending::RejectedLater) << int(QDialog::Rejected);
    QTest::newRow("destroyed later") << int(Ending::DestroyedLater) << int(QDialog::Rejected);
}

void TestDialogs::seamRun()
{
    QFETCH(int, ending);
    QFETCH(int, expected);

    QWidget window;
    window.show();
    // Through the QPointer, the final delete is a no-op when the ending already destroyed the
    // dialog.
    QPointer<QDialog> dialog = new QDialog(&window);
    bool endingReturned = false;
    bool resumedAfterEnding = false;
    // endingReturned is set only after accept(), reject() or delete has returned, so it marks the
    // moment the ending code was left.
    const auto end = [&endingReturned](QDialog *d, Ending how) {
        switch (how) {
        case Ending::AcceptedWhileOpening:
        case Ending::AcceptedLater: d->accept(); break;
        case Ending::RejectedLater: d->reject(); break;
        case Ending::DestroyedWhileOpening:
        case Ending::DestroyedLater: delete d; break;
        }
        endingReturned = true;
    };
    // The seam hands each request to this handler in place of showing the dialog; the result is
    // taken from how the dialog ended, not from this return value.
    DialogSeam::setHandler([&](const DialogRequest &r) {
        const auto how = Ending(ending);
        if (how == Ending::AcceptedWhileOpening || how == Ending::DestroyedWhileOpening)
            end(r.dialog, how);
        else
            QTimer::singleShot(0, r.dialog, [&end, d = r.dialog, how] { end(d, how); });
        return int(QMessageBox::Ok);
    });

    const int result = QCoro::waitFor(runNoting(dialog, &endingReturned, &resumedAfterEnding));
    // The handler captures locals of this function, so it is cleared before they go out of scope.
    DialogSeam::setHandler({});
    QCOMPARE(result, expected);
    // The caller never goes on inside the dialog's code or its destructor.
    QVERIFY(resumedAfterEnding);
    delete dialog.data();
}

void TestDialogs::portDialogShows_data()
{
    QTest::addColumn<PortSettings>("given");
    QTest::addColumn<bool>("customEnabled");

    // Sample and default settings leave the custom speed field disabled; only a "Custom" speed
    // enables it.
    QTest::newRow("sample") << sampleSettings() << false;
    PortSettings custom = sampleSettings();
    custom.baudRate = QStringLiteral("Custom");
    custom.customBaudRate = 12345;
    custom.parity = QStringLiteral("Space");
    custom.flowControl = QStringLiteral("Custom");
    QTest::newRow("custom speed") << custom << true;
    QTest::newRow("built-in") << PortSettings{} << false;
}

// The adapters' stable names come first, each with the device it leads to now; the
// name chosen is stored without the device.
void TestDialogs::portDialogListsStableNames()
{
    // One folder holds a plain file standing in for the device; the other stands in for the
    // stable-name folder and holds a symlink to it.
    QTemporaryDir devices;
    QTemporaryDir byId;
    QFile device(devices.filePath(QStringLiteral("ttyUSB3")));
    QVERIFY(device.open(QIODevice::WriteOnly));
    device.close();
    const QString stable = byId.filePath(QStringLiteral("usb-FTDI_FT232R_A10K3Z-if00-port0"));
    QVERIFY(QFile::link(device.fileName(), stable));
    SerialSettingsDialog::setStablePortFolder(byId.path());
    // The scope guard restores the real folder even when a QVERIFY returns early.
    const auto restore = qScopeGuard([] { SerialSettingsDialog::setStablePortFolder(kStablePortFolder); });

    SerialSettingsDialog dialog(sampleSettings());
    // The list entry is the stable path, two spaces, and the current device's base name in
    // parentheses.
    const int listed = dialog.portCombo->findText(stable + QStringLiteral("  (ttyUSB3)"));
    QVERIFY(listed >= 0);
    dialog.portCombo->setCurrentIndex(listed);
    QCOMPARE(dialog.settings().port, stable);

    // A stored stable name is shown and kept as it is.
    PortSettings stored = sampleSettings();
    stored.port = stable;
    SerialSettingsDialog again(stored);
    QCOMPARE(again.portCombo->currentText(), stable);
    QCOMPARE(again.settings().port, stable);
    // Typing a device path replaces the stored stable name in the settings.
    typeInto(again.portCombo, QStringLiteral("/dev/ttyUSB7"));
    QCOMPARE(again.settings().port, QStringLiteral("/dev/ttyUSB7"));
}

void TestDialogs::portDialogShows()
{
    QFETCH(PortSettings, given);
    QFETCH(bool, customEnabled);

    SerialSettingsDialog dialog(given);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Настройка COM порта"));
    QCOMPARE(dialog.portCombo->currentText(), given.port);
    QCOMPARE(dialog.speedCombo->currentText(), given.baudRate);
    // customBaudRate is shown even when the field is disabled; in the sample it is 9600 while the
    // speed is 19200.
    QCOMPARE(dialog.customSpeed->value(), given.customBaudRate);
    QCOMPARE(dialog.customSpeed->isEnabled(), customEnabled);
    QCOMPARE(dialog.dataBitsCombo->currentText(), given.dataBits);
    QCOMPARE(dialog.stopBitsCombo->currentText(), given.stopBits);
    QCOMPARE(dialog.parityCombo->currentText(), given.parity);
    QCOMPARE(dialog.flowCombo->currentText(), given.flowControl);
    // Reading back the unchanged dialog must give exactly the given settings.
    QVERIFY(dialog.settings() == given);
}

void TestDialogs::portDialogChanges_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<PortSettings>("expected");

    // Copies the sample and sets one QString member through a pointer to member, so each row
    // differs from the sample in one field only.
    auto with = [](auto member, const char *value) {
        PortSettings s = sampleSettings();
        s.*member = QString::fromUtf8(value);
        return s;
    };
    QTest::newRow("typed port") << "portCombo" << "/dev/ttyUSB7" << with(&PortSettings::port, "/dev/ttyUSB7");
    QTest::newRow("speed") << "speedCombo" << "115200" << with(&PortSettings::baudRate, "115200");
    QTest::newRow("data bits") << "dataBitsCombo" << "5" << with(&PortSettings::dataBits, "5");
    QTest::newRow("stop bits") << "stopBitsCombo" << "2" << with(&PortSettings::stopBits, "2");
    QTest::newRow("parity") << "parityCombo" << "Mark" << with(&PortSettings::parity, "Mark");
    QTest::newRow("flow") << "flowCombo" << "Software" << with(&PortSettings::flowControl, "Software");
}

void TestDialogs::portDialogChanges()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(PortSettings, expected);

    SerialSettingsDialog dialog(sampleSettings());
    // Each field column must match a combo box's objectName.
    auto *combo = dialog.findChild<QComboBox *>(field);
    QVERIFY(combo);
    // Only the port combo is typed into in these rows; the others are chosen by item text and must
    // contain it.
    if (combo->isEditable()) {
        typeInto(combo, text);
    } else {
        const int index = combo->findText(text);
        QVERIFY(index >= 0);
        combo->setCurrentIndex(index);
    }
    const PortSettings got = dialog.settings();
    // The port is compared first because QCOMPARE prints both strings, whereas the whole-struct
    // check only reports false.
    QCOMPARE(got.port, expected.port);
    QVERIFY(got == expected);
}

void TestDialogs::portDialogCustomSpeed()
{
    SerialSettingsDialog dialog(sampleSettings());
    QVERIFY(!dialog.customSpeed->isEnabled());
    // "Custom" must be the last item of the speed list.
    QCOMPARE(dialog.speedCombo->findText(QStringLiteral("Custom")), dialog.speedCombo->count() - 1);

    dialog.speedCombo->setCurrentIndex(dialog.speedCombo->findText(QStringLiteral("Custom")));
    QVERIFY(dialog.customSpeed->isEnabled());
    dialog.customSpeed->setValue(250000);
    QCOMPARE(dialog.settings().baudRate, QStringLiteral("Custom"));
    QCOMPARE(dialog.settings().customBaudRate, 250000);

    // Choosing a listed speed disables the custom field again and stores that speed.
    dialog.speedCombo->setCurrentIndex(dialog.speedCombo->findText(QStringLiteral("4800")));
    QVERIFY(!dialog.customSpeed->isEnabled());
    QCOMPARE(dialog.settings().baudRate, QStringLiteral("4800"));
}

void TestDialogs::portPrompt_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("answers");
    QTest::newRow("ok") << int(Action::Ok) << true;
    QTest::newRow("cancel") << int(Action::CloseButton) << false;
    QTest::newRow("escape") << int(Action::Escape) << false;
    QTest::newRow("frame") << int(Action::Frame) << false;
}

void TestDialogs::portPrompt()
{
    QFETCH(int, action);
    QFETCH(bool, answers);

    QWidget window;
    window.show();
    QPointer<SerialSettingsDialog> seen;
    whenShown<SerialSettingsDialog>(&window, [&](SerialSettingsDialog *dialog) {
        seen = dialog;
        QVERIFY(dialog->isVisible());
        // The dialog is checked for visibility while the prompt is still awaited.
        QCOMPARE(dialog->windowModality(), Qt::WindowModal); // open(), not exec()
        typeInto(dialog->portCombo, QStringLiteral("/dev/ttyUSB7"));
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        switch (Action(action)) {
        case Action::Ok: QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton); break;
        case Action::CloseButton:
            QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
            break;
        // Escape goes to the dialog itself here, not to a field.
        case Action::Escape: QTest::keyClick(dialog, Qt::Key_Escape); break;
        case Action::Frame: dialog->close(); break;
        }
    });

    // An empty optional means the dialog was dismissed; on OK it holds the edited settings.
    const std::optional<PortSettings> got = QCoro::waitFor(ask_port_settings(&window, sampleSettings()));
    QCOMPARE(got.has_value(), answers);
    if (answers) {
        PortSettings expected = sampleSettings();
        expected.port = QStringLiteral("/dev/ttyUSB7");
        QVERIFY(*got == expected);
    }
    // Polled because the dialog may be deleted only after the prompt's result arrives.
    QTRY_VERIFY(seen.isNull());
}

// Creates the application object the widgets need and runs every private slot, once per data row.
QTEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
