#!/usr/bin/python3
# Prints what the accessibility interface (AT-SPI) shows of the running pdxdesk: one line a
# node, indented by depth, with its role, name and description. Used by accessibility.sh.
import sys

import pyatspi


def find_application(name):
    for application in pyatspi.Registry.getDesktop(0):
        if application is not None and application.name == name:
            return application
    return None


def show(node, depth, max_children):
    try:
        line = f"{'  ' * depth}{node.getRoleName()} name={node.name!r} description={node.description!r}"
    except Exception as error:  # a node can go away while it is read
        print(f"{'  ' * depth}(gone: {error})")
        return
    print(line)
    for i in range(min(node.childCount, max_children)):
        show(node.getChildAtIndex(i), depth + 1, max_children)


def main():
    application = find_application("pdxdesk")
    if application is None:
        print("atspi_tree: pdxdesk is not on the accessibility bus", file=sys.stderr)
        return 1
    show(application, 0, int(sys.argv[1]) if len(sys.argv) > 1 else 40)
    return 0


sys.exit(main())
