#!/usr/bin/env python3
# Writes logo_picture.png (120 x 60, 24-bit, 96 dpi: red, green and blue bands
# with a yellow square) and logo_picture.svg, which holds that PNG at its own
# size so that the converted metafile's frame is the picture.
import base64, struct, zlib

W, H = 120, 60
rows = []
for y in range(H):
    r = bytearray([0])
    for x in range(W):
        c = (220, 30, 30) if x < 40 else (30, 160, 60) if x < 80 else (30, 60, 200)
        if 20 <= y < 40 and 50 <= x < 70:
            c = (250, 210, 0)
        r += bytes(c)
    rows.append(bytes(r))


def chunk(t, d):
    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)


png = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, 8, 2, 0, 0, 0)) +
       chunk(b'pHYs', struct.pack('>IIB', 3780, 3780, 1)) + chunk(b'IDAT', zlib.compress(b''.join(rows), 9)) +
       chunk(b'IEND', b''))
open('logo_picture.png', 'wb').write(png)
d = base64.b64encode(png).decode()
open('logo_picture.svg', 'w').write(
    f'''<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="120px" height="60px" viewBox="0 0 120 60">
  <image x="0" y="0" width="120" height="60" xlink:href="data:image/png;base64,{d}"/>
</svg>
''')
