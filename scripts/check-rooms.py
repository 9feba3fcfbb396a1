#!/usr/bin/env python3
"""Checks the includes between the source rooms.

The rooms are the folders the top CMakeLists.txt lists in KV_ROOMS, lower ones first. A file may
include from its own room and from rooms before it, never from one after it; the includes between
the project's files make no circle; and a room that promises fewer Qt modules than Widgets
includes no header of another module (Qt's or, through a higher room, ours).

Usage: check-rooms.py SOURCE_DIR QT_HEADERS_DIR
Prints every fault and exits with 1 when there is one.
"""

import os
import re
import sys

# The Qt modules a room's library links; a room not named here may use any.
QT_MODULES = {
    "platform/vcl/rtl": {"QtCore"},
    "platform/winshoe": {"QtCore"},
    "suite": {"QtCore"},
    "platform/vcl/rtf": {"QtCore", "QtGui"},
    "platform/windows": {"QtCore", "QtGui"},
}

SOURCE_SUFFIXES = (".h", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def rooms_of(source_dir):
    with open(os.path.join(source_dir, "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    match = re.search(r"set\(KV_ROOMS\s+([^)]*)\)", text)
    if not match:
        sys.exit("check-rooms: no set(KV_ROOMS ...) in the top CMakeLists.txt")
    return match.group(1).split()


def room_of(path, rooms):
    """The deepest room holding path, or None."""
    best = None
    for room in rooms:
        if path == room or path.startswith(room + "/"):
            if best is None or len(room) > len(best):
                best = room
    return best


def qt_module(header, qt_dir, cache):
    """The Qt module whose headers hold <header>, or None when it is not Qt's."""
    if "/" in header:
        first = header.split("/", 1)[0]
        return first if first.startswith("Qt") else None
    if not header.startswith("Q"):
        return None
    if header not in cache:
        cache[header] = None
        for module in sorted(os.listdir(qt_dir)):
            if os.path.isfile(os.path.join(qt_dir, module, header)):
                cache[header] = module
                break
    return cache[header]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source_dir, qt_dir = sys.argv[1], sys.argv[2]
    rooms = rooms_of(source_dir)
    rank = {room: i for i, room in enumerate(rooms)}
    qt_cache = {}
    faults = []

    files = {}
    for room in rooms:
        folder = os.path.join(source_dir, room)
        for name in sorted(os.listdir(folder)):
            path = f"{room}/{name}"
            if name.endswith(SOURCE_SUFFIXES) and room_of(path, rooms) == room:
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    files[path] = INCLUDE.findall(f.read())

    edges = {}
    for path, includes in files.items():
        room = room_of(path, rooms)
        edges[path] = []
        for kind, header in includes:
            if kind == '"':
                target = header if header in files else f"{room}/{header}"
                target_room = room_of(target, rooms) if target in files else None
                if target_room is None:
                    if room_of(header, rooms) is not None or "/" in header:
                        faults.append(f"{path}: includes \"{header}\", which is no file of a room")
                    continue
                edges[path].append(target)
                if rank[target_room] > rank[room]:
                    faults.append(f"{path}: includes {target} from the higher room {target_room}")
                allowed = QT_MODULES.get(room)
                if allowed is not None and QT_MODULES.get(target_room, {"QtWidgets"}) - allowed:
                    faults.append(f"{path}: includes {target}, whose room {target_room} needs more than {sorted(allowed)}")
            else:
                module = qt_module(header, qt_dir, qt_cache)
                allowed = QT_MODULES.get(room)
                if module and allowed is not None and module not in allowed:
                    faults.append(f"{path}: includes <{header}> of {module}; this room links only {sorted(allowed)}")

    # Circles among the files: a depth-first walk that meets a file still on its path.
    state = {}
    for start in sorted(edges):
        if start in state:
            continue
        stack = [(start, iter(edges[start]))]
        trail = [start]
        state[start] = "open"
        while stack:
            node, children = stack[-1]
            child = next(children, None)
            if child is None:
                state[node] = "done"
                stack.pop()
                trail.pop()
            elif state.get(child) == "open":
                circle = trail[trail.index(child):] + [child]
                faults.append("include circle: " + " -> ".join(circle))
            elif child not in state:
                state[child] = "open"
                stack.append((child, iter(edges[child])))
                trail.append(child)

    for fault in faults:
        print(fault)
    print(f"check-rooms: {len(files)} files in {len(rooms)} rooms, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
