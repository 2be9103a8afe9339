// Small things every step of a save needs: a name that reaches an open file or folder
// through this process's own handle on it, and an errno as text for the log.
#pragma once

#include <cstring>
#include <string>

namespace platform {

// /proc/self/fd/N: opening it reaches the very file fd holds, whatever stands under its
// name meanwhile.
inline std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

inline std::string errnoText(int error) { return std::strerror(error); }

} // namespace platform
