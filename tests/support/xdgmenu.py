#!/usr/bin/python3
"""Prints the application menu as a desktop builds it from the XDG menu files, with pyxdg's
reader of the freedesktop menu files: one line per entry it shows,
MENU<TAB>DESKTOP-FILE-ID<TAB>NAME<TAB>ICON<TAB>COMMENT. Entries the menu hides (NoDisplay,
Hidden, a TryExec that is not there) are left out.

Usage: xdgmenu.py MENU-FILE
"""
import sys

import xdg.Menu


def walk(menu, path):
    for entry in menu.getEntries():
        if isinstance(entry, xdg.Menu.Menu):
            walk(entry, path + [entry.getName()])
        elif isinstance(entry, xdg.Menu.MenuEntry) and entry.Show is True:
            d = entry.DesktopEntry
            print("\t".join(["/".join(path), entry.DesktopFileID, d.getName(), d.getIcon(), d.getComment()]))


walk(xdg.Menu.parse(sys.argv[1]), [])
