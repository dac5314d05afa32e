#pragma once
// A number entry that shows a stored value as it is (even beyond its range)
// and refuses typed text that is not a number within its range, showing a
// hint instead of clamping silently.
#include <QLineEdit>
#include <cstdint>
#include <functional>
#include <optional>

namespace bx::setup {

class NumberEntry : public QLineEdit {
    Q_OBJECT
public:
    NumberEntry(uint32_t minimum, uint32_t maximum, QWidget* parent = nullptr);
    void SetValue(uint32_t value);
    // nullopt while the entry is empty.
    std::optional<uint32_t> Value() const;
    // Holds a number within the range (a stored value beyond it counts as
    // acceptable while untouched: it is shown and kept as it is).
    bool Acceptable() const;
    uint32_t Minimum() const { return minimum_; }
    uint32_t Maximum() const { return maximum_; }

signals:
    // True when typed text was refused, false once an edit was accepted.
    void Refused(bool refused);

private:
    void OnEdited(const QString& text);
    uint32_t minimum_, maximum_;
    QString accepted_;  // the last text shown or accepted
    bool edited_ = false;  // the user typed since SetValue
};

}  // namespace bx::setup
