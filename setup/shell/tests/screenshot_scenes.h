#pragma once
// Scenes for bramblex-setup-screenshots: each runs Setup in a fresh
// directory with a language and command line, and grabs windows to PNG
// files. A scene file (setup/*/tests/screenshot_scenes*.cpp) registers its
// scenes with a static SceneRegistration.
#include <functional>
#include <string>
#include <vector>

class QDialog;
class QWidget;

namespace bx::setup::screenshots {

class SceneDriver {
public:
    virtual ~SceneDriver() = default;
    // Saves the window (grabbed once it is exposed and laid out) as <name>.png.
    virtual void Shoot(QWidget& window, const std::string& name) = 0;
};

struct Scene {
    std::string name;         // what `--only` selects
    std::string language;     // "en", "de", ...
    std::string commandLine;  // Setup's letters, e.g. "l" to open the notebook at once
    // Once the opening window is shown: shoot, click, ... and end the window
    // (Exit) unless a later dialog ends the run.
    std::function<void(SceneDriver&, QWidget& opening)> atOpening;
    // For each modal dialog (remote details, notebook, domain editor, ...);
    // it must end the dialog. Unset: the dialog is closed.
    std::function<void(SceneDriver&, QDialog& dialog)> atDialog;
    // Before Setup starts, in its fresh working directory (files to show).
    std::function<void()> prepare;
};

std::vector<Scene>& Scenes();

struct SceneRegistration {
    explicit SceneRegistration(std::vector<Scene> scenes) {
        for (Scene& scene : scenes) Scenes().push_back(std::move(scene));
    }
};

}  // namespace bx::setup::screenshots
