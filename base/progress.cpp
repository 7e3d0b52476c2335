/*
 * Setters store a new position or maximum and emit changed with both values, only when the value
 * differs.
 */
#include "base/progress.h"

namespace qlx {

void ProgressValue::setPosition(int position)
{
    if (position == m_position)
        return;
    m_position = position;
    emit changed(m_position, m_maximum);
}

void ProgressValue::setMaximum(int maximum)
{
    if (maximum == m_maximum)
        return;
    m_maximum = maximum;
    emit changed(m_position, m_maximum);
}

ProgressValue &VrProgressBar()
{
    // One shared instance, built on its first call.
    static ProgressValue value;
    return value;
}

} // namespace qlx
