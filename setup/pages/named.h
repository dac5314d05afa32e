#pragma once
// Gives a widget its object name from the shell's table of control names.
#include "setup/ui/object_names.h"

namespace bx::setup {

template <class T>
T* Named(T* object, const ControlName& control) {
    object->setObjectName(ObjectName(control));
    return object;
}

}  // namespace bx::setup
