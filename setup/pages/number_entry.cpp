#include "setup/pages/number_entry.h"

namespace bx::setup {
namespace {
// More digits than any 32-bit value has: the entry never holds more.
constexpr int NumberEntryMaxDigits = 10;
}  // namespace

NumberEntry::NumberEntry(uint32_t minimum, uint32_t maximum, QWidget* parent)
    : QLineEdit(parent), minimum_(minimum), maximum_(maximum) {
    setMaxLength(NumberEntryMaxDigits);
    setInputMethodHints(Qt::ImhDigitsOnly);
    // textEdited comes only from the user, never from SetValue.
    connect(this, &QLineEdit::textEdited, this, &NumberEntry::OnEdited);
}

void NumberEntry::SetValue(uint32_t value) {
    accepted_ = QString::number(value);
    edited_ = false;
    setText(accepted_);
}

std::optional<uint32_t> NumberEntry::Value() const {
    bool ok = false;
    qulonglong v = text().toULongLong(&ok);
    if (!ok || v > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(v);
}

void NumberEntry::OnEdited(const QString& edited) {
    bool digits = !edited.isEmpty();
    for (QChar c : edited) digits = digits && c >= '0' && c <= '9';
    bool ok = edited.isEmpty();
    // A leading zero never grows into a number of its own (and "0" is below
    // a minimum of 1 for good).
    bool leadingZero = edited.startsWith('0') && (edited.size() > 1 || minimum_ > 0);
    if (digits && !leadingZero) {
        qulonglong v = edited.toULongLong(&ok);
        ok = ok && v >= minimum_ && v <= maximum_;
        // While typing, a value still below the minimum may grow into range.
        if (!ok && v < minimum_) ok = true;
    }
    if (!ok) {
        int cursor = cursorPosition();
        setText(accepted_);
        setCursorPosition(std::min<int>(std::max(cursor - 1, 0), accepted_.size()));
        emit Refused(true);
        return;
    }
    accepted_ = edited;
    edited_ = true;
    emit Refused(false);
}

bool NumberEntry::Acceptable() const {
    auto value = Value();
    return value && (!edited_ || (*value >= minimum_ && *value <= maximum_));
}

}  // namespace bx::setup
