#!/usr/bin/env python3
"""Writes the seed corpora under corpus/: every hostile input the program was found to mishandle,
and small valid ones for the fuzzers to grow from. Run by hand after changing it; the files are
committed."""
import base64, json, os, struct, zlib

here = os.path.dirname(os.path.abspath(__file__))


def put(kind, name, data):
    folder = os.path.join(here, 'corpus', kind)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data if isinstance(data, bytes) else data.encode('utf-8', 'surrogatepass'))


def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))


SIG = b'\x89PNG\r\n\x1a\n'


def ihdr(w, h, depth=8, colour=6, interlace=0):
    return chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, depth, colour, 0, 0, interlace))


def png(w, h, rows, depth=8, colour=6, interlace=0, extra=b''):
    return SIG + ihdr(w, h, depth, colour, interlace) + extra + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b'')


def bmp(w, h, bits, pixels, offset=None, compression=0):
    off = 54 if offset is None else offset
    header = struct.pack('<2sIHHI', b'BM', 54 + len(pixels), 0, 0, off)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, bits, compression, len(pixels), 0, 0, 0, 0)
    return header + info + pixels


images = {
    'png-41-byte-lying-text-chunk': bytes.fromhex('89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4897fffffff74455874'),
    'png-66-byte-lying-chunk-after-idat': SIG + ihdr(1, 1) + chunk(b'IDAT', zlib.compress(b'\0\x01\x02\x03\x04', 9)) + bytes.fromhex('7fffffff74455874'),
    'png-59-byte-11585-square-2-byte-idat': SIG + ihdr(11585, 11585) + chunk(b'IDAT', b'\x78\x9c') + chunk(b'IEND', b''),
    'png-zlib-bomb-over-ratio': SIG + ihdr(11585, 11585) + chunk(b'IDAT', zlib.compress(bytes(4 << 20), 9)) + chunk(b'IEND', b''),
    'png-lying-idat-length': SIG + ihdr(1, 1) + bytes.fromhex('10000000494441547801'),
    'png-10-of-4096-rows': SIG + ihdr(4096, 4096) + chunk(b'IDAT', zlib.compress(bytes(10 * (1 + 4096 * 4))).ljust(80 * 1024, b'\0')) + chunk(b'IEND', b''),
    'png-rgba-2x2': png(2, 2, b'\0' + bytes(range(8)) + b'\x01' + bytes(range(8, 16))),
    'png-grey-1-bit': png(3, 1, b'\0\xa0', depth=1, colour=0),
    'png-palette-trns': png(3, 1, b'\0\x18', depth=2, colour=3, extra=chunk(b'PLTE', bytes(range(10, 100, 10))) + chunk(b'tRNS', b'\0\x64')),
    'png-rgb16-interlaced': png(3, 3, bytes(1 + 3 * 6) * 6, depth=16, colour=2, interlace=1),
    'png-with-text-and-profile': png(1, 1, b'\0\1\2\3\4', extra=chunk(b'tEXt', b'k\0v') + chunk(b'iCCP', b'p\0\0\1\2') + chunk(b'gAMA', b'\0')),
    'bmp-24-bit': bmp(2, 2, 24, bytes(range(16))),
    'bmp-32-bit-top-down': bmp(2, -1, 32, bytes(range(8))),
    'bmp-bitfields': bmp(1, 1, 32, struct.pack('<III', 0xff, 0xff00, 0xff0000) + b'\x11\x22\x33\x44', compression=3),
    'bmp-lying-30000x4000': bmp(30000, 4000, 32, bytes(64)),
    'bmp-pixels-beyond-end': bmp(1, 1, 24, b'\1\2\3\0', offset=0x7fffffff),
    'bmp-height-min-int': bmp(1, -2**31, 24, b'\1\2\3\0'),
}
for name, data in images.items():
    put('image', name, data)

for name, text in {
    'empty': '', 'one-byte': 'Zg', 'padded': 'Zg==', 'bad-byte': 'iVBOR w0KGgo', 'remainder': 'iVBORw0KG',
    'last-symbol': 'iVBORw0KGh', 'png-41': base64.b64encode(images['png-41-byte-lying-text-chunk']).decode().rstrip('='),
    'all-symbols': 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/',
}.items():
    put('base64', name, text)

for name, address in {
    'root': '/', 'index': '/index.html', 'script': '/assets/index-abc.js', 'query': '/index.html?x=1#top',
    'percent-utf8': '/assets/%C3%BCn%C3%AFcode.css', 'percent-bad': '/%ff%fe%', 'dots': '/../../etc/passwd',
    'fallback': '/about', 'broken': '/broken.js',
}.items():
    put('request', name, address)
put('request', 'raw-bytes', b'/\xff\xfe\xc3(\xe2\x82')


def call(i, cmd, args):
    return json.dumps({'id': i, 'cmd': cmd, 'args': args}, separators=(',', ':'))


