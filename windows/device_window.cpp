/*
 * Draws a device's front panel from the node table entry of a DeviceRefresh slot: a four-digit red
 * display, a two-digit green channel display, parameter, alarm and mode lamps, and status texts.
 * Lamp is a round two-colour indicator that emits clicked. TFrm_quorlex redraws through
 * refresh_disp on each change the refresh reports and after each channel or parameter choice, and
 * routes menu commands to the refresh. A 500 ms timer re-applies write access and logging from the
 * hooks. Closing releases the refresh once and nulls it, and later methods check for that; the
 * accessors at the end read back what is shown.
 */
#include "windows/device_window.h"

#include "base/clock.h"

#include "base/node_table.h"
#include "engine/device_refresh.h"
#include "engine/recording_choice.h"
#include "engine/seven_segment.h"
#include "widgets/dialog_seam.h"
#include "widgets/fit_text.h"
#include "widgets/interval_dialog.h"
#include "widgets/seven_segment_display.h"
#include "widgets/task_owner.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <optional>

namespace qlx {

namespace {

// Fixed size of the panel; the notice label spans it less 8 pixels on each side, 367 wide.
constexpr QSize kClientSize(383, 307);
const QColor kLampOff(0x60, 0x00, 0x00);
const QColor kLampOn(0xFF, 0x20, 0x20);
const QColor kCaption(0xC0, 0xC0, 0xC0);

const QString kRefreshErrorCaption = QStringLiteral("Ошибка обновления");
const QString kRefreshErrorText =
    QStringLiteral("В настоящее время обновление невозможно.\n\rCom порт занят другим процессом. Повторите попытку позже.");

// The colour is set through the WindowText role of the label's own palette, so each caption keeps
// its own colour.
QLabel *caption(const QString &text, QWidget *parent, const QRect &where, const QColor &color = kCaption)
{
    auto *label = new QLabel(text, parent);
    label->setGeometry(where);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    return label;
}

} // namespace

Lamp::Lamp(int diameter, QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(diameter, diameter);
}

void Lamp::setOn(bool on)
{
    // No repaint when the state is unchanged, so refresh_disp can reset every lamp on each pass
    // cheaply.
    if (m_on == on)
        return;
    m_on = on;
    update();
}

void Lamp::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_on ? kLampOn : kLampOff);
    // Inset by one pixel so the antialiased edge stays inside the widget.
    painter.drawEllipse(rect().adjusted(1, 1, -1, -1));
}

