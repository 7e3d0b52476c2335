// The line: the pseudo-terminal (or device) it is served on, the receiver
// that cuts frames out of the byte stream, and the nodes hanging on it.
#include "tools/sim/line_simulator.h"

#include "base/hex_crc.h"

#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace qlx::sim {

namespace {

constexpr qint64 kNsPerMs = 1000000;
// When wire timing is off or the line speed is unknown, a frame ends 1 ms after the last chunk
// read.
constexpr qint64 kSilenceWithoutWireNs = 1 * kNsPerMs;
constexpr int kMaxFrameBytes = 1024;   // a longer burst is garbage anyway; keep the tail out

// Reads errno, so call it straight after the failing system call, before anything else can change
// errno.
QString systemError(const QString &what)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
}

// Any speed constant not listed gives 0; onReadable and charTimeMs treat 0 as an unknown speed and
// then use no character times.
int baudOfSpeed(speed_t speed)
{
    switch (speed) {
    case B50: return 50;
    case B75: return 75;
    case B110: return 110;
    case B134: return 134;
    case B150: return 150;
    case B200: return 200;
    case B300: return 300;
    case B600: return 600;
    case B1200: return 1200;
    case B1800: return 1800;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    case B460800: return 460800;
    case B500000: return 500000;
    case B576000: return 576000;
    case B921600: return 921600;
    case B1000000: return 1000000;
    default: return 0;
    }
}

// 1 start bit + data bits + parity bit if any + 1 or 2 stop bits.
int bitsPerCharOf(const termios &t)
{
    int data = 8;
    switch (t.c_cflag & CSIZE) {
    case CS5: data = 5; break;
    case CS6: data = 6; break;
    case CS7: data = 7; break;
    default: data = 8; break;
    }
    // Example: 8N1 gives 1 + 8 + 0 + 1 = 10 bits; 7E2 gives 1 + 7 + 1 + 2 = 11 bits.
    return 1 + data + ((t.c_cflag & PARENB) ? 1 : 0) + ((t.c_cflag & CSTOPB) ? 2 : 1);
}

} // namespace

LineSimulator::LineSimulator(QObject *parent)
    : QObject(parent)
{
    m_clock.start();
    // Precise timers keep millisecond accuracy; the handlers still compare against the due time
    // and re-arm if the timer fires early.
    m_frameTimer.setSingleShot(true);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_frameTimer, &QTimer::timeout, this, &LineSimulator::onFrameTimer);
    m_deliveryTimer.setSingleShot(true);
    m_deliveryTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_deliveryTimer, &QTimer::timeout, this, &LineSimulator::onDeliveryTimer);
    m_noiseTimer.setTimerType(Qt::PreciseTimer);
    // The noise timer repeats every millisecond until setNoise stops it.
    m_noiseTimer.setInterval(1);
    connect(&m_noiseTimer, &QTimer::timeout, this, [this] {
        // As many bytes as the rate asks for since the noise began: a late tick sends more.
        const qint64 due = static_cast<qint64>((elapsedNs() - m_noiseStartNs) / 1e9 * m_noiseRate) - m_noiseSent;
        // Example: at 500 bytes/s, 10 ms after the noise began 5 bytes are due in all; if 3 were
        // sent, 2 go out now.
        if (due <= 0)
            return;
        QByteArray bytes(due, Qt::Uninitialized);
        for (char &b : bytes)
            b = static_cast<char>(m_noiseBytes.bounded(256));
        m_noiseSent += due;
        transmit(bytes);
    });
}

LineSimulator::~LineSimulator()
{
    // The nodes are destroyed first, while the descriptors and timers of the line still exist.
    m_nodes.clear();
    close();
}

bool LineSimulator::openPty(QString *error)
{
    // Opening again releases the previous descriptors, link and buffers first.
    close();
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        if (error)
            *error = systemError(QStringLiteral("posix_openpt"));
        return false;
    }
    char name[256] = {};
    // The slave side cannot be opened until grantpt and unlockpt succeed; ptsname_r gives its
    // path.
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        if (error)
            *error = systemError(QStringLiteral("cannot prepare the pseudo-terminal"));
        ::close(master);
        return false;
    }
    // Our own slave descriptor, never read: while it is open the master does
    // not see a hang-up when the station has not opened the line yet or closes it.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slave < 0) {
        if (error)
            *error = systemError(QString::fromLocal8Bit(name));
        ::close(master);
        return false;
    }
    // Master and slave share one set of terminal settings. Start raw at
    // 9600 8N1 so that plain terminal tools work too; the station sets its own.
    termios t{};
    // If the settings cannot be read, the pseudo-terminal keeps its defaults and opening still
    // succeeds.
    if (tcgetattr(master, &t) == 0) {
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        tcsetattr(master, TCSANOW, &t);
    }
    // Non-blocking, so the read loop in onReadable and the write loop in onWritable stop at EAGAIN
    // instead of blocking.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    m_fd = master;
    m_slaveFd = slave;
    // Only a pseudo-terminal sets the station path, which makeLink requires and close compares
    // links against.
    m_stationPath = QString::fromLocal8Bit(name);
    m_devicePath = m_stationPath;
    startNotifiers();
    return true;
}

