#!/usr/bin/env python3
"""What is on an X display, for the failure reports of the window tests: every viewable
window, depth first from the root, one a line as "<id> <width>x<height>+<x>+<y> <name>",
then "focus: <id>". Windows that vanish while they are read are skipped (xdotool would end
with BadWindow instead). DISPLAY from the environment; plain ctypes over libX11."""
import ctypes
import sys

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
Window = ctypes.c_ulong
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = Window
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                           ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XFetchName.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(ctypes.c_char_p)]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, Window, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                   ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
x11.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(Window), ctypes.POINTER(ctypes.c_int)]
x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, Window, Window, ctypes.c_int, ctypes.c_int,
                                      ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                      ctypes.POINTER(Window)]


class Attributes(ctypes.Structure):  # XWindowAttributes
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", Window), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Attributes)]
IS_VIEWABLE = 2
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
ignore_errors = ERROR_HANDLER(lambda display, error: 0)
x11.XSetErrorHandler(ignore_errors)

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
root = x11.XDefaultRootWindow(display)
net_wm_name = x11.XInternAtom(display, b"_NET_WM_NAME", 0)
utf8_string = x11.XInternAtom(display, b"UTF8_STRING", 0)


def name_of(window):
    kind, unit, count, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.c_void_p()
    if (x11.XGetWindowProperty(display, window, net_wm_name, 0, 1024, 0, utf8_string, ctypes.byref(kind),
                               ctypes.byref(unit), ctypes.byref(count), ctypes.byref(after),
                               ctypes.byref(data)) == 0 and data.value):
        name = ctypes.string_at(data.value, count.value).decode("utf-8", "replace")
        x11.XFree(data)
        return name
    text = ctypes.c_char_p()
    if x11.XFetchName(display, window, ctypes.byref(text)) and text.value is not None:
        return text.value.decode("latin-1")
    return ""


def children_of(window):
    root_return, parent, children, count = Window(), Window(), ctypes.POINTER(Window)(), ctypes.c_uint()
    if not x11.XQueryTree(display, window, ctypes.byref(root_return), ctypes.byref(parent),
                          ctypes.byref(children), ctypes.byref(count)):
        return []
    out = [children[i] for i in range(count.value)]
    if children:
        x11.XFree(children)
    return out


def walk(window, depth):
    for child in children_of(window):
        attributes = Attributes()
        if not x11.XGetWindowAttributes(display, child, ctypes.byref(attributes)):
            continue
        if attributes.map_state != IS_VIEWABLE:
            continue
        x, y, ignored = ctypes.c_int(), ctypes.c_int(), Window()
        x11.XTranslateCoordinates(display, child, root, 0, 0, ctypes.byref(x), ctypes.byref(y), ctypes.byref(ignored))
        print("%s%d %dx%d+%d+%d %r" % ("  " * depth, child, attributes.width, attributes.height, x.value, y.value,
                                       name_of(child)))
        walk(child, depth + 1)


walk(root, 0)
focus, revert = Window(), ctypes.c_int()
x11.XGetInputFocus(display, ctypes.byref(focus), ctypes.byref(revert))
print("focus: %d" % focus.value)
