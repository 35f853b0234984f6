#!/usr/bin/env python3
"""Sets attributes of the player's settings file (the element `settings`
of qvn_mplayer.xml), making the file when there is none; other settings
stay as they are. Demos and screenshots choose their channel presets with it.

Usage: player-settings.py FILE KEY=VALUE...
"""
import os
import sys
import xml.etree.ElementTree as ET


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    path = argv[0]
    if os.path.exists(path):
        tree = ET.parse(path)
        root = tree.getroot()
    else:
        root = ET.Element("root")
        tree = ET.ElementTree(root)
    settings = root.find("settings")
    if settings is None:
        settings = ET.SubElement(root, "settings")
    for pair in argv[1:]:
        key, sep, value = pair.partition("=")
        if not sep:
            print(f"player-settings.py: {pair} is not KEY=VALUE", file=sys.stderr)
            return 2
        settings.set(key, value)
    with open(path, "wb") as out:
        out.write(b'<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>\r\n')
        tree.write(out, encoding="utf-8", xml_declaration=False)
    os.chmod(path, 0o600)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