bool LineSimulator::openDevice(const QString &path, QString *error)
{
    close();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = systemError(path);
        return false;
    }
    // Kept so that close can restore the device's settings as they were before opening.
    auto saved = std::make_unique<termios>();
    if (tcgetattr(fd, saved.get()) != 0) {
        if (error)
            *error = systemError(path);
        ::close(fd);
        return false;
    }
    // Raw input and output, but keep the speed and character format the
    // device was given: those are the line's.
    termios t = *saved;
    cfmakeraw(&t);
    // cfmakeraw also changes c_cflag (character size, parity), so the device's own c_cflag is put
    // back with the receiver enabled and modem lines ignored.
    t.c_cflag = saved->c_cflag | CLOCAL | CREAD;
    tcsetattr(fd, TCSANOW, &t);

    m_fd = fd;
    m_savedTermios = std::move(saved);
    // No station path for a device, so makeLink refuses to link to it.
    m_stationPath.clear();
    m_devicePath = path;
    startNotifiers();
    return true;
}

void LineSimulator::startNotifiers()
{
    m_readNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this, &LineSimulator::onReadable);
    m_writeNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
    // Enabled only while bytes wait in m_tx; a writable descriptor would otherwise wake the loop
    // all the time.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, &LineSimulator::onWritable);
    // Applies a setReceiving call made before the line was opened.
    m_readNotifier->setEnabled(m_receiving);
}

void LineSimulator::setReceiving(bool on)
{
    // Stored so that it also holds for a later open.
    m_receiving = on;
    if (m_readNotifier)
        m_readNotifier->setEnabled(on);
}

void LineSimulator::close()
{
    // The link is removed only if it still points at this pseudo-terminal; another run may have
    // taken the path over since.
    if (!m_linkPath.isEmpty()) {
        const QByteArray link = QFile::encodeName(m_linkPath);
        char target[512] = {};
        // readlink does not terminate the text, so only its n bytes are used.
        const ssize_t n = readlink(link.constData(), target, sizeof target - 1);
        if (n > 0 && QString::fromLocal8Bit(target, n) == m_stationPath)
            unlink(link.constData());
        m_linkPath.clear();
    }
    // The notifiers go before the descriptor is closed, so neither watches a closed descriptor.
    m_readNotifier.reset();
    m_writeNotifier.reset();
    m_frameTimer.stop();
    m_deliveryTimer.stop();
    m_rx.clear();
    m_tx.clear();
    m_held.clear();
    if (m_fd >= 0) {
        // Only a device opened by openDevice has saved settings to restore.
        if (m_savedTermios)
            tcsetattr(m_fd, TCSANOW, m_savedTermios.get());
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_slaveFd >= 0) {
        ::close(m_slaveFd);
        m_slaveFd = -1;
    }
    m_savedTermios.reset();
    m_stationPath.clear();
    m_devicePath.clear();
}