void Lamp::mouseReleaseEvent(QMouseEvent *event)
{
    // Like a button: a left release still over the lamp counts, and one dragged off does not.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

TFrm_quorlex::TFrm_quorlex(DeviceRefresh &refresh, const RecordingChoice &recording, const QString &caption,
                           DeviceWindowHooks hooks, QWidget *parent)
    : QWidget(parent),
      m_refresh(&refresh),
      m_recording(recording),
      m_baseCaption(caption),
      m_hooks(std::move(hooks)),
      m_tasks(new TaskOwner(this, this))
{
    setObjectName(QStringLiteral("TFrm_quorlex"));
    setWindowTitle(caption);
    setFixedSize(kClientSize);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    // Both must come before the code below, which sets menu checks and whose lambdas use
    // m_updating and m_notice.
    buildPanel();
    buildMenus();

    connect(&refresh, &DeviceRefresh::changed, this, &TFrm_quorlex::refresh_disp);
    connect(&refresh, &DeviceRefresh::updatingChanged, this, [this](bool on) {
        if (on)
            set_fitted_text(m_updating, QStringLiteral("Идет обновление информации"));
        m_updating->setVisible(on);
        set_fitted_text(m_notice, m_refresh ? m_refresh->settingsChangedNotice() : QString());
    });
    // The window's own choice starts as the station's and is the operator's from then on.
    refresh.setRecordToDatabase(recording.toDatabase());
    refresh.setRecordToFile(recording.toFiles());
    // These checks may emit toggled, which passes the same values to the refresh again.
    m_saveDb->setChecked(recording.toDatabase());
    m_saveFile->setChecked(recording.toFiles());
    connect(&recording, &RecordingChoice::changed, this, &TFrm_quorlex::Refresh_dostup);

    m_dostup = new QTimer(this);
    m_dostup->setInterval(500);
    connect(m_dostup, &QTimer::timeout, this, &TFrm_quorlex::Refresh_dostup);
    // Applied immediately so access is right before the first tick.
    Refresh_dostup();
    m_dostup->start();
    refresh_disp();
}

TFrm_quorlex::~TFrm_quorlex()
{
    // After closeEvent m_refresh is null, so the refresh is released only once.
    if (m_refresh)
        m_refresh->release();
}

void TFrm_quorlex::buildPanel()
{
    caption(QStringLiteral("Параметр"), this, QRect(20, 6, 120, 16));
    m_red = new SevenSegmentDisplay(4, QColor(0xFF, 0x20, 0x20), this);
    m_red->setObjectName(QStringLiteral("Digit_r"));
    m_red->setGeometry(20, 24, 200, 70);
    caption(QStringLiteral("Номер канала"), this, QRect(250, 6, 120, 16));
    m_green = new SevenSegmentDisplay(2, QColor(0x20, 0xFF, 0x20), this);
    m_green->setObjectName(QStringLiteral("Digit_g"));
    m_green->setGeometry(250, 24, 100, 70);
    m_green->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_green, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { m_channelMenu->popup(m_green->mapToGlobal(at)); });

    // The parameter lamps: "изм", "НУ", "ВУ", "П" in a row, "MIN" and "MAX" small.
    static const char *const kNames[] = {"изм", "НУ", "ВУ", "П", "MIN", "MAX"};
    // Example: q 0 to 3 sit at x 24, 72, 120 and 168; q 4 and 5 sit at 236 and 286. The 14 px
    // lamps at y 116 and the 10 px ones at 118 share a centre line at 123.
    for (int q = 0; q < 6; ++q) {
        const bool small = q >= 4;
        const int x = small ? 236 + (q - 4) * 50 : 24 + q * 48;
        caption(QString::fromUtf8(kNames[q]), this, QRect(x - 6, 100, 40, 14));
        auto *lamp = new Lamp(small ? 10 : 14, this);
        lamp->move(x, small ? 118 : 116);
        // q is captured by value, so each lamp selects its own parameter index.
        connect(lamp, &Lamp::clicked, this, [this, q] { selectParameter(q); });
        m_paramLamps[static_cast<std::size_t>(q)] = lamp;
    }

    auto *mode = new QPushButton(QStringLiteral("РЕЖ"), this);
    mode->setObjectName(QStringLiteral("Button3"));
    mode->setGeometry(20, 140, 54, 26);
    connect(mode, &QPushButton::clicked, this, &TFrm_quorlex::nextParameter);

    const auto arrow = [this](Qt::ArrowType type, int x, const char *name) {
        auto *b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setArrowType(type);
        b->setGeometry(x, 140, 26, 26);
        QPalette p = b->palette();
        p.setColor(QPalette::ButtonText, Qt::green);
        p.setColor(QPalette::Button, QColor(0x00, 0x40, 0x00));
        b->setPalette(p);
        return b;
    };
    // The right arrow steps the channel, wrapping from 12 to 1.
    connect(arrow(Qt::RightArrow, 250, "cmb_right"), &QToolButton::clicked, this, &TFrm_quorlex::nextChannel);
    arrow(Qt::UpArrow, 282, "Cmb_up");
    arrow(Qt::DownArrow, 314, "Cmb_down");

    m_prog = new QPushButton(QStringLiteral("ПРГ"), this);
    m_prog->setObjectName(QStringLiteral("cmb_prog"));
    m_prog->setGeometry(86, 140, 54, 26);
    connect(m_prog, &QPushButton::clicked, this, &TFrm_quorlex::openSetpointWrite);
    m_progLamp = new Lamp(10, this);
    m_progLamp->move(144, 148);

    auto *manual = new QPushButton(QStringLiteral("РУЧ."), this);
    manual->setObjectName(QStringLiteral("Button1"));
    manual->setGeometry(166, 140, 54, 26);
    manual->setContextMenuPolicy(Qt::CustomContextMenu);
    // A left click re-applies access; a right click opens the main menu at the button.
    connect(manual, &QPushButton::clicked, this, &TFrm_quorlex::Refresh_dostup);
    connect(manual, &QWidget::customContextMenuRequested, this,
            [this, manual](const QPoint &at) { m_menu->popup(manual->mapToGlobal(at)); });
    m_autoLamp = new Lamp(10, this);
    m_autoLamp->move(224, 148);

    // The alarm lamps: upper row the upper setpoints, lower row the lower ones, in
    // three groups of four channels.
    for (int k = 1; k <= 12; ++k) {
        // Example: channel 5 is in group 1 at x 142; channel 12 is in group 2 at x 20 + 244 + 78 =
        // 342.
        const int group = (k - 1) / 4;
        const int x = 20 + group * 122 + ((k - 1) % 4) * 26;
        caption(QString::number(k), this, QRect(x, 180, 20, 14));
        auto *vu = new Lamp(14, this);
        vu->move(x + 2, 198);
        auto *nu = new Lamp(14, this);
        nu->move(x + 2, 218);
        m_vuLamps[static_cast<std::size_t>(k - 1)] = vu;
        m_nuLamps[static_cast<std::size_t>(k - 1)] = nu;
    }

    m_updating = caption(QStringLiteral("Идет обновление информации"), this, QRect(20, 244, 340, 18), Qt::red);
    m_updating->setObjectName(QStringLiteral("Label_data_change"));
    m_updating->hide();
    m_notice = caption(QString(), this, QRect(8, 280, kClientSize.width() - 16, 18), QColor(0x00, 0xFF, 0x00));
    m_notice->setObjectName(QStringLiteral("Label14"));
}

