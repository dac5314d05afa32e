// The opening window in English and German, and the remote server details.
#include <QDialog>
#include <QPushButton>
#include <QRadioButton>

#include "screenshot_scenes.h"
#include "setup/ui/object_names.h"

namespace bx::setup::screenshots {
namespace {

void ShootOpening(SceneDriver& driver, QWidget& opening, const std::string& name) {
    driver.Shoot(opening, name);
    opening.findChild<QPushButton*>(ObjectName(ui::OpeningExit))->click();
}

// The clicks must come in this order: the remote choice first, then the button that runs the
// dialog. ShootRemoteDialog ends that dialog from inside the second click, and only then can Exit
// end the opening window.
void OpenRemoteDetails(SceneDriver&, QWidget& opening) {
    opening.findChild<QRadioButton*>(ObjectName(ui::OpeningRemote))->click();
    opening.findChild<QPushButton*>(ObjectName(ui::OpeningSetup))->click();  // runs the dialog
    opening.findChild<QPushButton*>(ObjectName(ui::OpeningExit))->click();
}

// The name is captured by value because the returned function is kept in the Scene and called long
// after this parameter is gone.
auto ShootRemoteDialog(const std::string& name) {
    return [name](SceneDriver& driver, QDialog& dialog) {
        driver.Shoot(dialog, name);
        dialog.reject();  // Esc: nothing is written
    };
}

// Constructed before main starts, so the scenes are listed when main walks them.
SceneRegistration registration({
    {"opening-en", "en", "", [](SceneDriver& d, QWidget& w) { ShootOpening(d, w, "opening-en"); }, {}, {}},
    {"opening-de", "de", "", [](SceneDriver& d, QWidget& w) { ShootOpening(d, w, "opening-de"); }, {}, {}},
    {"remote-dialog-en", "en", "", OpenRemoteDetails, ShootRemoteDialog("remote-dialog-en"), {}},
    {"remote-dialog-de", "de", "", OpenRemoteDetails, ShootRemoteDialog("remote-dialog-de"), {}},
});

}  // namespace
}  // namespace bx::setup::screenshots
