/*
 * Creates a Qt core application once, held in static storage with its arguments, unless one
 * already exists.
 */
#include "fuzz_support.h"

#include <QCoreApplication>

namespace qlx::fuzz {

void ensure_application()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

} // namespace qlx::fuzz