void TFrm_quorlex::buildMenus()
{
    m_menu = new QMenu(this);
    QAction *refresh = m_menu->addAction(QStringLiteral("Обновить"));
    refresh->setShortcut(QKeySequence(QStringLiteral("Ctrl+R")));
    connect(refresh, &QAction::triggered, this, [this] { refreshCommand(false); });
    QAction *all = m_menu->addAction(QStringLiteral("Обновить все параметры"));
    connect(all, &QAction::triggered, this, [this] { refreshCommand(true); });
    m_menu->addSeparator();
    m_auto = m_menu->addAction(QStringLiteral("Авт. обновление"));
    m_auto->setShortcut(QKeySequence(QStringLiteral("Ctrl+A")));
    m_auto->setCheckable(true);
    connect(m_auto, &QAction::triggered, this, &TFrm_quorlex::toggleAutoRefresh);
    m_menu->addSeparator();
    QAction *interval = m_menu->addAction(QStringLiteral("Интервал обновления"));
    interval->setVisible(false);
    m_saveDb = m_menu->addAction(QStringLiteral("Записывать историю в БД"));
    m_saveDb->setCheckable(true);
    connect(m_saveDb, &QAction::toggled, this, [this](bool on) {
        if (m_refresh)
            m_refresh->setRecordToDatabase(on);
    });
    m_saveFile = m_menu->addAction(QStringLiteral("Записывать историю в файл"));
    m_saveFile->setCheckable(true);
    connect(m_saveFile, &QAction::toggled, this, [this](bool on) {
        if (m_refresh)
            m_refresh->setRecordToFile(on);
    });
    m_menu->addSeparator();
    m_keep = m_menu->addAction(QStringLiteral("Сохранять режим"));
    m_keep->setCheckable(true);
    connect(m_keep, &QAction::toggled, this, [this](bool on) {
        if (m_refresh)
            m_refresh->setKeepDisplay(on);
    });
    QAction *access = m_menu->addAction(QStringLiteral("Доступ"));
    access->setVisible(false);
    connect(access, &QAction::triggered, this, &TFrm_quorlex::Refresh_dostup);
    // Shortcuts work while the window has the focus, menu shown or not.
    addActions(m_menu->actions());
    // WidgetWithChildrenShortcut limits each shortcut to this window and its children.
    for (QAction *a : m_menu->actions())
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);

    m_channelMenu = new QMenu(this);
    for (int k = 1; k <= 12; ++k) {
        QAction *channel = m_channelMenu->addAction(QStringLiteral("Канал %1").arg(k));
        // k is captured by value; channels are numbered 1 to 12.
        connect(channel, &QAction::triggered, this, [this, k] { selectChannel(k); });
    }
}

