/*
 * Shrinks a label's font until given text fits the label's usable width, always starting from the
 * font the label had when first fitted, and tests whether the current text fits.
 */
#include "widgets/fit_text.h"

#include <QFontMetrics>
#include <QLabel>
#include <QVariant>

namespace qlx {

namespace {

// Dynamic property holding that first font, so repeated calls never shrink an already shrunken
// size further.
constexpr const char *kBaseFont = "qlx_base_font";
constexpr qreal kSmallestPoints = 6;

int room(const QLabel *label)
{
    // The indent is subtracted only when positive; Qt's negative default subtracts nothing.
    return label->contentsRect().width() - 2 * label->margin() - label->indent() * (label->indent() > 0 ? 1 : 0);
}

} // namespace

bool text_fits(const QLabel *label)
{
    return QFontMetrics(label->font()).horizontalAdvance(label->text()) <= room(label);
}

void set_fitted_text(QLabel *label, const QString &text)
{
    QVariant base = label->property(kBaseFont);
    if (!base.isValid()) {
        base = QVariant::fromValue(label->font());
        label->setProperty(kBaseFont, base);
    }
    QFont font = base.value<QFont>();
    const int width = room(label);
    if (font.pointSizeF() > 0) {
        while (font.pointSizeF() > kSmallestPoints && QFontMetrics(font).horizontalAdvance(text) > width)
            font.setPointSizeF(font.pointSizeF() - 0.5);
    } else if (font.pixelSize() > 0) {
        while (font.pixelSize() > 8 && QFontMetrics(font).horizontalAdvance(text) > width)
            font.setPixelSize(font.pixelSize() - 1);
    }
    label->setFont(font);
    label->setText(text);
}

} // namespace qlx
