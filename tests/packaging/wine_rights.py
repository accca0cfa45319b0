"""The rights wine keeps for a file or folder, as SDDL-like lines "SID MASK FLAGS", one per
allowed entry of its DACL, and "protected" when the DACL takes nothing from above.

Wine enforces no rights but keeps each path's security descriptor in the extended attribute
user.wine.sd (wine's server/file.c): two bytes (revision, 0), then its own header of five
little-endian 32-bit numbers (control, then the lengths of owner, group, SACL and DACL), then
those four in that order; the DACL is a Windows ACL.

    wine_rights.py PATH...
"""
import os
import struct
import sys

SE_DACL_PROTECTED = 0x1000
ACCESS_ALLOWED = 0


def sid_text(data):
    revision, count = data[0], data[1]
    authority = int.from_bytes(data[2:8], "big")
    subs = struct.unpack_from(f"<{count}I", data, 8)
    return "-".join(["S", str(revision), str(authority)] + [str(s) for s in subs])


def rights(path):
    raw = os.getxattr(path, "user.wine.sd")[2:]
    control, owner_len, group_len, sacl_len, dacl_len = struct.unpack_from("<5I", raw, 0)
    lines = ["protected"] if control & SE_DACL_PROTECTED else []
    dacl = raw[20 + owner_len + group_len + sacl_len:][:dacl_len]
    if not dacl:
        return lines
    _, _, _, count, _ = struct.unpack_from("<BBHHH", dacl, 0)
    offset = 8
    for _ in range(count):
        ace_type, flags, size, mask = struct.unpack_from("<BBHI", dacl, offset)
        if ace_type == ACCESS_ALLOWED:
            lines.append(f"{sid_text(dacl[offset + 8:offset + size])} 0x{mask:x} {flags}")
        offset += size
    return lines


if __name__ == "__main__":
    for p in sys.argv[1:]:
        for line in rights(p):
            print(f"{p}\t{line}")
