#!/usr/bin/env python3
"""Writes a bookmark table's rows as CSV (NG,NAME,NP,URL,IMG) for tavdbf import:
ROWS rows in folders of 100 (a folder row, then its 99 bookmarks), with NG
the row's slot number.
  bookmark_rows.py ROWS OUT.csv"""
import sys

rows, out = int(sys.argv[1]), sys.argv[2]
with open(out, "w") as f:
    f.write("NG,NAME,NP,URL,IMG\n")
    folder = 0
    for ng in range(1, rows + 1):
        if (ng - 1) % 100 == 0:
            folder = ng
            f.write(f"{ng},FOLDER {ng // 100:04d},,,\n")
        else:
            f.write(f"{ng},Bookmark {ng:06d} - an example page title,{folder},"
                    f"http://example.org/{ng}.html,{ng}.jpg\n")