void TFrm_quorlex::contextMenuEvent(QContextMenuEvent *event)
{
    // A right click anywhere else on the panel opens the same main menu.
    m_menu->popup(event->globalPos());
}

DeviceRefresh *TFrm_quorlex::refresh() const
{
    return m_refresh;
}

int TFrm_quorlex::slotNow() const
{
    // 0 stands for no slot; callers treat it as nothing to show.
    return m_refresh ? m_refresh->slot() : 0;
}

void TFrm_quorlex::showNotRead()
{
    set_fitted_text(m_updating, QStringLiteral("Данные не получены. Обновите информацию"));
    m_updating->show();
}

void TFrm_quorlex::refresh_disp()
{
    const int n = slotNow();
    if (n == 0 || !m_refresh)
        return;
    // arr_nodes is indexed by slot number n, and its channels by c, counting from 1.
    const Tarr_node &node = arr_nodes[n];
    const int c = m_refresh->selectedChannel();
    // All parameter lamps go dark; one is relit only when a value exists to show for channel c.
    for (Lamp *lamp : m_paramLamps)
        lamp->setOn(false);
    const int q = node.state.display_quantity;
    if (const std::optional<std::int32_t> x = shown_value(node, c)) {
        // The channel's point field is passed along with the value to build the red masks.
        const auto masks = red_value(*x, node.channels[c].point);
        m_red->setMasks({masks.begin(), masks.end()});
        // The node's display quantity indexes the lamp array directly.
        m_paramLamps[static_cast<std::size_t>(q)]->setOn(true);
    }
    const auto green = green_value(c);
    m_green->setMasks({green.begin(), green.end()});
    for (int k = 1; k <= 12; ++k) {
        // Node channels run from 1 to 12; the lamp arrays run from 0 to 11.
        m_vuLamps[static_cast<std::size_t>(k - 1)]->setOn(node.channels[k].alarm_vu == 1);
        m_nuLamps[static_cast<std::size_t>(k - 1)]->setOn(node.channels[k].alarm_nu == 1);
    }
    // Lit whenever mode_bit7 is not 1; manualLamp reports this lamp.
    m_autoLamp->setOn(node.state.mode_bit7 != 1);
    m_progLamp->setOn(node.state.prog_mode == 1);
    // Program mode replaces whatever value was just drawn in red.
    if (node.state.prog_mode == 1)
        m_red->setMasks({segment::kProg.begin(), segment::kProg.end()});
    // Set without fitting, unlike the fitted set in the updatingChanged handler.
    m_notice->setText(m_refresh->settingsChangedNotice());
}

void TFrm_quorlex::Refresh_dostup()
{
    // Writing needs the unlock, and each recording item also needs its store available.
    const bool unlocked = m_hooks.writeEnabled();
    m_prog->setEnabled(unlocked);
    m_saveDb->setEnabled(unlocked && m_recording.databaseAvailable());
    m_saveFile->setEnabled(unlocked && m_recording.filesAvailable());
    if (m_refresh)
        m_refresh->setLogNudges(m_hooks.logNudges());
}

void TFrm_quorlex::selectChannel(int channel)
{
    if (m_refresh)
        m_refresh->selectChannel(channel);
    refresh_disp();
}

void TFrm_quorlex::nextChannel()
{
    if (m_refresh)
        selectChannel(m_refresh->selectedChannel() == 12 ? 1 : m_refresh->selectedChannel() + 1);
}

void TFrm_quorlex::nextParameter()
{
    const int n = slotNow();
    if (n == 0)
        return;
    // The next quantity follows the node's current one, not the lit lamp.
    set_display_quantity(n, next_display_quantity(arr_nodes[n].state.display_quantity));
    refresh_disp();
}

void TFrm_quorlex::selectParameter(int quantity)
{
    const int n = slotNow();
    if (n == 0)
        return;
    set_display_quantity(n, quantity);
    refresh_disp();
}

void TFrm_quorlex::openSetpointWrite()
{
    if (m_hooks.openSetpointWrite && m_refresh)
        m_hooks.openSetpointWrite(m_refresh->address(), m_refresh->selectedChannel());
    refresh_disp();
}

