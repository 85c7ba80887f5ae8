"""Reads the resources of a 64-bit PE file (a Windows .exe) in plain python3: enough to find the
manifest, the icons and the version that a build embedded."""
import struct

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24


class PeError(Exception):
    pass


def read_resources(path):
    """Returns {type: {name: {language: bytes}}}; numeric types, names and languages are ints,
    named ones str."""
    with open(path, "rb") as f:
        image = f.read()
    if image[:2] != b"MZ":
        raise PeError("not an MZ executable")
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise PeError("no PE signature")
    sections_count, = struct.unpack_from("<H", image, pe + 6)
    optional_size, = struct.unpack_from("<H", image, pe + 20)
    optional = pe + 24
    if struct.unpack_from("<H", image, optional)[0] != 0x20B:
        raise PeError("not a PE32+ (64-bit) image")
    # Data directory 2 is the resource table; PE32+ directories start 112 bytes in.
    resource_rva, resource_size = struct.unpack_from("<II", image, optional + 112 + 2 * 8)
    if resource_rva == 0 or resource_size == 0:
        return {}
    sections = []
    table = optional + optional_size
    for i in range(sections_count):
        virtual_size, virtual_address, raw_size, raw_pointer = struct.unpack_from(
            "<IIII", image, table + 40 * i + 8)
        sections.append((virtual_address, max(virtual_size, raw_size), raw_pointer))

    def offset_of(rva):
        for address, size, pointer in sections:
            if address <= rva < address + size:
                return pointer + rva - address
        raise PeError("address 0x%x is in no section" % rva)

    base = offset_of(resource_rva)

    def entry_name(value):
        if value & 0x80000000:
            at = base + (value & 0x7FFFFFFF)
            length, = struct.unpack_from("<H", image, at)
            return image[at + 2:at + 2 + 2 * length].decode("utf-16-le")
        return value

    def directory(at, depth):
        named, numbered = struct.unpack_from("<HH", image, base + at + 12)
        out = {}
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", image, base + at + 16 + 8 * i)
            if target & 0x80000000:
                if depth >= 2:
                    raise PeError("resource tree deeper than type, name, language")
                out[entry_name(name)] = directory(target & 0x7FFFFFFF, depth + 1)
            else:
                data_rva, size = struct.unpack_from("<II", image, base + target)
                start = offset_of(data_rva)
                out[entry_name(name)] = image[start:start + size]
        return out

    return directory(0, 0)


def only_language(entry):
    """The data of a resource that exists in one language; raises if it has several."""
    if len(entry) != 1:
        raise PeError("resource in %d languages" % len(entry))
    return next(iter(entry.values()))


def group_icon_entries(data):
    """The entries of an RT_GROUP_ICON: dicts of width, height, colours, planes, bits, size, id.
    Width and height 0 stand for 256."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1:
        raise PeError("not an icon group")
    entries = []
    for i in range(count):
        width, height, colours, _, planes, bits, size, icon_id = struct.unpack_from(
            "<BBBBHHIH", data, 6 + 14 * i)
        entries.append({"width": width or 256, "height": height or 256, "colours": colours,
                        "planes": planes, "bits": bits, "size": size, "id": icon_id})
    return entries


def icon_file_images(data):
    """The images of an .ico file as (width, height, bits, image bytes)."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1:
        raise PeError("not an icon file")
    images = []
    for i in range(count):
        width, height, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", data,
                                                                         6 + 16 * i)
        images.append((width or 256, height or 256, bits, data[offset:offset + size]))
    return images


def image_format(image):
    """What one icon image holds: ("png", width, height, bits per pixel) for a PNG (RGBA counts
    as 32), ("dib", width, height, bits per pixel) for a bitmap."""
    if image[:8] == b"\x89PNG\r\n\x1a\n":
        width, height, depth, colour_type = struct.unpack_from(">IIBB", image, 16)
        channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
        return ("png", width, height, depth * channels)
    header_size, width, height, _, bits = struct.unpack_from("<IiiHH", image, 0)
    if header_size < 40:
        raise PeError("unknown icon image")
    return ("dib", width, height // 2, bits)  # a bitmap icon's height counts its AND mask too


def alpha_channel(image):
    """The alpha of a 32-bit icon image as rows of ints, top row first. PNGs are read as the
    icon script writes them: RGBA, every row unfiltered."""
    import zlib
    kind, width, height, bits = image_format(image)
    if bits != 32:
        raise PeError("not a 32-bit image")
    if kind == "dib":
        stride = width * 4
        pixels = image[40:40 + stride * height]
        rows = [[pixels[y * stride + x * 4 + 3] for x in range(width)] for y in range(height)]
        return rows[::-1]  # bitmaps are stored bottom-up
    data = b""
    at = 8
    while at < len(image):
        length, = struct.unpack_from(">I", image, at)
        if image[at + 4:at + 8] == b"IDAT":
            data += image[at + 8:at + 8 + length]
        at += 12 + length
    raw = zlib.decompress(data)
    stride = 1 + width * 4
    rows = []
    for y in range(height):
        if raw[y * stride] != 0:
            raise PeError("filtered PNG rows are not read here")
        rows.append([raw[y * stride + 1 + x * 4 + 3] for x in range(width)])
    return rows


def version_info(data):
    """An RT_VERSION resource (VS_VERSIONINFO) as {"file": (4 numbers), "product": (4 numbers),
    "strings": {block name: {key: text}}, "translations": [(language, code page)]}."""
    def node(at):
        length, value_length, kind = struct.unpack_from("<HHH", data, at)
        end = data.index(b"\0\0", at + 6)
        while (end - at - 6) % 2:
            end = data.index(b"\0\0", end + 1)
        key = data[at + 6:end].decode("utf-16-le")
        value_at = (end + 2 + 3) & ~3
        size = value_length * 2 if kind == 1 else value_length
        value = data[value_at:value_at + size]
        children, child = [], (value_at + size + 3) & ~3
        while child < at + length:
            sub = node(child)
            children.append(sub)
            child = (child + sub[3] + 3) & ~3
        return key, value, children, length

    key, fixed, children, _ = node(0)
    if key != "VS_VERSION_INFO" or len(fixed) != 52:
        raise PeError("not a VS_VERSIONINFO")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", fixed, 0)
    if signature != 0xFEEF04BD:
        raise PeError("no VS_FIXEDFILEINFO")
    out = {"file": (file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF),
           "product": (product_ms >> 16, product_ms & 0xFFFF, product_ls >> 16, product_ls & 0xFFFF),
           "strings": {}, "translations": []}
    for name, _, blocks, _ in children:
        if name == "StringFileInfo":
            for block, _, entries, _ in blocks:
                out["strings"][block] = {k: v.decode("utf-16-le").rstrip("\0") for k, v, _, _ in entries}
        elif name == "VarFileInfo":
            for _, value, _, _ in blocks:
                out["translations"] += [struct.unpack_from("<HH", value, i) for i in range(0, len(value), 4)]
    return out
