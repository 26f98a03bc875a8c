#!/usr/bin/env python3
"""Independent transcription of docs/wire-agreements.md and the wire rules,
used to compute the byte-exact payloads of wire.txt. It shares no code with
the C++ under test (Python's own zlib and base64)."""
import base64, zlib

A = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'
S = 'm+PNs0YukwAycZF268CVjg7EOQUh5LqKrvT3nfD4BXiRMatSo/xJb19GdpzHWleI'

def cod(t):
    if not t:
        return ''
    s = list(base64.b64encode(t.encode('utf-8')).decode())
    for i in range(0, len(s) - 1, 2):
        s[i], s[i + 1] = s[i + 1], s[i]
    s = ''.join('*' if c == '=' else S[A.index(c)] for c in s) + '$'
    size = max(2, len(s) // 5)
    blocks = [s[i:i + size] for i in range(0, len(s), size)]
    out = ''
    for i in range(0, len(blocks), 2):
        out += blocks[i + 1] + blocks[i] if i + 1 < len(blocks) else blocks[i]
    return out

def ansi_text(data):  # bytes -> text, one character per byte (Windows-1252)
    out = ''
    for b in data:
        try:
            out += bytes([b]).decode('cp1252')
        except UnicodeDecodeError:
            out += chr(b)
    return out

def z9(data):
    c = zlib.compressobj(9, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY)
    return c.compress(data) + c.flush()

def payload(params):
    plain = ''.join(p + '\r\n' for p in params).encode('cp1252')
    return cod(ansi_text(z9(plain)))

def esc(b):
    return ''.join(chr(c) if 0x20 <= c < 0x7f and c != 0x5c else '\\x%02X' % c for c in b)

params_cases = [
    ('max_three', ['1', '1005', '77']),
    ('max_four', ['1', '1005', '77', '5']),
    ('envia_three', ['1005', 'DOCTOS_PV', '0']),
    ('empty_list', []),
    ('error_message', [cod('No se encontró el artículo')]),
    ('accents', ['Sucursal Ñuñoa', 'Precio € 10']),
]
for name, ps in params_cases:
    print('params', name)
    for p in ps:
        print('line', esc(p.encode('cp1252')))
    print('payload', payload(ps))
    print('end')

block_cases = [
    ('ids_ff', b'3|4|ID|1|10|NOMBRE|\x071\x02\x01Ana\x02\x012\x02\x01\x03\x02\x01'),
    ('second_block', b'3\x02\x01Luis\x02\x01'),
    ('header_only', b'3|4|ID|\x07'),
]
for name, text in block_cases:
    print('block', name)
    print('text', esc(text))
    print('zlib', z9(text).hex())
    print('end')