bool LineSimulator::makeLink(const QString &linkPath, QString *error)
{
    if (m_stationPath.isEmpty()) {
        if (error)
            *error = QStringLiteral("no pseudo-terminal to link to");
        return false;
    }
    const QByteArray link = QFile::encodeName(linkPath);
    struct stat st {};
    // A missing path or an existing symbolic link may be replaced; a file or directory there is
    // refused.
    if (lstat(link.constData(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        if (error)
            *error = QStringLiteral("%1 exists and is not a symbolic link").arg(linkPath);
        return false;
    }
    // Make the new link beside the old one and rename it over: the path never
    // goes missing and a stale link from an earlier run is replaced.
    const QByteArray temporary = link + ".new" + QByteArray::number(getpid());
    // Removes a leftover from a failed attempt, which would make symlink fail.
    unlink(temporary.constData());
    if (symlink(QFile::encodeName(m_stationPath).constData(), temporary.constData()) != 0
        || rename(temporary.constData(), link.constData()) != 0) {
        if (error)
            *error = systemError(linkPath);
        unlink(temporary.constData());
        return false;
    }
    // A link made earlier under another name is removed; one under the same name was just replaced
    // by the rename.
    if (!m_linkPath.isEmpty() && m_linkPath != linkPath)
        unlink(QFile::encodeName(m_linkPath).constData());
    m_linkPath = linkPath;
    return true;
}

Node *LineSimulator::addNode(const NodeConfig &config)
{
    // One node per address: adding at a used address replaces the node there.
    auto &slot = m_nodes[config.address];
    // The old node is destroyed before the new one is built, so the two never exist together.
    slot.reset();
    slot = std::make_unique<Node>(this, config);
    return slot.get();
}

Node *LineSimulator::node(int address) const
{
    const auto it = m_nodes.find(address);
    return it == m_nodes.end() ? nullptr : it->second.get();
}

void LineSimulator::removeNode(int address)
{
    m_nodes.erase(address);
}

QList<int> LineSimulator::addresses() const
{
    QList<int> out;
    for (const auto &[address, node] : m_nodes)
        out.append(address);
    return out;
}

// Reads the settings in force on the descriptor each time, since the station can change them at
// any moment; the speed is the output speed.
bool LineSimulator::readLineSettings(int *baud, int *bits) const
{
    termios t{};
    if (m_fd < 0 || tcgetattr(m_fd, &t) != 0)
        return false;
    *baud = baudOfSpeed(cfgetospeed(&t));
    *bits = bitsPerCharOf(t);
    return true;
}

int LineSimulator::lineBaud() const
{
    int baud = 0;
    int bits = 0;
    return readLineSettings(&baud, &bits) ? baud : 0;
}

int LineSimulator::bitsPerChar() const
{
    int baud = 0;
    int bits = 0;
    return readLineSettings(&baud, &bits) ? bits : 0;
}

double LineSimulator::charTimeMs() const
{
    int baud = 0;
    int bits = 0;
    // Example: 9600 baud with 10 bits per character gives 1000 * 10 / 9600, about 1.042 ms; 0 when
    // the speed is unknown.
    return readLineSettings(&baud, &bits) && baud > 0 ? 1000.0 * bits / baud : 0.0;
}

void LineSimulator::armAt(QTimer &timer, qint64 dueNs)
{
    const qint64 remaining = dueNs - elapsedNs();
    // Rounds up so the timer does not fire before the due time. Example: 2.3 ms remaining arms 3
    // ms; a time already past arms 0.
    const qint64 ms = remaining <= 0 ? 0 : (remaining + kNsPerMs - 1) / kNsPerMs;
    timer.start(static_cast<int>(ms));
}

void LineSimulator::onReadable()
{
    QByteArray chunk;
    char buffer[4096];
    // Drains everything available now into one chunk.
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            chunk.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // End of file or a real error: reading stops until the line is opened again, since the
        // notifier would otherwise fire endlessly.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            // The device went away: stop listening rather than spin on it.
            qWarning("quorlex-sim: reading %s failed: %s", qPrintable(m_devicePath),
                     n == 0 ? "end of file" : std::strerror(errno));
            m_readNotifier->setEnabled(false);
        }
        break;
    }
    if (chunk.isEmpty())
        return;

    const qint64 now = elapsedNs();
    int baud = 0;
    int bits = 0;
    // On failure baud stays 0 and charNs 0, so the chunk is timed without wire time.
    readLineSettings(&baud, &bits);
    const double charNs = baud > 0 ? 1e9 * bits / baud : 0.0;

    // The first chunk of a frame fixes its speed and character time; a later chunk read at other
    // settings marks the frame mixed, so it is dropped.
    if (m_rx.isEmpty()) {
        m_rxBaud = baud;
        m_rxCharNs = charNs;
        m_rxMixed = false;
        m_rxFirstNs = now;
    } else if (baud != m_rxBaud || charNs != m_rxCharNs) {
        m_rxMixed = true;
    }
    // Bytes past kMaxFrameBytes are dropped, but the whole chunk still counts towards the wire
    // time below.
    m_rx.append(chunk.left(kMaxFrameBytes - m_rx.size()));

    // The pty hands bytes over at once; a real wire takes n character times
    // for them, after whatever it was still sending.
    if (m_wireTime && charNs > 0) {
        // Example: at 9600 8N1 a character takes about 1,041,667 ns; 8 bytes on an idle wire end
        // about 8.33 ms from now, and the frame ends 3.5 characters, about 3.65 ms, later. Each
        // new chunk pushes the end further.
        m_wireEndNs = std::max(now, m_wireEndNs) + std::llround(chunk.size() * charNs);
        m_frameEndNs = m_wireEndNs + std::llround(3.5 * charNs);
    } else {
        m_wireEndNs = now;
        m_frameEndNs = now + kSilenceWithoutWireNs;
    }
    armAt(m_frameTimer, m_frameEndNs);
}

