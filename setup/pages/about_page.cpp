/*
 * Builds a page of three centred, wrapping labels, one of them inside a titled group. The
 * constructor only creates and arranges the widgets; SetLabels fills in the texts and can run
 * again to replace them.
 */
#include "setup/pages/about_page.h"

#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "setup/pages/named.h"

namespace bx::setup {

AboutPage::AboutPage(QWidget* parent) : NotebookPage(parent) {
    Named(this, ui::About);
    line1_ = Named(new QLabel, ui::About1);
    line2_ = Named(new QLabel, ui::About2);
    group_ = Named(new QGroupBox, ui::About3);
    line4_ = Named(new QLabel, ui::About4);
    for (QLabel* line : {line1_, line2_, line4_}) {
        line->setWordWrap(true);
        line->setAlignment(Qt::AlignHCenter);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    auto* inGroup = new QVBoxLayout(group_);
    inGroup->addWidget(line4_);
    auto* layout = new QVBoxLayout(this);
    // Spare height is shared one to two: of 300 spare pixels 100 go above the texts and 200 below.
    layout->addStretch(1);
    layout->addWidget(line1_);
    layout->addWidget(line2_);
    layout->addWidget(group_);
    layout->addStretch(2);
}

void AboutPage::SetLabels() {
    line1_->setText(PageText("About.1"));
    line2_->setText(PageText("About.2", SetupVersion));
    group_->setTitle(PageText("About.3"));
    line4_->setText(PageText("About.4"));
}

}  // namespace bx::setup
