// A label of fixed width whose text must be read whole: the font shrinks, a
// point at a time, until the text fits the label (down to a floor).
#pragma once

class QLabel;
class QString;

namespace qlx {

// Sets the label's text at the font the label had when first fitted, made
// smaller as far as the text needs to fit the label's width.
void set_fitted_text(QLabel *label, const QString &text);

// Whether the label's text, at its font, fits its width.
bool text_fits(const QLabel *label);

} // namespace qlx
