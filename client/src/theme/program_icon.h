#pragma once

#include <QIcon>

namespace tamvex {

// The program's own icon, for its windows and the notification area: the rail's home mark in
// white on a rounded square of the accent, in the sizes a desktop asks for.
QIcon program_icon();

}  // namespace tamvex
