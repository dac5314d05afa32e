#pragma once
// The About page: the program's descriptive texts and its version.
#include <string_view>

#include "setup/pages/page.h"

class QGroupBox;
class QLabel;

namespace bx::setup {

inline constexpr std::string_view SetupVersion = "2.0";

class AboutPage : public NotebookPage {
    Q_OBJECT
public:
    explicit AboutPage(QWidget* parent = nullptr);
    void SetLabels() override;

private:
    QLabel *line1_, *line2_, *line4_;
    QGroupBox* group_;
};

}  // namespace bx::setup
