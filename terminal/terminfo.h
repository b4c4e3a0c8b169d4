#pragma once
// What the terminal device asks terminfo: only the colour count.

namespace tty {

// The colour count terminfo gives for TERM; 8 when TERM is unknown or says nothing.
int terminfoColours(int fd);

}  // namespace tty