for name, text in {
    'read-text': call(1, 'plugin:clipboard|read_text', {}),
    'read-image': call(2, 'plugin:clipboard|read_image', {}),
    'write-text': call(3, 'plugin:clipboard|write_text', {'text': 'hello'}),
    'write-text-missing': call(4, 'plugin:clipboard|write_text', {}),
    'write-image-41-byte-png': call(5, 'plugin:clipboard|write_image', {'base64Image': base64.b64encode(images['png-41-byte-lying-text-chunk']).decode().rstrip('=')}),
    'write-image-rgba': call(6, 'plugin:clipboard|write_image', {'base64Image': base64.b64encode(images['png-rgba-2x2']).decode().rstrip('=')}),
    'greet': call(7, 'greet', {'name': 'x'}),
    'listen': call(8, '__shell', {'group': 'Event', 'operation': 'listen', 'event': 'text_changed', 'handler': 1}),
    'emit': call(9, '__shell', {'group': 'Event', 'operation': 'emit', 'event': 'text_changed', 'payload': {'value': 'x'}}),
    'window-query': call(10, '__shell', {'group': 'Window', 'operation': 'innerSize'}),
    'unknown': call(11, 'plugin:nothing|x', {}),
    # What JSON.stringify writes for a string ending in half a surrogate pair.
    'lone-surrogate': '{"id":12,"cmd":"plugin:clipboard|write_text","args":{"text":"a\\ud83d"}}',
    'lone-surrogate-before-id': '{"cmd":"\\udc00","id":13}',
    'truncated': '{"id": 14, "cmd": ',
    'deep': '{"id":15,"cmd":"greet","args":' + '[' * 300 + ']' * 300 + '}',
    'no-id': '{"cmd":"greet"}',
    'float-id': '{"id":1.5,"cmd":"greet"}',
    'huge-id': '{"id":18446744073709551615,"cmd":"greet","args":{"name":"\\ud800"}}',
}.items():
    put('bridge', name, text)

# Calls posted as {call, strings}: byte 0 the kind of `call` (0x80: an unpaired surrogate in it),
# byte 1 the kind of `strings` (0x80: the page is of the program's origin; 0x40: a name in `strings`
# holds a lone surrogate), then `call`'s text and
# each member of `strings` after a 0xFF: its kind byte, "name=value".
UNDEFINED, NULL, BOOLEAN, NUMBER, STRING, ARRAY, OBJECT = range(7)


def call_object(call_kind, call_text, strings_kind, members=(), trusted=True, call_lone=False, name_lone=False):
    out = bytes([call_kind | (0x80 if call_lone else 0),
                 strings_kind | (0x80 if trusted else 0) | (0x40 if name_lone else 0)]) + call_text.encode()
    for kind, name, value, lone in members:
        out += b'\xff' + bytes([kind | (0x80 if lone else 0)]) + name.encode() + b'=' + value.encode()
    return out


write_call = call(20, 'plugin:clipboard|write_text', {})
for name, data in {
    'write-text': call_object(STRING, write_call, OBJECT, [(STRING, 'text', 'long text', False)]),
    'no-strings': call_object(STRING, call(21, 'greet', {'name': 'x'}), OBJECT),
    'strings-a-string': call_object(STRING, write_call, STRING),
    'strings-a-number': call_object(STRING, write_call, NUMBER),
    'strings-null': call_object(STRING, write_call, NULL),
    'strings-absent': call_object(STRING, write_call, UNDEFINED),
    'member-a-number': call_object(STRING, write_call, OBJECT, [(NUMBER, 'text', '', False)]),
    'member-lone-surrogate': call_object(STRING, write_call, OBJECT, [(STRING, 'a', 'fine', False), (STRING, 'text', 'a', True)]),
    'call-an-object': call_object(OBJECT, '{"id":22,"cmd":"greet"}', OBJECT),
    'call-a-number': call_object(NUMBER, '', OBJECT),
    'call-cut-at-surrogate': call_object(STRING, '{"id":23,"cmd":"plugin:clipboard|write_text","args":{"x":"a', OBJECT, call_lone=True),
    'call-not-json': call_object(STRING, '{"id":24,"cmd":', OBJECT, [(STRING, 'text', 't', False)]),
    'args-a-list': call_object(STRING, call(25, 'plugin:clipboard|write_text', [1]), OBJECT, [(STRING, 'text', 't', False)]),
    'untrusted': call_object(STRING, write_call, OBJECT, [(STRING, 'text', 't', False)], trusted=False),
    'name-cut-at-surrogate': call_object(STRING, write_call, OBJECT, [(STRING, 'te', 't', False)], name_lone=True),
}.items():
    put('call_object', name, data)

# The body server: operations of one byte and their operands. 0 put(window, command, text),
# 1 take the next piece of name n, 2 name n followed by a tail, 3 any address, 4 time passes
# (n x 250 ms), 5 a page loads again.


def tail(pick, text):
    return bytes([2, pick, len(text)]) + text.encode()


def address(text):
    return bytes([3, len(text)]) + text.encode()


PUT_LONG = bytes([0, 1, 0, 4])  # main, command 0, two pieces and 7 bytes
PIECE = 1 << 20
for name, data in {
    'fetch-in-order': PUT_LONG + bytes([1, 0]) * 3,
    'repeat-earlier-later': PUT_LONG + bytes([1, 0]) + tail(0, '?from=0') + tail(0, '?from=3') + tail(0, f'?from={2 * PIECE}') + bytes([1, 0, 1, 0]),
    'bad-offsets': PUT_LONG + b''.join(tail(0, t) for t in ['?from=-1', '?from=abc', '?from=0x10', '?from=18446744073709551615', '?from=0junk', '?from=00', '?from=', '/?from=0', '#x']) + bytes([1, 0]),
    'unknown-and-used': address('gleam://localhost/.bridge/nothing?from=0') + bytes([0, 1, 0, 1, 1, 0, 1, 0]) + address('gleam://localhost/.bridge/n1?from=0'),
    'newest-per-command': PUT_LONG + PUT_LONG + bytes([0, 1, 1, 3]) + bytes([1, 0, 1, 1, 1, 2]),
    'expiry': PUT_LONG + bytes([1, 0, 4, 119]) + PUT_LONG + bytes([4, 1, 1, 0, 1, 1]),
    'reload': PUT_LONG + bytes([0, 0, 0, 3, 5, 1, 1, 0, 1, 1]),
    'empty-text': bytes([0, 1, 2, 0, 1, 0, 1, 0]),
}.items():
    put('body', name, data)
