#!/usr/bin/env python3
"""Counts the erasure FEC groups a decoder's detailed log (/log2) shows it
never restored:  soak-fec-groups.py qvp_log.txt
A group is logged "NOT RESTORED YET (seq#S)" each time the receive step finds
too few of its packets in the jitter buffer, and "RESTORED (seq#S)" when it
rebuilds it; a group still waiting when more than SECONDS (10) later packets
have come is one the decoder could not restore. Sequence numbers wrap at
65,536, so a group is matched only within those seconds."""
import re
import sys
from datetime import datetime

WINDOW = 10.0


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    line_re = re.compile(r"^\[([0-9.]+ [0-9:.]+)\] (NOT RESTORED YET|RESTORED) +\(seq# *(\d+)\)")
    waiting = {}  # group -> time it was first found short
    lost = 0
    with open(sys.argv[1], "rb") as f:
        for raw in f:
            m = line_re.match(raw.decode("latin-1"))
            if not m:
                continue
            t = datetime.strptime(m.group(1), "%Y.%m.%d %H:%M:%S.%f").timestamp()
            group = int(m.group(3))
            for g in [g for g, since in waiting.items() if t - since > WINDOW]:
                del waiting[g]
                lost += 1
            if m.group(2) == "RESTORED":
                waiting.pop(group, None)
            else:
                waiting.setdefault(group, t)
    print(lost + len(waiting))


if __name__ == "__main__":
    main()
