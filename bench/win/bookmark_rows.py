#!/usr/bin/env python3
"""Writes a bookmark table's rows as CSV (NG,NAME,NP,URL,IMG) for tavdbf import:
ROWS rows in folders of FOLDER rows (a folder row, then its bookmarks; default
100), with NG the row's slot number. FOLDER "fill" gives every table at least
50 top-level folders (2 to 100 rows a folder), so that even a small table fills
the panel's height: tables of every size then show the same number of rows.
  bookmark_rows.py ROWS OUT.csv [FOLDER]"""
import sys

rows, out = int(sys.argv[1]), sys.argv[2]
arg = sys.argv[3] if len(sys.argv) > 3 else "100"
size = min(100, max(2, rows // 50)) if arg == "fill" else int(arg)
if size < 1:
    sys.exit("bookmark_rows.py: FOLDER must be 1 or more, or fill")
with open(out, "w") as f:
    f.write("NG,NAME,NP,URL,IMG\n")
    folder = 0
    for ng in range(1, rows + 1):
        if (ng - 1) % size == 0:
            folder = ng
            f.write(f"{ng},FOLDER {ng // size:04d},,,\n")
        else:
            f.write(f"{ng},Bookmark {ng:06d} - an example page title,{folder},"
                    f"http://example.org/{ng}.html,{ng}.jpg\n")
