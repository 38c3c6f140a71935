#!/usr/bin/env python3
"""Writes the seed corpus of each fuzz target into fuzz/corpus/<target>/.

Each seed is built in the input layout that the target's header comment
gives, from the cases the library's own tests care about: DOS text with
CR LF, lone CRs and Ctrl-Z, refill boundaries, probing collisions in the
name index, the header searches' edge cases, ring wrap-around, paths that
try to leave their drive, and configuration files as sysops write them.

Usage: fuzz/make_corpus.py [output directory]   (default: fuzz/corpus)
"""
import os
import struct
import sys


def u8(v):
    return struct.pack('<B', v & 0xFF)


def u16(v):
    return struct.pack('<H', v & 0xFFFF)


def u32(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


def text_stream():
    # u16 length, bytes, then ops: 0 fgetc; 1 fgets(u8 - 2); 2 fread(u8);
    # 3 ftell; 4 fseek(u16).
    def seed(raw, ops=b''):
        return u16(len(raw)) + raw + ops
    fgetc, ftell = b'\x00', b'\x03'
    def fgets(n):
        return b'\x01' + u8(n + 2)
    def fread(n):
        return b'\x02' + u8(n)
    def fseek(n):
        return b'\x04' + u16(n)
    return [
        seed(b''),
        seed(b'AB\r\nC', fgetc + ftell + fgetc + fgetc + ftell + fgetc + ftell),
        seed(b'A\rB\r\r\nC\r', fgets(80) + ftell + fgets(80)),
        seed(b'AB\x1aCD', fgetc * 4 + ftell + fseek(3) + fgetc),
        seed(b'line one\r\nline two\nthree', fgets(4) * 3 + fgets(1) + fgets(0) + fread(7)),
        seed(b'\r\n' * 40, fread(30) + ftell + fseek(1) + fgetc + fseek(0) + fgets(200)),
    ]


def text_reader():
    # u8 padding mode % 64 (62, 63: up to a refill end), u8 letter, u8 short,
    # u16 body length, body, then ops: even TextGetc; odd TextGets with size
    # u8 - 2 (bit 1 clear) or u16 (bit 1 set).
    def seed(body, ops=b'', mode=0, short=0):
        return u8(mode) + u8(0) + u8(short) + u16(len(body)) + body + ops
    getc = b'\x00'
    def gets(n):
        return b'\x01' + u8(n + 2)
    def gets_wide(n):
        return b'\x03' + u16(n)
    return [
        seed(b''),
        seed(b'AB\r\nC', getc * 6),
        seed(b'AB\r\nC', gets(80) * 3),
        seed(b'A\rB', getc * 4),
        seed(b'A\r', getc * 3),
        seed(b'A\r\r\nB', getc * 4),
        seed(b'AB\x1aCD', getc * 4),
        seed(b'ABCDEF\n', gets(4) * 4),
        seed(b'x', gets(1) + gets(0) + gets(-1) + gets_wide(32767) + gets_wide(0x8000)),
        # A CR as the last byte of the first refill, then X.
        seed(b'\rX', getc * 3, mode=62, short=1),
        # A refill that ends with CR CR, the next beginning with X or LF.
        seed(b'\r\rX', getc * 4, mode=62, short=2),
        seed(b'\r\r\nY', getc * 3, mode=62, short=2),
        seed(b'\r' * 300 + b'\n' + b'\r' * 10 + b'Z', getc * 4, mode=63, short=255),
    ]


SLOT = 65


def index_slot(name, record=0, tail=b''):
    rec = bytearray(SLOT)
    raw = name + b'\0' + tail
    rec[:len(raw)] = raw[:61]
    rec[61:63] = u16(record)
    return bytes(rec)


def name_hash(name):
    h = 0
    for b in name:
        c = -1 if b == 0xFF else (b - 32 if 97 <= b <= 122 else b)
        h = h * 256 + c
        h = -(abs(h) % 65521) if h < 0 else h % 65521
    return h


def user_index():
    # u16 length, the index file, then ops: u8 op % 3 (find, add with u16
    # record, rename); a name is u8 s: odd, a stored one (case flipped by a
    # u8 mask); even, u8 % 70 bytes.
    def literal(name):
        return u8(0) + u8(len(name)) + name
    def stored(slot, mask=0):
        return u8(((slot - 1) << 1) | 1) + u8(mask)
    find, add, rename = b'\x00', b'\x01', b'\x02'
    # Names that start in the first slots: a one-byte name c starts at
    # slot c + 1. "\x01" and "\x02" collide with entries before them.
    assert name_hash(b'\x01') == 1
    slots = [index_slot(b'\x05', 9), index_slot(b'\x01', 7), index_slot(b'\x01', 8),
             index_slot(b'\x02', 3, b'old bytes'), b'\0' * SLOT]
    table = b''.join(slots)
    return [
        u16(0),
        u16(len(table)) + table + find + literal(b'\x01') + find + literal(b'\x02'),
        u16(len(table)) + table + add + literal(b'\x01') + u16(12) + find + literal(b'\x01'),
        u16(len(table)) + table + rename + stored(2) + literal(b'\x03') + find + literal(b'\x01'),
        u16(len(table)) + table + add + literal(b'') + u16(5) + add + literal(b'N' * 61) + u16(1),
        u16(len(table) - 7) + table[:-7] + add + literal(b'\x04') + u16(65535),
        u16(SLOT) + index_slot(b'\x00') + find + literal(b'night owl') + add +
        literal(b'NIGHT OWL') + u16(2) + find + literal(b'Night Owl') + rename +
        literal(b'night owl') + literal(b'Day Owl'),
    ]


def message_headers():
    # u8 mode; bit 0: raw bytes (u16 length); else u16 count, u8 k, k pairs
    # (i32 SortKey, u32 FilterKey), bit 1 sorts them, bits 2-7 all set
    # allow counts of 300 and more. Then queries: u8 op % 3, u8 source,
    # i32 key, u32 filter.
    def compact(keys, count=None, mode=0):
        count = len(keys) if count is None else count
        out = u8(mode) + u16(count) + u8(len(keys))
        for sort, filt in keys:
            out += struct.pack('<i', sort) + u32(filt)
        return out
    def query(op, key, filt=0):
        return u8(op) + u8(0) + struct.pack('<i', key) + u32(filt)
    four = compact([(10, 1), (20, 2), (30, 3), (40, 4)])
    dup = compact([(10, 1), (20, 7), (20, 2), (20, 3), (30, 4)])
    raw = bytearray(3 * 1024 + 100)
    for r, key in enumerate([-5, 0, 2**31 - 1]):
        raw[r * 1024 + 303:r * 1024 + 307] = struct.pack('<i', key)
    return [
        four + query(0, 30) + query(0, 25) + query(0, 5) + query(0, 45),
        four + query(1, 25) + query(1, 5) + query(1, 40) + query(1, 45),
        dup + query(0, 20) + query(1, 20) + query(2, 20, 7) + query(2, 20, 3) + query(2, 0, 99),
        compact([]) + query(0, 0) + query(1, 0) + query(2, 0),
        u8(1) + u16(len(raw)) + bytes(raw) + query(1, -6) + query(1, 1) + query(0, 2**31 - 1),
        compact([(-3, 0), (-2, 0)], count=20000, mode=0xFE) + query(1, 0) + query(0, -2),
        compact([(1, 0)], count=40000, mode=0xFC) + query(0, 1) + query(1, 1),
    ]


def whos_online():
    # u8 count % 4 + 1; per record u16 PutIndex, u16 GetIndex, u8 seed; then
    # ops: u8 op % 4 (hasChars, getChar, putChar c, putString u8 % 80 bytes),
    # u8 record.
    def records(*rings):
        out = u8(len(rings) - 1)
        for put, get, seed in rings:
            out += u16(put) + u16(get) + u8(seed)
        return out
    def has(r=0):
        return b'\x00' + u8(r)
    def get(r=0):
        return b'\x01' + u8(r)
    def put(c, r=0):
        return b'\x02' + u8(r) + u8(c)
    def puts(s, r=0):
        return b'\x03' + u8(r) + u8(len(s)) + s
    return [
        records((0, 0, 0)) + has() + get(),
        records((0, 0, 1)) + put(65) + get() + get(),
        records((1023, 1023, 2)) + put(200) + has() + get() + get(),
        records((0, 0, 3)) + put(0) + get() + puts(b'') + has(),
        records((5, 3, 4), (100, 2000, 5)) + get() + get(1) + put(1, 1) + puts(b'x' * 79, 1),
        records((0, 0, 6), (0, 0, 7), (0, 0, 8)) + puts(b'hello', 2) + get(2) + get(1),
        records((40000, 1000, 9)) + has() + get() + put(9),
    ]


def host_path():
    # u8 flags (bit 0 create, bit 1 lower-case drive, bit 2 unmapped
    # drive), then the path after the drive.
    return [
        u8(0) + b'\\BBS\\MWORK\\USERS.DAT',
        u8(0) + b'\\bbs\\mwork\\users.dat',
        u8(2) + b'/BBS/./MWORK/../SYSDAT1.DAT',
        u8(0) + b'\\..\\..\\..\\etc\\passwd',
        u8(0) + b'..\\BBS\\..\\..\\BBS2\\A',
        u8(1) + b'\\BBS\\NEW.DAT',
        u8(1) + b'\\..\\NEW.DAT',
        u8(0) + b'\\dup\\ab',
        u8(0) + b'\\afile\\x',
        u8(0) + b'',
        u8(4) + b'\\BBS',
    ]


def config():
    # The file's bytes.
    return [
        b'C:\\BBS\r\n10\r\n20\r\n5\r\n',
        b'C:\\BBS\\\n10\n20\n30',
        b'\xef\xbb\xbfC:\\BBS  \t\r\r\n 25\r\n-1\r\n\r\n',
        b'C:\\BBS\r\n123456789\r\n10   ; new users\r\n20\r\n',
        b'C:\\BBS\r\n10\r\n20\r\n',
        b'\r\n1\r\n2\r\n3\r\n',
        b'C:\\' + b'D' * 70 + b'\r\n1\r\n2\r\n3\r\n',
        b'/srv/bbs\0junk\n+7\nten\n\x1a4\n',
        b'',
    ]


def journal_entry(kind, body):
    # The framed block: magic, kind, three bytes, length, FNV-1a check.
    if chr(kind) in 'STVF':
        # Today's entries: FNV-1a steps over 64-bit words, folded.
        m = 0xFFFFFFFFFFFFFFFF
        g = ((14695981039346656037 ^ kind) * 1099511628211) & m
        g = ((g ^ len(body)) * 1099511628211) & m
        padded = body + b'\0' * (-len(body) % 8)
        for i in range(0, len(padded), 8):
            g = ((g ^ struct.unpack('<Q', padded[i:i + 8])[0]) * 1099511628211) & m
        h = (g ^ (g >> 32)) & 0xFFFFFFFF
    else:
        h = 2166136261
        for c in bytes([kind]) + struct.pack('<I', len(body)) + body:
            h = ((h ^ c) * 16777619) & 0xFFFFFFFF
    return b'MGUJ' + bytes([kind]) + b'\0' * 3 + struct.pack('<II', len(body), h) + body


def journal():
    # Runs of today's format (run, users, end, undone) and of the earlier
    # one, whole, torn, damaged and with garbage between.
    def run(run_id, home=b'C:\\BBS\\', host=b'/srv/bbs'):
        body = struct.pack('<Qqq', run_id, 1766570400, 0) + home.ljust(81, b'\0')
        body += b'\1' + struct.pack('<QQQ', 64769, 0, 1234) + struct.pack('<H', len(host))
        return journal_entry(ord('S'), body + host)

    def run_t(run_id, home=b'C:\\BBS\\', host=b'/srv/bbs'):
        # Today's run entry: the identity's kind and the file's birth time.
        body = struct.pack('<Qqq', run_id, 1766570400, 0) + home.ljust(81, b'\0')
        body += b'\1' + struct.pack('<QQQ', 64769, 0, 1234) + b'\1' + struct.pack('<qq', 1766000000, 5)
        body += struct.pack('<H', len(host))
        return journal_entry(ord('T'), body + host)

    def user(run_id, record, fill=0x41):
        return journal_entry(ord('V'), struct.pack('<Qi', run_id, record) + bytes([fill]) * 1024)

    def end(run_id, marked):
        return journal_entry(ord('F'), struct.pack('<Qi', run_id, marked))

    def undone(run_id):
        return journal_entry(ord('D'), struct.pack('<Qqi', run_id, 1766570500, 1))

    first = run(0) + user(0, 3) + user(0, 7) + end(0, 2)
    second_at = len(first)
    second = run(second_at) + user(second_at, 5) + end(second_at, 1)
    old = (journal_entry(ord('R'), struct.pack('<qq', 1766570400, 0) + b'C:\\BBS\\'.ljust(81, b'\0'))
           + journal_entry(ord('U'), struct.pack('<i', 2) + b'\x42' * 1024)
           + journal_entry(ord('E'), struct.pack('<i', 1)))
    damaged = bytearray(first + second)
    damaged[second_at + 40] ^= 1
    drawn = 0x9E3779B97F4A7C15
    third = run_t(drawn) + user(drawn, 4) + user(drawn, 9) + end(drawn, 2)
    old_damaged = bytearray(old + journal_entry(ord('R'), struct.pack('<qq', 1766570401, 0)
                                                + b'C:\\BBS\\'.ljust(81, b'\0'))
                            + journal_entry(ord('U'), struct.pack('<i', 6) + b'\x43' * 1024))
    old_damaged[len(old) + 30] ^= 1
    return [
        first,
        first + second + undone(second_at),
        first[:-10],
        bytes(damaged),
        b'garbage MGU' + first + b'\xff' * 40 + second,
        old,
        old + run(len(old)) + user(len(old), 2),
        b'',
        first + first + undone(0),
        third + undone(drawn),
        first + third,
        bytes(old_damaged),
    ]


TARGETS = {
    'text_stream': text_stream,
    'text_reader': text_reader,
    'user_index': user_index,
    'message_headers': message_headers,
    'whos_online': whos_online,
    'host_path': host_path,
    'config': config,
    'journal': journal,
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, 'corpus')
    for name, make in TARGETS.items():
        folder = os.path.join(out, name)
        os.makedirs(folder, exist_ok=True)
        for old in os.listdir(folder):
            os.remove(os.path.join(folder, old))
        for i, data in enumerate(make()):
            with open(os.path.join(folder, 'seed-%02d' % i), 'wb') as f:
                f.write(data)


if __name__ == '__main__':
    main()
