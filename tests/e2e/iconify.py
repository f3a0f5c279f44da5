#!/usr/bin/python3
# Iconifies or restores a top-level window as a window manager does (the virtual display of the tests has
# none): WM_STATE and _NET_WM_STATE_HIDDEN set, the window unmapped; or the reverse.
# Usage: iconify.py <window id> iconify|restore
import ctypes
import sys

x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                              ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
x.XDeleteProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
x.XUnmapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]

window, action = int(sys.argv[1], 0), sys.argv[2]
display = x.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
atom = lambda name: x.XInternAtom(display, name.encode(), 0)
replace, xa_atom = 0, 4
wm_state = atom("WM_STATE")
net_state = atom("_NET_WM_STATE")

if action == "iconify":
    state = (ctypes.c_long * 2)(3, 0)  # IconicState, no icon window
    x.XChangeProperty(display, window, wm_state, wm_state, 32, replace, state, 2)
    hidden = (ctypes.c_long * 1)(atom("_NET_WM_STATE_HIDDEN"))
    x.XChangeProperty(display, window, net_state, xa_atom, 32, replace, hidden, 1)
    x.XUnmapWindow(display, window)
else:
    state = (ctypes.c_long * 2)(1, 0)  # NormalState
    x.XChangeProperty(display, window, wm_state, wm_state, 32, replace, state, 2)
    x.XDeleteProperty(display, window, net_state)
    x.XMapWindow(display, window)

x.XSync(display, 0)
x.XCloseDisplay(display)
