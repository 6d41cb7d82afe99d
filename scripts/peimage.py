"""Reads a PE file as a file, with no Windows and no Wine: its headers,
sections, resources, the Windows version it asks for, and the DLLs and
functions it imports, loaded at the start or late. Used by the release
script and by the tests of the built programs."""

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
        self.thunk_size = 8 if pe32_plus else 4
        # (major, minor) each: a Windows older than either may refuse to
        # load the file.
        os_major, os_minor, _, _, sub_major, sub_minor = struct.unpack_from("<6H", self.data, optional + 40)
        self.os_version, self.subsystem_version = (os_major, os_minor), (sub_major, sub_minor)
        directories = optional + (112 if pe32_plus else 96)
        self.import_directory = struct.unpack_from("<II", self.data, directories + 1 * 8)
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

    def function_names(self, table_rva):
        """The names a zero-ended import name table points at; "#N" for an
        import by ordinal N. None when the table is not one."""
        at = self.offset(table_rva) if table_rva else None
        if at is None:
            return None
        by_ordinal = 1 << (8 * self.thunk_size - 1)
        names = []
        while True:
            if at + self.thunk_size > len(self.data):
                return None
            entry = int.from_bytes(self.data[at:at + self.thunk_size], "little")
            if entry == 0:
                return names
            if entry & by_ordinal:
                names.append(f"#{entry & 0xFFFF}")
            else:
                start = self.offset(entry + 2) if entry < 0x80000000 else None  # past the hint
                end = self.data.find(b"\0", start, start + 512) if start is not None else -1
                name = self.data[start:end].decode("latin-1") if end > 0 else ""
                if not re.fullmatch(r"[A-Za-z_?@$][\w@?$]*", name):
                    return None
                names.append(name)
            at += self.thunk_size

    def imports(self):
        """{dll: set of function names} of the import table, DLL names in
        lower case, imports by ordinal as "#N"."""
        out = {}
        rva, _ = self.import_directory
        at = self.offset(rva) if rva else None
        while at is not None and at + 20 <= len(self.data):
            lookup, _, _, name_rva, address = struct.unpack_from("<5I", self.data, at)
            if name_rva == 0:
                break
            dll = self.dll_name(name_rva) or f"unreadable name at {name_rva:#x}"
            # Without a lookup table the address table still holds the names
            # in a file on disk.
            functions = self.function_names(lookup or address)
            out.setdefault(dll, set()).update(functions if functions is not None else {"(unreadable table)"})
            at += 20
        return out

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


def delay_descriptors(image):
    """(DLL name, name table address, whether the directory listed it) of
    each delay-load descriptor (attributes, DLL name, module handle, address
    table, name table, ...: 32 bytes). The directory entry points at them;
    the GNU linker of this tool chain leaves that entry empty, so records of
    that shape are looked for everywhere as well."""
    rva, size = image.delay_directory
    start = image.offset(rva) if rva else None
    for at in range(start, min(start + size, len(image.data)) - 31, 32) if start is not None else ():
        name_rva, _, _, names_rva = struct.unpack_from("<4I", image.data, at + 4)
        if name_rva == 0:
            break
        yield image.dll_name(name_rva) or f"unreadable name at {name_rva:#x}", names_rva, True
    for found in re.finditer(rb"\x01\0\0\0", image.data):
        at = found.start()
        if at % 4 or at + 32 > len(image.data):
            continue
        name_rva, handle, iat, names_rva = struct.unpack_from("<4I", image.data, at + 4)
        if all(image.mapped(rva) for rva in (handle, iat, names_rva)) and (name := image.dll_name(name_rva)):
            yield name, names_rva, False


def delay_imports(exe):
    """The DLLs named by the delay-load descriptors."""
    return {dll for dll, _, _ in delay_descriptors(PeImage(exe))}


def delay_imported_functions(exe):
    """{dll: set of function names} of the delay-load descriptors, named as
    PeImage.imports() names them. A record found by its shape alone counts
    only when its name table reads as one."""
    image = PeImage(exe)
    out = {}
    for dll, names_rva, listed in delay_descriptors(image):
        functions = image.function_names(names_rva)
        if functions is None and not listed:
            continue
        out.setdefault(dll, set()).update(functions if functions is not None else {"(unreadable table)"})
    return out