void TFrm_quorlex::refreshCommand(bool full)
{
    // With no refresh the command does nothing; a refused request shows the busy-port message.
    if (!m_refresh || m_refresh->requestRefresh(full))
        return;
    DialogSeam::inform(this, kRefreshErrorCaption, kRefreshErrorText, QMessageBox::NoIcon);
}

void TFrm_quorlex::setCaption()
{
    // Example: a base caption X with auto refresh off gives "X Обновление - остановлено".
    if (m_refresh && m_refresh->autoRefresh())
        setWindowTitle(m_baseCaption + QStringLiteral(" Обновление - ")
                       + interval_text(m_refresh->interval())
                       + QStringLiteral(" сек."));
    else
        setWindowTitle(m_baseCaption + QStringLiteral(" Обновление - остановлено"));
}

void TFrm_quorlex::toggleAutoRefresh()
{
    if (!m_refresh)
        return;
    if (m_asking) {
        // The prompt is modal to this window: the item stays ticked, no second prompt.
        m_auto->setChecked(true);
        return;
    }
    // Unticking stops auto refresh at once, with no prompt.
    if (!m_auto->isChecked()) {
        m_refresh->setAutoRefresh(false);
        setCaption();
        return;
    }
    // Set before the prompt starts, so any trigger meanwhile takes the branch above.
    m_asking = true;
    // The coroutine holds a QPointer, so the window may be destroyed while it waits, and each use
    // after the wait checks it.
    m_tasks->start([](QPointer<TFrm_quorlex> self) -> QCoro::Task<void> {
        const int chosen = co_await ask_refresh_interval(self, self->m_refresh->interval());
        if (self)
            self->m_asking = false;
        // A closed window has no refresh and an unticked item, so nothing is applied.
        if (!self || !self->m_refresh || !self->m_auto->isChecked())
            co_return;
        // A cancelled prompt returns the old interval, so auto refresh still starts with that
        // interval.
        self->m_refresh->setInterval(chosen);
        self->m_refresh->setAutoRefresh(true);
        self->setCaption();
    }(this));
}

void TFrm_quorlex::closeEvent(QCloseEvent *event)
{
    // m_closed makes the shutdown run only once if close events repeat.
    if (!m_closed) {
        m_closed = true;
        m_dostup->stop();
        // Unticking the item makes a pending prompt's result be ignored.
        m_auto->setChecked(false);
        if (m_refresh)
            m_refresh->release(); // its own read only; it goes when its refresh has ended
        m_refresh = nullptr;
    }
    QWidget::closeEvent(event);
}

std::array<quint8, 4> TFrm_quorlex::redMasks() const
{
    const QList<quint8> m = m_red->masks();
    // QList::value gives 0 for a missing index, so a shorter mask list is padded with zeros.
    return {m.value(0), m.value(1), m.value(2), m.value(3)};
}

std::array<quint8, 2> TFrm_quorlex::greenMasks() const
{
    const QList<quint8> m = m_green->masks();
    return {m.value(0), m.value(1)};
}

bool TFrm_quorlex::parameterLamp(int quantity) const
{
    // An out-of-range quantity reads as off instead of indexing past the array.
    return quantity >= 0 && quantity < 6 && m_paramLamps[static_cast<std::size_t>(quantity)]->isOn();
}

bool TFrm_quorlex::alarmLamp(bool upper, int channel) const
{
    const auto &row = upper ? m_vuLamps : m_nuLamps;
    // Channels count from 1; 0 or 13 reads as off.
    return channel >= 1 && channel <= 12 && row[static_cast<std::size_t>(channel - 1)]->isOn();
}

bool TFrm_quorlex::progLamp() const
{
    return m_progLamp->isOn();
}

bool TFrm_quorlex::manualLamp() const
{
    return m_autoLamp->isOn();
}

QString TFrm_quorlex::updatingText() const
{
    // A label that is not hidden explicitly counts even before the window is shown, since
    // isVisible is false until then.
    return m_updating->isVisible() || !m_updating->isHidden() ? m_updating->text() : QString();
}

QString TFrm_quorlex::settingsNotice() const
{
    return m_notice->text();
}

} // namespace qlx
