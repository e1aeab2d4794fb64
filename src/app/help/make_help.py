#!/usr/bin/env python3
"""Writes a WinHelp 3.1 file (the format the system's help viewer opens)
from a plain text: the first line is the topic's title, every further block
of lines separated by a blank line one paragraph.

   make_help.py SOURCE.txt OUT.hlp

Layout (little-endian throughout):
  file header   16 bytes: magic 0x00035F3F, directory offset, free list (-1), file size
  internal file 9-byte header (reserved size, used size, flags 4), then its data:
    |SYSTEM   header (magic 0x036C, minor 21, major 1, date, flags 0 = uncompressed,
              4 KiB topic blocks), then the title record (type 1)
  |CONTEXT  B+ tree ("L4": context hash, topic offset) naming the one topic
  |CTXOMAP  the help context numbers (count, then number and topic offset each)
            that context help asks for: the tray menu's items
  |FONT     one face name, two descriptors (text, heading)
    |TOPIC    4 KiB blocks, each a 12-byte block header and topic links:
              a topic header (type 2), then text records (type 0x20): the title,
              then each paragraph after an empty one
  directory     a one-page B+ tree ("z4": name, file offset) of the internal files
A topic position is block number * 0x4000 + offset in the block (header included).
"""
import struct
import sys
import time

BLOCK = 4096
LINK_HEADER = 21


def cstr(s):
    return s.encode("cp1252") + b"\0"


def comp_ushort(v):
    # 1 byte (value * 2) below 128, else 2 bytes (value * 2 + 1).
    return struct.pack("<B", v * 2) if v < 128 else struct.pack("<H", v * 2 + 1)


def comp_ulong(v):
    # 2 bytes (value * 2) below 32768, else 4 bytes (value * 2 + 1).
    return struct.pack("<H", v * 2) if v < 32768 else struct.pack("<L", v * 2 + 1)


def text_record(text, font=0):
    # Paragraph: the font, the text, end of paragraph.
    link2 = b"\0" + text.encode("cp1252") + b"\0"
    para = struct.pack("<BbHH", 0, 0, 0, 0)  # unknown, biased, id, attribute bits: none
    cmds = b"\x80" + struct.pack("<h", font) + b"\x82" + b"\xff"
    link1 = comp_ulong(len(text)) + comp_ushort(len(link2)) + para + cmds
    return link1, link2


def topic_file(title, paragraphs):
    # The title in the heading font, then the paragraphs with an empty one
    # between them.
    bodies = [(0x02, None, cstr(title)), (0x20,) + text_record(title, font=1)]
    for p in paragraphs:
        bodies.append((0x20,) + text_record(""))
        bodies.append((0x20,) + text_record(p))
    # Positions: one block suffices for a short help text.
    pos = []
    offset = 12
    sizes = []
    for rtype, link1, link2 in bodies:
        l1 = 28 if rtype == 0x02 else len(link1)
        size = LINK_HEADER + l1 + len(link2)
        pos.append(offset)
        sizes.append(size)
        offset += size
    if offset > BLOCK:
        raise SystemExit("make_help: the help text does not fit one topic block")
    out = struct.pack("<lll", -1, pos[0], pos[0])
    total = sum(sizes)
    for i, (rtype, link1, link2) in enumerate(bodies):
        prev = pos[i - 1] if i else -1
        nxt = pos[i + 1] if i + 1 < len(pos) else -1
        if rtype == 0x02:
            # BlockSize, BrowseBck, BrowseFor, TopicNum, NonScroll, Scroll, NextTopic
            link1 = struct.pack("<lllllll", total, -1, -1, 0, -1, pos[1] if len(pos) > 1 else -1, -1)
        data_len1 = LINK_HEADER + len(link1)
        out += struct.pack("<lllllB", sizes[i], len(link2), prev, nxt, data_len1, rtype)
        out += link1 + link2
    return out + b"\0" * (BLOCK - len(out))


def system_file(title):
    data = struct.pack("<HHHlH", 0x036C, 21, 1, int(time.time()), 0)
    t = cstr(title)
    return data + struct.pack("<HH", 1, len(t)) + t


def font_file():
    face = b"Arial".ljust(20, b"\0")
    header = struct.pack("<HHHH", 1, 2, 8, 8 + len(face))
    # attributes (1: bold), half points, family (swiss), face index, colours:
    # the text at 10 points, the heading bold at 14 points.
    text = struct.pack("<BBBH3s3s", 0, 20, 2, 0, b"\0\0\0", b"\xff\xff\xff")
    heading = struct.pack("<BBBH3s3s", 1, 28, 2, 0, b"\0\0\0", b"\xff\xff\xff")
    return header + face + text + heading


def internal(data):
    return struct.pack("<llB", len(data) + 9, len(data), 4) + data


def btree(structure, flags, page_size, entries):
    # A B+ tree of one leaf page holding the packed entries, in key order.
    page = b"".join(entries)
    free = page_size - 8 - len(page)
    node = struct.pack("<Hhhh", free, len(entries), -1, -1) + page + b"\0" * free
    head = struct.pack("<HHH16shhhhhhl", 0x293B, flags, page_size, structure, 0, 0, 0, -1, 1, 1,
                       len(entries))
    return head + node


def directory(entries):
    # entries: (name, offset) sorted by name
    return btree(b"z4", 0x0402, 1024, [cstr(n) + struct.pack("<l", o) for n, o in entries])


def context_file():
    # One context: the topic at offset 0, under the hash of "contents".
    return btree(b"L4", 0x0002, 2048, [struct.pack("<ll", context_hash("contents"), 0)])


# The tray menu's Help (10) and About (21) items; both lead to the one topic.
HELP_CONTEXTS = (10, 21)


def context_map_file():
    return struct.pack("<H", len(HELP_CONTEXTS)) + b"".join(
        struct.pack("<ll", n, 0) for n in HELP_CONTEXTS)


def context_hash(name):
    h = 0
    for c in name.upper():
        if "A" <= c <= "Z":
            v = ord(c) - ord("A") + 17
        elif "0" <= c <= "9":
            v = ord(c) - ord("0") + 1
        else:
            v = 0
        h = (h * 43 + v) & 0xFFFFFFFF
    return h - (1 << 32) if h & 0x80000000 else h


def main():
    src, out = sys.argv[1], sys.argv[2]
    with open(src, encoding="utf-8") as f:
        blocks = [b.strip() for b in f.read().split("\n\n") if b.strip()]
    title = blocks[0]
    paragraphs = [" ".join(b.split()) for b in blocks[1:]]
    files = {"|CONTEXT": context_file(), "|CTXOMAP": context_map_file(), "|FONT": font_file(), "|SYSTEM": system_file(title), "|TOPIC": topic_file(title, paragraphs)}
    body = b""
    offsets = {}
    for name in sorted(files):
        offsets[name] = 16 + len(body)
        body += internal(files[name])
    dir_offset = 16 + len(body)
    body += internal(directory(sorted(offsets.items())))
    header = struct.pack("<llll", 0x00035F3F, dir_offset, -1, 16 + len(body))
    with open(out, "wb") as f:
        f.write(header + body)


if __name__ == "__main__":
    main()
