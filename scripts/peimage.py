"""Reads a PE file as a file, with no Windows and no Wine: its headers,
sections, resources and the DLLs it loads late. Used by the release script
and by the tests of the built programs."""

import re
import struct
from pathlib import Path


class PeImage:
    """A PE file's header, sections and resources, enough to follow relative
    addresses."""

    def __init__(self, path):
        self.data = Path(path).read_bytes()
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        count, self.timestamp, symbols, nsymbols, optional_size = struct.unpack_from("<2xHIIIH", self.data, pe + 4)
        optional = pe + 24
        pe32_plus = struct.unpack_from("<H", self.data, optional)[0] == 0x20B
        directories = optional + (112 if pe32_plus else 96)
        self.resource_directory = struct.unpack_from("<II", self.data, directories + 2 * 8)  # address, size
        self.delay_directory = struct.unpack_from("<II", self.data, directories + 13 * 8)
        table = optional + optional_size
        # (virtual size, address, raw size, raw offset) per section
        self.sections = [struct.unpack_from("<8xIIII", self.data, table + 40 * i) for i in range(count)]
        strings = symbols + 18 * nsymbols  # where names longer than 8 bytes are
        self.names = []
        for i in range(count):
            name = self.data[table + 40 * i:table + 40 * i + 8].rstrip(b"\0").decode()
            if name.startswith("/"):
                at = strings + int(name[1:])
                name = self.data[at:self.data.index(b"\0", at)].decode()
            self.names.append(name)

    def mapped(self, rva):
        return any(va <= rva < va + max(vsize, raw_size) for vsize, va, raw_size, _ in self.sections)

    def offset(self, rva):
        for _, va, raw_size, raw in self.sections:
            if va <= rva < va + raw_size:
                return raw + rva - va
        return None

    def section(self, name):
        vsize, _, raw_size, raw = self.sections[self.names.index(name)]
        return self.data[raw:raw + min(vsize, raw_size)]

    def dll_name(self, rva):
        at = self.offset(rva)
        if at is None:
            return None
        name = self.data[at:self.data.find(b"\0", at, at + 260)].decode("latin-1").lower()
        return name if re.fullmatch(r"[\w.\-]+\.dll", name) else None

    def resources(self):
        """{(type, name, language): bytes}, string types and names as str;
        the time stamps of all resource directories in resource_stamps."""
        base = self.offset(self.resource_directory[0])
        self.resource_stamps, out = [], {}

        def label(entry):
            if entry & 0x80000000:
                at = base + (entry & 0x7FFFFFFF)
                n = struct.unpack_from("<H", self.data, at)[0]
                return self.data[at + 2:at + 2 + 2 * n].decode("utf-16-le")
            return entry

        def walk(offset, path):
            self.resource_stamps.append(struct.unpack_from("<I", self.data, base + offset + 4)[0])
            named, ids = struct.unpack_from("<HH", self.data, base + offset + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, base + offset + 16 + 8 * i)
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, path + (label(name),))
                else:
                    data_rva, size = struct.unpack_from("<II", self.data, base + target)
                    out[path + (label(name),)] = self.data[self.offset(data_rva):self.offset(data_rva) + size]

        walk(0, ())
        return out


def delay_imports(exe):
    """The DLLs named by the delay-load descriptors (attributes, DLL name,
    module handle, address table, name table, ...: 32 bytes). The directory
    entry points at them; the GNU linker of this tool chain leaves that entry
    empty, so records of that shape are looked for everywhere as well."""
    image = PeImage(exe)
    names = set()
    rva, size = image.delay_directory
    start = image.offset(rva) if rva else None
    for at in range(start, min(start + size, len(image.data)) - 31, 32) if start is not None else ():
        name_rva = struct.unpack_from("<I", image.data, at + 4)[0]
        if name_rva == 0:
            break
        names.add(image.dll_name(name_rva) or f"unreadable name at {name_rva:#x}")
    for found in re.finditer(rb"\x01\0\0\0", image.data):
        at = found.start()
        if at % 4 or at + 32 > len(image.data):
            continue
        name_rva, handle, iat, int_ = struct.unpack_from("<4I", image.data, at + 4)
        if all(image.mapped(rva) for rva in (handle, iat, int_)) and (name := image.dll_name(name_rva)):
            names.add(name)
    return names
