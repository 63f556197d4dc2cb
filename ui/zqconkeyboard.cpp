#include "ui/zqconkeyboard.h"

#include <QGuiApplication>

#ifdef QVS_HAVE_X11
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#endif

bool ZQConScrollLockFromDisplay() {
#ifdef QVS_HAVE_X11
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
  // A connection of its own, for one question: the display the window uses.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  Bool on = False;
  const Atom name = XInternAtom(display, "Scroll Lock", False);
  const bool known =
      name != 0 && XkbGetNamedIndicator(display, name, nullptr, &on, nullptr, nullptr) != False;
  XCloseDisplay(display);
  return known && on != False;
#else
  return false;
#endif
}
