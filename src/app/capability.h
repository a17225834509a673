#pragma once

#include <span>
#include <string>

namespace velmar_desktop::app {

/// The desktop commands that the page may call, each as "<group>.<operation>". The core's own
/// commands have no "." in their names, and are not governed by this list.
std::span<const std::string> allowed_desktop_commands();

}  // namespace velmar_desktop::app
