// The keyboard's lock state as the window system knows it.
#pragma once

// Whether Scroll Lock is on: asked of the X server when the window runs on one (its "Scroll Lock"
// indicator); off on any other display or when the server cannot tell.
bool ZQConScrollLockFromDisplay();
