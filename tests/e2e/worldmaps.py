"""Fixture worlds for end-to-end tests: boxes of solid or empty cubes with a texture slot per face,
materials, lights and a player start, written as version 24 map files with their
configuration scripts, and the solid-colour images their texture slots and sky boxes point at."""

import gzip
import os
import struct
import zlib

# Face order of a cube's texture slots.
NX, PX, NY, PY, NZ, PZ = range(6)

MAT_AIR, MAT_WATER, MAT_CLIP, MAT_GLASS, MAT_NOCLIP, MAT_LAVA = range(6)
ET_LIGHT, ET_MAPMODEL, ET_PLAYERSTART, ET_PARTICLES = 1, 2, 3, 5

SKYSUFFIXES = ("ft", "bk", "lf", "rt", "dn", "up")


def sixtex(tex):
    """One slot for all six faces, or six slots in face order."""
    if isinstance(tex, int):
        return (tex,) * 6
    tex = tuple(tex)
    if len(tex) != 6:
        raise ValueError("a texture per face needs six slots")
    return tex


def overlaps(lo, hi, x, y, z, s):
    return all(l < p + s and p < h for l, h, p in zip(lo, hi, (x, y, z)))


def contains(lo, hi, x, y, z, s):
    return all(l <= p and p + s <= h for l, h, p in zip(lo, hi, (x, y, z)))


class worldmap:
    """A world of size units that starts all solid (or all empty) with texture slot tex; the boxes
    given later are laid over the earlier ones."""

    def __init__(self, size=1024, solid=True, tex=1, ambient=25):
        if size < 2 or size & (size - 1):
            raise ValueError("the world size is a power of two")
        self.size = size
        self.ambient = ambient
        self.fill = {"solid": solid, "tex": sixtex(tex), "mat": MAT_AIR}
        self.ops = []  # (lo, hi, changes)
        self.entities = []  # (position, attrs, type)

    def box(self, lo, hi, solid, tex=None):
        """Cubes of [lo, hi) become solid or empty; with tex their faces take those slots."""
        changes = {"solid": solid}
        if tex is not None:
            changes["tex"] = sixtex(tex)
        self.ops.append((tuple(lo), tuple(hi), changes))
        return self

    def material(self, lo, hi, mat):
        self.ops.append((tuple(lo), tuple(hi), {"mat": mat}))
        return self

    def light(self, position, radius, colour=(255, 255, 255)):
        self.entities.append((tuple(position), (radius,) + tuple(colour) + (0,), ET_LIGHT))
        return self

    def playerstart(self, position, yaw=0):
        """The player's start: the point is dropped to the floor at load and the eye goes above it."""
        self.entities.append((tuple(position), (yaw, 0, 0, 0, 0), ET_PLAYERSTART))
        return self

    def particles(self, position, *attrs):
        """A particle emitter: attr1 chooses the effect, the rest are its settings."""
        self.entities.append((tuple(position), tuple(attrs), ET_PARTICLES))
        return self

    def cubeof(self, x, y, z, s):
        """The cube's fields when every box covers all of it or none of it; None when it must split."""
        c = dict(self.fill)
        for lo, hi, changes in self.ops:
            if not overlaps(lo, hi, x, y, z, s):
                continue
            if not contains(lo, hi, x, y, z, s):
                return None
            c.update(changes)
        return c

    def writecube(self, out, x, y, z, s):
        c = self.cubeof(x, y, z, s)
        if c is None:
            out.append(0)
            h = s // 2
            for i in range(8):
                self.writecube(out, x + (i & 1) * h, y + ((i >> 1) & 1) * h, z + ((i >> 2) & 1) * h, h)
            return
        out.append(2 if c["solid"] else 1)
        out += struct.pack("<6H", *c["tex"])
        # no lightmap records: the map is lit flat until calclight runs
        out.append(0x80 if c["mat"] else 0)
        if c["mat"]:
            out.append(c["mat"])

    def mapbytes(self):
        """The compressed version 24 map file: no lightmaps, the entities, the cube tree."""
        header = bytearray(196)
        header[0:4] = b"VEVA"
        struct.pack_into("<9i", header, 4, 24, 196, self.size, len(self.entities), -100000, 0, 32, 8, 0)
        header[40] = self.ambient
        header[45] = 44  # lerpangle
        header[46] = 2  # lerpsubdiv
        header[47] = 4  # lerpsubdivsize
        header[48] = 3  # bumperror
        out = bytearray(header)
        out += bytes([3]) + b"fps\0"
        out += struct.pack("<HHH", 0, 0, 0)  # entity extra size, game data, recent textures
        for position, attrs, kind in self.entities:
            attrs = tuple(attrs) + (0,) * (5 - len(attrs))
            out += struct.pack("<3f5h2B", *position, *attrs, kind, 0)
        half = self.size // 2
        for i in range(8):
            self.writecube(out, (i & 1) * half, ((i >> 1) & 1) * half, ((i >> 2) & 1) * half, half)
        return gzip.compress(bytes(out), 6)

    def write(self, home, name, cfg=""):
        """Writes packages/base/<name>.ogz under home, and <name>.cfg when cfg is given."""
        base = os.path.join(home, "packages", "base")
        os.makedirs(base, exist_ok=True)
        with open(os.path.join(base, name + ".ogz"), "wb") as f:
            f.write(self.mapbytes())
        if cfg:
            with open(os.path.join(base, name + ".cfg"), "w") as f:
                f.write(cfg if cfg.endswith("\n") else cfg + "\n")
        return os.path.join(base, name + ".ogz")


def pngbytes(width, height, rgb):
    """A solid-colour 8-bit RGB PNG."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    row = b"\0" + bytes(rgb) * width
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


def writepng(home, rel, rgb, size=16):
    """A solid-colour image at packages/<rel> under home; returns rel, the name texture slots use."""
    path = os.path.join(home, "packages", rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(pngbytes(size, size, rgb))
    return rel


def writesky(home, name, colours):
    """Six solid-colour sky faces packages/<name>_<suffix>.png under home, colours given per suffix."""
    for suffix in SKYSUFFIXES:
        writepng(home, "%s_%s.png" % (name, suffix), colours[suffix])
    return name


def textureslots(images, shader="stdworld"):
    """Configuration lines that replace the default texture slots by one slot per image, numbered
    from 0 in order (slot 0 is the explicit sky slot)."""
    return "texturereset\nsetshader %s\n" % shader + "".join('texture c "%s"\n' % rel for rel in images)
