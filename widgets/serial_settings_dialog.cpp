/*
 * Builds the serial port settings dialog from a PortSettings value and reads the fields back into
 * one. The constructor fills the port list with stable names from a folder kept in a
 * function-local static, then system ports not already listed, then the current port if it is
 * still missing. Each item's data holds the name to store. settings() maps a listed item's text
 * back to that data. ask_port_settings runs the dialog through DialogSeam::run and returns the
 * settings only when the dialog was accepted and still exists.
 */
#include "widgets/serial_settings_dialog.h"

#include "widgets/dialog_seam.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QPointer>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QSpinBox>
#include <QVBoxLayout>

#include <limits>
#include <memory>

namespace qlx {

namespace {

// Speed item that enables the custom speed box; always appended last.
const QString kCustom = QStringLiteral("Custom");

QString &stablePortFolder()
{
    // Shared by every later dialog, so setStablePortFolder changes the list for each one built
    // afterwards.
    static QString folder = kStablePortFolder;
    return folder;
}

// Selects `text` in a fixed list (ignoring case), or `fallback` when the list lacks it.
void selectText(QComboBox *combo, const QString &text, const QString &fallback)
{
    // MatchFixedString compares the whole text ignoring case, so "none" selects "None"; if the
    // fallback is missing too, index -1 leaves nothing selected.
    int index = combo->findText(text, Qt::MatchFixedString);
    if (index < 0)
        index = combo->findText(fallback, Qt::MatchFixedString);
    combo->setCurrentIndex(index);
}

} // namespace

SerialSettingsDialog::SerialSettingsDialog(const PortSettings &current, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Настройка COM порта"));

    portCombo = new QComboBox(this);
    portCombo->setObjectName(QStringLiteral("portCombo"));
    portCombo->setEditable(true);
    portCombo->setInsertPolicy(QComboBox::NoInsert);
    // Each item's data is the name stored when it is chosen.
    for (const StablePortName &name : stable_port_names(stablePortFolder()))
        portCombo->addItem(QStringLiteral("%1  (%2)").arg(name.path, QFileInfo(name.device).fileName()), name.path);
    // A device is skipped only when some item's data equals its location exactly, so a device
    // reached by a stable name still appears on its own.
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        if (portCombo->findData(info.systemLocation()) < 0)
            portCombo->addItem(info.systemLocation(), info.systemLocation());
    // A current port found nowhere, such as an unplugged adapter, goes at the top so it can still
    // be selected.
    if (portCombo->findData(current.port) < 0)
        portCombo->insertItem(0, current.port, current.port);
    portCombo->setCurrentIndex(portCombo->findData(current.port));
    // The edit shows the bare name, which differs from a decorated item's text, so settings()
    // reads it as typed text.
    portCombo->setEditText(current.port);

    speedCombo = new QComboBox(this);
    speedCombo->setObjectName(QStringLiteral("speedCombo"));
    // Any "Custom" in the list is dropped and appended once at the end.
    for (const QString &text : baudRateTexts())
        if (text != kCustom)
            speedCombo->addItem(text);
    speedCombo->addItem(kCustom);
    selectText(speedCombo, current.baudRate, QStringLiteral("9600"));

    customSpeed = new QSpinBox(this);
    customSpeed->setObjectName(QStringLiteral("customSpeed"));
    customSpeed->setRange(1, std::numeric_limits<int>::max());
    customSpeed->setValue(current.customBaudRate);
    // Set once here, because the connection below reacts only to later changes.
    customSpeed->setEnabled(speedCombo->currentText() == kCustom);
    connect(speedCombo, &QComboBox::currentTextChanged, customSpeed,
            [this](const QString &text) { customSpeed->setEnabled(text == kCustom); });

    dataBitsCombo = new QComboBox(this);
    dataBitsCombo->setObjectName(QStringLiteral("dataBitsCombo"));
    dataBitsCombo->addItems({QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8")});
    selectText(dataBitsCombo, current.dataBits, QStringLiteral("8"));

    stopBitsCombo = new QComboBox(this);
    stopBitsCombo->setObjectName(QStringLiteral("stopBitsCombo"));
    stopBitsCombo->addItems({QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")});
    selectText(stopBitsCombo, current.stopBits, QStringLiteral("1"));

    parityCombo = new QComboBox(this);
    parityCombo->setObjectName(QStringLiteral("parityCombo"));
    parityCombo->addItems({QStringLiteral("None"), QStringLiteral("Odd"), QStringLiteral("Even"),
                           QStringLiteral("Mark"), QStringLiteral("Space")});
    selectText(parityCombo, current.parity, QStringLiteral("None"));

    flowCombo = new QComboBox(this);
    flowCombo->setObjectName(QStringLiteral("flowCombo"));
    flowCombo->addItems({QStringLiteral("Hardware"), QStringLiteral("Software"), QStringLiteral("None"),
                         QStringLiteral("Custom")});
    selectText(flowCombo, current.flowControl, QStringLiteral("Custom"));

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Порт"), portCombo);
    form->addRow(QStringLiteral("Скорость"), speedCombo);
    form->addRow(QStringLiteral("Своя скорость"), customSpeed);
    form->addRow(QStringLiteral("Биты данных"), dataBitsCombo);
    form->addRow(QStringLiteral("Стоповые биты"), stopBitsCombo);
    form->addRow(QStringLiteral("Чётность"), parityCombo);
    form->addRow(QStringLiteral("Управление потоком"), flowCombo);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

PortSettings SerialSettingsDialog::settings() const
{
    PortSettings s;
    // A listed item stores its name without the device beside it; a typed name is taken as it is.
    const int listed = portCombo->findText(portCombo->currentText(), Qt::MatchExactly);
    s.port = listed >= 0 ? portCombo->itemData(listed).toString() : portCombo->currentText().trimmed();
    s.baudRate = speedCombo->currentText();
    s.customBaudRate = customSpeed->value();
    s.dataBits = dataBitsCombo->currentText();
    s.stopBits = stopBitsCombo->currentText();
    s.parity = parityCombo->currentText();
    s.flowControl = flowCombo->currentText();
    return s;
}

void SerialSettingsDialog::setStablePortFolder(const QString &folder)
{
    stablePortFolder() = folder;
}

QCoro::Task<std::optional<PortSettings>> ask_port_settings(QWidget *parent, PortSettings current)
{
    QPointer<SerialSettingsDialog> dialog = new SerialSettingsDialog(current, parent);
    const int result = co_await DialogSeam::run(dialog);

    std::optional<PortSettings> chosen;
    // The dialog may be destroyed while waiting; the result is then nullopt, whatever it was.
    if (dialog) {
        if (result == QDialog::Accepted)
            chosen = dialog->settings();
        dialog->deleteLater();
    }
    co_return chosen;
}

} // namespace qlx
