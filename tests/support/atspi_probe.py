#!/usr/bin/python3
"""What a screen reader finds of one program over the accessibility bus (AT-SPI).

atspi_probe.py tree PID   every object: "role|name|description|text|value|states", indented by depth
atspi_probe.py focus PID  the object with the keyboard focus: "role|name"
"""
import sys

import pyatspi

# Containers that pass the focus state on from the control inside them.
CONTAINERS = {"filler", "panel", "frame", "layered pane", "scroll pane", "viewport", "unknown"}


def application(pid):
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def children(node):
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield child


def flat(text):
    return text.replace("\n", "\\n").replace("|", "/")


def describe(node):
    role = node.getRoleName()
    text = ""
    value = ""
    try:
        t = node.queryText()
        text = t.getText(0, t.characterCount)
    except NotImplementedError:
        pass
    try:
        value = "%g" % node.queryValue().currentValue
    except NotImplementedError:
        pass
    states = node.getState()
    flags = [name for state, name in ((pyatspi.STATE_SHOWING, "showing"), (pyatspi.STATE_FOCUSED, "focused"),
                                      (pyatspi.STATE_FOCUSABLE, "focusable"), (pyatspi.STATE_EDITABLE, "editable"),
                                      (pyatspi.STATE_SENSITIVE, "enabled"))
             if states.contains(state)]
    return "|".join([role, flat(node.name or ""), flat(node.description or ""), flat(text), value, ",".join(flags)])


def tree(node, depth, out):
    out.append("  " * depth + describe(node))
    for child in children(node):
        tree(child, depth + 1, out)


# Items that show the current one of their control as focused even while another control has
# the keyboard: they count only inside a focused control, and then the control is reported.
ITEMS = {"page tab", "list item", "table cell", "menu item"}


def focused(node):
    """The innermost focused control, in document order."""
    found = None

    def visit(current, parent_focused):
        nonlocal found
        try:
            states = current.getState()
            role = current.getRoleName()
        except Exception:
            return
        is_focused = states.contains(pyatspi.STATE_FOCUSED)
        if is_focused and role not in CONTAINERS and (role not in ITEMS or parent_focused):
            found = current.parent if role in ITEMS else current
        for child in children(current):
            visit(child, is_focused)

    visit(node, False)
    return found


def main():
    command, pid = sys.argv[1], int(sys.argv[2])
    app = application(pid)
    if app is None:
        print("no application of process %d on the bus" % pid)
        return 1
    if command == "tree":
        out = []
        tree(app, 0, out)
        print("\n".join(out))
    elif command == "focus":
        node = focused(app)
        if node is None:
            print("none")
        elif node.getRoleName() == "page tab list":
            # The tab bar has the focus: a reader names the selected tab.
            selected = [c for c in children(node) if c.getState().contains(pyatspi.STATE_SELECTED)]
            print("page tab|" + (selected[0].name if selected else node.name))
        else:
            # A control without a name of its own (a web page without a title) is read by the
            # name of what holds it.
            name = node.name or (node.parent.name if node.parent is not None else "")
            print(node.getRoleName() + "|" + flat(name or ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