void LineSimulator::onFrameTimer()
{
    // A later chunk may have moved the end, or the timer fired early.
    if (elapsedNs() < m_frameEndNs) {
        armAt(m_frameTimer, m_frameEndNs);
        return;
    }
    const QByteArray frame = m_rx;
    m_rx.clear();
    if (frame.isEmpty())
        return;

    // Garbage, a damaged or too short frame, or one whose speed changed on the
    // way is dropped by every node without a word.
    const bool intact = !m_rxMixed && frame.size() >= 4 && crc_ok(frame);
    bool heard = false;
    FrameRecord record;
    record.bytes = frame;
    record.lineBaud = m_rxBaud;
    record.atMs = m_rxFirstNs / kNsPerMs;
    if (intact) {
        // Every node is offered the frame and decides itself whether it is meant for it.
        for (auto &[address, node] : m_nodes) {
            const bool wasBusy = node->busy();
            if (node->takeFrame(frame, m_rxBaud, m_rxCharNs, m_frameEndNs))
                heard = true;
            // A node that was idle and is now busy has queued an answer; the record keeps that
            // answer and its delay after the end of the wire time, e.g. due 5 ms after it gives
            // 5000.
            if (!wasBusy && node->busy()) {
                record.answer = *node->m_pending;
                record.answerMicros = (node->m_pendingDueNs - m_wireEndNs) / 1000;
            }
        }
    }
    record.heard = heard;
    m_frames.append(record);
    // A limit of 0 keeps every record; otherwise the oldest are dropped.
    if (m_recordLimit > 0 && m_frames.size() > m_recordLimit)
        m_frames.remove(0, m_frames.size() - m_recordLimit);
    // Emitted for every frame, intact or not.
    emit frameReceived(frame, m_rxBaud);
}

void LineSimulator::noteServed(const ServedValue &served)
{
    m_served.append(served);
    if (m_recordLimit > 0 && m_served.size() > m_recordLimit)
        m_served.remove(0, m_served.size() - m_recordLimit);
}

void LineSimulator::sendAnswer(const QByteArray &answer)
{
    emit answerSent(answer);
    transmit(answer);
}

// A negative rate counts as 0. The count restarts, so a new rate does not send a burst for the
// time before it.
void LineSimulator::setNoise(double bytesPerSecond)
{
    m_noiseRate = std::max(0.0, bytesPerSecond);
    m_noiseStartNs = elapsedNs();
    m_noiseSent = 0;
    if (m_noiseRate > 0)
        m_noiseTimer.start();
    else
        m_noiseTimer.stop();
}

void LineSimulator::transmit(const QByteArray &bytes)
{
    // Nothing is sent while no line is open.
    if (m_fd < 0)
        return;
    // Only the first bytes of a batch set the due time; bytes added before it join the same batch.
    if (m_held.isEmpty()) {
        if (m_deliveryDelayMs <= 0) {
            deliver(bytes);
            return;
        }
        // The first bytes of a batch start the adapter's latency timer.
        m_deliveryDueNs = elapsedNs() + std::llround(m_deliveryDelayMs * kNsPerMs);
        armAt(m_deliveryTimer, m_deliveryDueNs);
    }
    m_held.append(bytes);
}

void LineSimulator::onDeliveryTimer()
{
    if (elapsedNs() < m_deliveryDueNs) {
        armAt(m_deliveryTimer, m_deliveryDueNs);
        return;
    }
    // Emptying m_held makes the next transmit start a new batch.
    if (!m_held.isEmpty())
        deliver(std::exchange(m_held, {}));
}

void LineSimulator::deliver(const QByteArray &bytes)
{
    m_tx.append(bytes);
    // Writes what the line takes now; the rest stays in m_tx for the write notifier. The signal
    // carries the whole batch either way.
    onWritable();
    emit delivered(bytes);
}

void LineSimulator::onWritable()
{
    while (!m_tx.isEmpty()) {
        // A short write removes only what was taken; on EAGAIN the rest waits. On a hard error the
        // queue is discarded.
        const ssize_t n = ::write(m_fd, m_tx.constData(), static_cast<size_t>(m_tx.size()));
        if (n > 0) {
            m_tx.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            qWarning("quorlex-sim: writing %s failed: %s", qPrintable(m_devicePath), std::strerror(errno));
            m_tx.clear();
        }
        break;
    }
    // Whatever the line could not take now goes out when it has room again.
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(!m_tx.isEmpty());
}

} // namespace qlx::sim
