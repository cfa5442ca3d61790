#!/usr/bin/env python3
"""Seed inputs for fuzz_tds_session: what a TDS client sends, so that the
fuzzer starts from messages that log in and run requests.

Each file is one byte that picks the target's mode (1: a whole session,
0: the request parsers) followed by the client's bytes.
usage: tds-fuzz-seeds.py DIR
"""
import os
import struct
import sys


def packet(kind, payload, status=1):
    return struct.pack(">BBHHBB", kind, status, len(payload) + 8, 0, 1, 0) + payload


def ucs2(text):
    return text.encode("utf-16-le")


def prelogin():
    version = b"\x0b\x00\x00\x00\x00\x00"
    options = [(0, version), (1, b"\x02"), (4, b"\x00")]
    head, body = b"", b""
    offset = len(options) * 5 + 1
    for token, data in options:
        head += struct.pack(">BHH", token, offset + len(body), len(data))
        body += data
    return head + b"\xff" + body


def login7(user="sa", password="", database="master"):
    fields = ["fuzzhost", user, password, "fuzz", "server", None, "lib", "", database]
    body, where, offset = b"", [], 94
    for i, text in enumerate(fields):
        if text is None:
            where.append((0, 0))
            continue
        data = ucs2(text)
        if i == 2:
            data = bytes((((b & 0x0F) << 4 | b >> 4) ^ 0xA5) for b in data)
        where.append((offset, len(text)))
        body += data
        offset += len(data)
    fixed = struct.pack("<IIIIII", offset, 0x74000004, 4096, 7, 1, 0)
    fixed += bytes([0xE0, 0x03, 0, 0]) + struct.pack("<iI", 0, 0x409)
    for at, n in where:
        fixed += struct.pack("<HH", at, n)
    fixed += b"\x00" * 6 + struct.pack("<HHHHHHI", 0, 0, 0, 0, 0, 0, 0)
    return fixed + body


def all_headers():
    return struct.pack("<IIHQI", 22, 18, 2, 0, 1)


def batch(sql):
    return all_headers() + ucs2(sql)


def nvarchar_param(name, value, output=False):
    data = ucs2(value)
    return (bytes([len(name)]) + ucs2(name) + bytes([1 if output else 0]) +
            b"\xe7\x40\x1f\x09\x04\xd0\x00\x34" + struct.pack("<H", len(data)) + data)


def int_param(name, value, output=False):
    return (bytes([len(name)]) + ucs2(name) + bytes([1 if output else 0]) +
            b"\x26\x04\x04" + struct.pack("<i", value))


def rpc_by_id(proc_id, params):
    return all_headers() + struct.pack("<HHH", 0xFFFF, proc_id, 0) + b"".join(params)


def rpc_by_name(name, params):
    return all_headers() + struct.pack("<H", len(name)) + ucs2(name) + b"\x00\x00" + b"".join(params)


def transaction(kind):
    if kind == 5:
        return all_headers() + struct.pack("<HBB", 5, 0, 0)
    return all_headers() + struct.pack("<HBB", kind, 0, 0)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    login = packet(18, prelogin()) + packet(16, login7())
    requests = {
        "batch": packet(1, batch("SELECT 1 AS a, N'x' AS b, CAST(1.5 AS decimal(9,2)) AS c")),
        "error": packet(1, batch("SELECT * FROM nothing_here\nPRINT 'p'")),
        "ddl": packet(1, batch("CREATE TABLE #t (a int, b nvarchar(10))\nINSERT INTO #t VALUES (1, N'x')\nSELECT * FROM #t")),
        "executesql": packet(3, rpc_by_id(10, [nvarchar_param("", "SELECT @a AS a"),
                                               nvarchar_param("", "@a int"),
                                               int_param("@a", 5)])),
        "prepexec": packet(3, rpc_by_id(13, [int_param("@h", 0, True),
                                             nvarchar_param("", "@a int"),
                                             nvarchar_param("", "SELECT @a"),
                                             int_param("@a", 2)])),
        "named": packet(3, rpc_by_name("sp_who", [])),
        "transaction": packet(14, transaction(5)) + packet(14, transaction(7)),
        "attention": packet(1, batch("SELECT 1")) + packet(6, b""),
    }
    for name, data in requests.items():
        with open(os.path.join(out, "session-" + name), "wb") as f:
            f.write(b"\x01" + login + data)
    parsers = {
        "login": login7(),
        "prelogin": prelogin(),
        "batch": batch("SELECT 1"),
        "rpc": rpc_by_id(10, [nvarchar_param("", "SELECT 1")]),
        "transaction": transaction(8),
    }
    for name, data in parsers.items():
        with open(os.path.join(out, "parse-" + name), "wb") as f:
            f.write(b"\x00" + data)


if __name__ == "__main__":
    main()
