#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Drives the running velmora window through the accessibility bus (AT-SPI), as a screen reader
or a person at the keyboard would, by the names of its controls and never by screen positions:
opens the folder HOME in the tree, selects two of its pictures in the list, picks 640x480 in the
Size menu, runs "Resize and save files", answers the folder dialog with OUT and the closing
message with OK. The caller checks the files written.

Usage: accessibility_driver.py run HOME OUT
       accessibility_driver.py show HOME NAME   (opens HOME and selects NAME, for a screenshot)
       accessibility_driver.py press NAME   (presses a menu item; returns when its command ends)
Exits 77 when the accessibility bus cannot be reached.
"""
import subprocess
import sys
import time

try:
    import pyatspi
except ImportError:
    print("python3-pyatspi is not installed")
    sys.exit(77)

APP = "velmora"
WAIT = 20  # seconds for anything to appear


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def wait_for(what, find, timeout=WAIT):
    end = time.time() + timeout
    while time.time() < end:
        try:
            found = find()
        except Exception:  # the tree changes under us while a window opens or closes
            found = None
        if found:
            return found
        time.sleep(0.1)
    fail("no " + what + " within %d s" % timeout)


def the_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        if a is not None and a.name == APP:
            return a
    return None


def find(root, role, name=None):
    """The first accessible under ROOT with role ROLE (and name NAME), depth first."""
    if root is None:
        return None
    if root.getRoleName() == role and (name is None or root.name == name):
        return root
    for i in range(root.childCount):
        got = find(root.getChildAtIndex(i), role, name)
        if got is not None:
            return got
    return None


def press(accessible):
    action = accessible.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for wanted in ("Press", "press", "click"):
        if wanted in names:
            action.doAction(names.index(wanted))
            return
    fail("%s %r has no press action (%s)" % (accessible.getRoleName(), accessible.name, names))


def rows_by_name(table_accessible):
    """Row index of each first-column cell's name."""
    table = table_accessible.queryTable()
    rows = {}
    for r in range(table.nRows):
        cell = table.getAccessibleAt(r, 0)
        if cell is not None:
            rows[cell.name] = r
    return rows


def open_folder(home, names):
    """Opens HOME from the tree and selects NAMES in the list; the app and its main window."""
    app = wait_for("velmora on the accessibility bus", the_app)
    frame = wait_for("main window", lambda: find(app, "frame"))

    # The tree lists the home folder at its top; selecting it opens it in the list.
    folders = wait_for("tree named Folders", lambda: find(frame, "tree", "Folders"))
    rows = rows_by_name(folders)
    if home not in rows:
        fail("the tree does not list %s (it lists %s)" % (home, sorted(rows)))
    folders.queryTable().addRowSelection(rows[home])

    files = find(frame, "tree", "Files")
    listed = wait_for("pictures in the list",
                      lambda: (lambda r: r if names[0] in r else None)(rows_by_name(files)))
    print("the list shows: " + " ".join(sorted(listed)))
    for name in names:
        if not files.queryTable().addRowSelection(listed[name]):
            fail("the list refused to select " + name)
    return app, frame


def run(home, out):
    app, frame = open_folder(home, ["a.png", "c.png"])

    press(find(frame, "menu item", "Resize to 640x480"))
    picture = find(frame, "filler", "Picture")
    wait_for("the preview at 640 x 480", lambda: "width=640 height=480" in picture.description)
    print("the preview says: " + picture.description)

    # The command waits in its dialogs until they are answered: it runs from a process of its
    # own, whose call returns only when the command ends.
    command = subprocess.Popen([sys.executable, __file__, "press", "Resize and save files"])
    chooser = wait_for("folder dialog", lambda: find(app, "dialog", "Select folder for save pictures"))
    directory = wait_for("folder field", lambda: find(chooser, "text", "Directory:"))
    directory.queryEditableText().setTextContents(out)
    press(find(chooser, "push button", "Choose"))

    def message_box():
        for role in ("alert", "dialog"):
            box = find(app, role)
            if box is not None and find(box, "push button", "OK") is not None:
                return box
        return None

    box = wait_for("closing message", message_box)
    texts = []

    def collect(a):
        if a.getRoleName() == "label" and a.name:
            texts.append(a.name)
        for i in range(a.childCount):
            collect(a.getChildAtIndex(i))

    collect(box)
    print("the message says: " + " | ".join(texts))
    press(find(box, "push button", "OK"))
    try:
        command.wait(timeout=WAIT)
    except subprocess.TimeoutExpired:
        command.kill()
        fail("the command did not end after the message was answered")
    if not any("width=640 height=480" in t for t in texts):
        fail("the message does not give the size")


def main():
    try:
        pyatspi.Registry.getDesktop(0).childCount
    except Exception as e:
        print("the accessibility bus cannot be reached: %s" % e)
        sys.exit(77)
    if len(sys.argv) == 4 and sys.argv[1] == "run":
        run(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 4 and sys.argv[1] == "show":
        _, frame = open_folder(sys.argv[2], [sys.argv[3]])
        picture = find(frame, "filler", "Picture")
        wait_for("the picture in the preview", lambda: "width=" in picture.description)
        print("the preview says: " + picture.description)
    elif len(sys.argv) == 3 and sys.argv[1] == "press":
        pyatspi.setTimeout(120000, 120000)  # the command's dialogs hold the reply back
        app = wait_for("velmora", the_app)
        try:
            press(find(app, "menu item", sys.argv[2]))
        except Exception as e:  # a reply that comes after the command's end is no fault
            print("press %r: %s" % (sys.argv[2], e))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
