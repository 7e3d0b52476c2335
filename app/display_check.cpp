/*
 * Makes a start without a display end with one line and a fixed status. require_display runs
 * before the application object exists and swaps in a handler that holds back Qt's messages.
 * display_opened restores the previous handler and replays what was held.
 */
#include "app/display_check.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace qlx {

const char kNoDisplayLine[] =
    "quorlex-station: needs a display for its windows (none in DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM, "
    "or it cannot be opened); --headless records without windows\n";

namespace {

struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};

QtMessageHandler previousHandler = nullptr;
QList<HeldMessage> heldMessages;

[[noreturn]] void endWithoutDisplay()
{
    std::fputs(kNoDisplayLine, stderr);
    std::fflush(nullptr);
    // _Exit skips destructors and atexit handlers, which is why every stream is flushed first.
    std::_Exit(kNoDisplayStatus);
}

// While the platform plugin starts: its failure is fatal to Qt, so it is the line
// above instead; anything less is kept for later.
void holdDuringStart(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // A fatal message during the start means the platform failed, so the program ends with the
    // line.
    if (type == QtFatalMsg)
        endWithoutDisplay();
    heldMessages.append({type, QByteArray(context.category), text});
}

bool named(const char *variable)
{
    return !qEnvironmentVariableIsEmpty(variable);
}

} // namespace

void require_display()
{
    if (!named("DISPLAY") && !named("WAYLAND_DISPLAY") && !named("QT_QPA_PLATFORM"))
        endWithoutDisplay();
    previousHandler = qInstallMessageHandler(holdDuringStart);
}

void display_opened()
{
    qInstallMessageHandler(previousHandler);
    for (const HeldMessage &m : std::as_const(heldMessages)) {
        // Held messages with no category are replayed under "default".
        const QMessageLogContext context(nullptr, 0, nullptr, m.category.isEmpty() ? "default" : m.category.constData());
        previousHandler(m.type, context, m.text);
    }
    heldMessages.clear();
}

} // namespace qlx
