// The forms that control_shots photographs, one a shot, built headless so that a test can build
// the same form and hold the picture against it.
#ifndef TOOLS_CONTROL_SHOTS_SHOT_FORMS_H
#define TOOLS_CONTROL_SHOTS_SHOT_FORMS_H

#include "controls.h"

#include <memory>
#include <vector>

struct ControlShot {
    // The picture's file name in the output folder.
    const char *file;
    std::unique_ptr<components::TForm> (*build)();
    // For a shot of a modal form over its owner: the control whose click opens it.
    components::TControl *(*opens)(components::TForm &form) = nullptr;
};

// Every shot, in the order they are taken.
const std::vector<ControlShot> &ControlShots();

#endif
