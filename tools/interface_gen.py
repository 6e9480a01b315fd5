#!/usr/bin/env python3
"""Writes both sides of the engine interface from the interface table
(core/interface/tavocore.interface; its header comment describes the format).

usage: interface_gen.py TABLE OUTDIR

Outputs, under OUTDIR:
  tavocore/interface_entries.h   C declarations of every exported entry point
  core/interface_codecs.hpp      engine-side readers and writers of records and enums
  core/interface_entries.cpp     engine call bodies, checksums, contract version
  TavoCore/TavoCoreInterface.hpp application-side records, enums and operations
  TavoCore/TavoCoreEngine.hpp    application-side table of the engine's entry points
  TavoCore/TavoCoreInterface.cpp application-side converters, calls and start-up check
  exported_symbols.txt           every symbol the engine library must export
"""
import hashlib
import os
import re
import sys

PRIMITIVES = ("u8", "u32", "f32", "bool", "string", "data")

CPP_KEYWORDS = set("""
alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t
char32_t class compl concept const consteval constexpr constinit const_cast continue co_await
co_return co_yield decltype default delete do double dynamic_cast else enum explicit export
extern false float for friend goto if inline int long mutable namespace new noexcept not not_eq
nullptr operator or or_eq private protected public register reinterpret_cast requires return
short signed sizeof static static_assert static_cast struct switch template this thread_local
throw true try typedef typeid typename union unsigned using virtual void volatile wchar_t while
xor xor_eq
""".split())


class TableError(Exception):
    pass


def snake(label):
    return re.sub(r"(?<=[a-z0-9])([A-Z])", r"_\1", label).lower()


def upper_camel(label):
    return label[0].upper() + label[1:]


def ident(name):
    """A C++ identifier for a table name: keywords get a trailing underscore."""
    return name + "_" if name in CPP_KEYWORDS else name


class Type:
    def __init__(self, kind, inner=None, name=None):
        self.kind = kind  # a primitive, "seq", "opt" or "named"
        self.inner = inner
        self.name = name

    def __str__(self):
        if self.kind == "seq":
            return "[%s]" % self.inner
        if self.kind == "opt":
            return "%s?" % self.inner
        if self.kind == "named":
            return self.name
        return self.kind

    def named(self):
        """Every record or enum name this type refers to."""
        if self.kind in ("seq", "opt"):
            return self.inner.named()
        return [self.name] if self.kind == "named" else []


def parse_type(text):
    text = text.strip()
    if text.endswith("?"):
        inner = parse_type(text[:-1])
        if inner.kind == "opt":
            raise TableError("an optional of an optional: " + text)
        return Type("opt", inner)
    if text.startswith("[") and text.endswith("]"):
        return Type("seq", parse_type(text[1:-1]))
    if text in PRIMITIVES:
        return Type(text)
    if re.fullmatch(r"[A-Z][A-Za-z0-9]*", text):
        return Type("named", name=text)
    raise TableError("unknown type: " + text)


class Field:
    def __init__(self, label, type_, engine, doc):
        self.label, self.type, self.engine, self.doc = label, type_, engine, doc


def parse_field(text, doc=None):
    m = re.fullmatch(r"\s*([a-z][A-Za-z0-9]*)\s*:\s*([^=]+?)\s*(?:=\s*([A-Za-z_][A-Za-z0-9_]*))?\s*", text)
    if not m:
        raise TableError("bad field: " + text)
    label, type_, engine = m.groups()
    return Field(label, parse_type(type_), engine or ident(snake(label)), doc or [])


def split_fields(text):
    return [parse_field(part) for part in text.split(",")] if text.strip() else []


class Record:
    def __init__(self, name, cpp, doc):
        self.name, self.cpp, self.doc, self.fields = name, cpp, doc, []


class Case:
    def __init__(self, label, fields, engine, doc):
        self.label, self.fields, self.engine, self.doc = label, fields, engine, doc


class Enum:
    def __init__(self, name, cpp, doc):
        self.name, self.cpp, self.doc, self.cases = name, cpp, doc, []

    def has_payloads(self):
        return any(case.fields for case in self.cases)

    def engine_case(self, case):
        """The engine's name of a case: a struct of the variant or an enumerator."""
        if self.has_payloads():
            if "::" in case.engine:
                return case.engine
            scope = self.cpp.rsplit("::", 1)[0] + "::" if "::" in self.cpp else ""
            return scope + case.engine
        return self.cpp + "::" + case.engine


class Operation:
    def __init__(self, name, args, result, function, flags, doc):
        self.name, self.args, self.result, self.function = name, args, result, function
        self.nothrow = "nothrow" in flags
        self.doc = doc
        self.suffix = snake(name)


class Table:
    def __init__(self):
        self.contract = None
        self.headers, self.displays = [], []
        self.records, self.enums, self.operations = {}, {}, []
        self.order = []  # records and enums in table order

    def type_of(self, name):
        return self.records.get(name) or self.enums.get(name)


def parse(path):
    table = Table()
    doc = []
    current = None  # the record or enum taking indented lines
    for number, raw in enumerate(open(path, encoding="utf-8"), 1):
        try:
            stripped = raw.strip()
            if stripped.startswith("///"):
                doc.append(stripped[3:].strip())
                continue
            line = raw.split("#", 1)[0].rstrip()
            if not line.strip():
                continue
            if line[0].isspace():
                if current is None:
                    raise TableError("indented line outside a record or enum")
                if isinstance(current, Record):
                    current.fields.append(parse_field(line, doc))
                else:
                    m = re.fullmatch(r"\s*([a-z][A-Za-z0-9]*)\s*(?:\((.*)\))?\s*(?:=\s*([A-Za-z_][A-Za-z0-9_:]*))?\s*", line)
                    if not m:
                        raise TableError("bad enum case: " + line.strip())
                    label, fields, engine = m.groups()
                    current.cases.append(Case(label, split_fields(fields or ""), engine or upper_camel(label), doc))
                doc = []
                continue
            current = None
            words = line.split(None, 1)
            keyword, rest = words[0], (words[1] if len(words) > 1 else "")
            if keyword == "contract":
                table.contract = int(rest)
            elif keyword == "header":
                table.headers.append(rest.strip())
            elif keyword == "display":
                table.displays.append(rest.strip())
            elif keyword in ("record", "enum"):
                m = re.fullmatch(r"([A-Z][A-Za-z0-9]*)\s*=\s*([A-Za-z_][A-Za-z0-9_:]*)", rest.strip())
                if not m:
                    raise TableError("bad %s line: %s" % (keyword, rest))
                name, cpp = m.groups()
                if table.type_of(name):
                    raise TableError("declared twice: " + name)
                current = Record(name, cpp, doc) if keyword == "record" else Enum(name, cpp, doc)
                (table.records if keyword == "record" else table.enums)[name] = current
                table.order.append(current)
            elif keyword == "op":
                m = re.fullmatch(r"([a-z][A-Za-z0-9]*)\s*\((.*)\)\s*->\s*(\S+)\s*=\s*([A-Za-z_][A-Za-z0-9_:]*)((?:\s+\w+)*)", rest.strip())
                if not m:
                    raise TableError("bad op line: " + rest)
                name, args, result, function, flags = m.groups()
                flags = flags.split()
                for flag in flags:
                    if flag != "nothrow":
                        raise TableError("unknown flag: " + flag)
                table.operations.append(Operation(name, split_fields(args), parse_type(result), function, flags, doc))
            else:
                raise TableError("unknown line: " + line)
            doc = []
        except (TableError, ValueError) as e:
            raise SystemExit("%s:%d: %s" % (path, number, e))
    check(table)
    return table


def check(table):
    if table.contract is None:
        raise SystemExit("the table names no contract version")
    def check_type(t, where):
        for name in t.named():
            if not table.type_of(name):
                raise SystemExit("%s: unknown type %s" % (where, name))
    for item in table.order:
        for field in getattr(item, "fields", []):
            check_type(field.type, item.name)
        for case in getattr(item, "cases", []):
            for field in case.fields:
                check_type(field.type, item.name)
        if isinstance(item, Enum) and not item.cases:
            raise SystemExit("%s has no cases" % item.name)
    table.order = dependency_order(table)
    seen = set()
    for op in table.operations:
        if op.suffix in seen:
            raise SystemExit("operation declared twice: " + op.name)
        seen.add(op.suffix)
        for arg in op.args:
            check_type(arg.type, op.name)
            if arg.type.kind == "u8":
                raise SystemExit("%s: no top-level u8 argument crosses" % op.name)
        check_type(op.result, op.name)
        if op.result.kind in ("u8", "f32", "bool"):
            raise SystemExit("%s: results are buffers or u32" % op.name)


def dependency_order(table):
    """Records and enums in table order, each after the types its fields use, so that
    every generated declaration and codec sees complete types."""
    done, ordered, visiting = set(), [], set()

    def visit(item):
        if item.name in done:
            return
        if item.name in visiting:
            raise SystemExit("%s contains itself" % item.name)
        visiting.add(item.name)
        fields = list(getattr(item, "fields", []))
        for case in getattr(item, "cases", []):
            fields += case.fields
        for f in fields:
            for name in f.type.named():
                visit(table.type_of(name))
        visiting.discard(item.name)
        done.add(item.name)
        ordered.append(item)

    for item in table.order:
        visit(item)
    return ordered


# ---- checksums


def signature(table, op):
    """The operation's full signature: names, types, and the shape of every record
    and enum it carries, so that any change on one side shows."""
    described, parts = set(), []

    def describe(t):
        for name in t.named():
            if name in described:
                continue
            described.add(name)
            item = table.type_of(name)
            if isinstance(item, Record):
                parts.append("record %s{%s}" % (name, ",".join("%s:%s" % (f.label, f.type) for f in item.fields)))
                for f in item.fields:
                    describe(f.type)
            else:
                parts.append("enum %s{%s}" % (name, ",".join(
                    "%s(%s)" % (c.label, ",".join("%s:%s" % (f.label, f.type) for f in c.fields)) for c in item.cases)))
                for c in item.cases:
                    for f in c.fields:
                        describe(f.type)

    head = "%s(%s)->%s%s" % (op.suffix, ",".join("%s:%s" % (snake(a.label), a.type) for a in op.args),
                             op.result, " nothrow" if op.nothrow else "")
    for a in op.args:
        describe(a.type)
    describe(op.result)
    return ";".join([head] + parts)


def checksums(table):
    """16 bits of a hash of each operation's signature. Every operation gets its own
    value: on a clash, the later one (alphabetically) hashes again with a counter."""
    taken, values = set(), {}
    for op in sorted(table.operations, key=lambda o: o.suffix):
        text, salt = signature(table, op), 0
        while True:
            digest = hashlib.sha256((text + ("#%d" % salt if salt else "")).encode()).digest()
            value = int.from_bytes(digest[:2], "big")
            if value not in taken:
                break
            salt += 1
        taken.add(value)
        values[op.suffix] = value
    return values


def checksum(table, op):
    if not hasattr(table, "checksum_values"):
        table.checksum_values = checksums(table)
    return table.checksum_values[op.suffix]


# ---- engine side


def engine_type(table, t):
    if t.kind == "seq":
        return "std::vector<%s>" % engine_type(table, t.inner)
    if t.kind == "opt":
        return "std::optional<%s>" % engine_type(table, t.inner)
    if t.kind == "named":
        return table.type_of(t.name).cpp
    return {"u8": "std::uint8_t", "u32": "std::uint32_t", "f32": "float", "bool": "bool",
            "string": "std::string", "data": "Bytes"}[t.kind]


def c_param_type(t):
    return {"u32": "uint32_t", "f32": "float", "bool": "int8_t"}.get(t.kind, "TavoByteBuffer")


def c_result_type(op):
    return "uint32_t" if op.result.kind == "u32" else "TavoByteBuffer"


def c_params(op):
    params = ["%s %s" % (c_param_type(a.type), a.engine) for a in op.args]
    return ", ".join(params + ["TavoCallStatus* call_status_"])


def is_buffer(t):
    return t.kind not in ("u32", "f32", "bool")


def write_abi_header(table, out):
    lines = [
        "/* Generated by tools/interface_gen.py from core/interface/tavocore.interface. */",
        "#pragma once",
        '#include "tavocore/call_frame.h"',
        "",
        "#ifdef __cplusplus",
        'extern "C" {',
        "#endif",
        "",
        "TAVOCORE_EXPORT TavoByteBuffer ffi_tavocore_buffer_from_bytes(TavoByteView bytes, TavoCallStatus* call_status_);",
        "TAVOCORE_EXPORT void ffi_tavocore_buffer_free(TavoByteBuffer buffer, TavoCallStatus* call_status_);",
        "TAVOCORE_EXPORT uint32_t ffi_tavocore_contract_version(void);",
        "",
    ]
    for op in table.operations:
        lines.append("TAVOCORE_EXPORT %s tavocore_fn_func_%s(%s);" % (c_result_type(op), op.suffix, c_params(op)))
    lines.append("")
    for op in table.operations:
        lines.append("TAVOCORE_EXPORT uint16_t tavocore_checksum_func_%s(void);" % op.suffix)
    lines += ["", "#ifdef __cplusplus", "}", "#endif", ""]
    out.write("\n".join(lines))


def write_codec(lines, table, item, side):
    """A Codec specialization for one record or enum. side: 'engine' or 'app'."""
    type_of = (lambda t: engine_type(table, t)) if side == "engine" else (lambda t: app_type(table, t))
    fname = (lambda f: f.engine) if side == "engine" else (lambda f: ident(f.label))
    cpp = item.cpp if side == "engine" else item.name
    bad_tag = "bad_enum_tag" if side == "engine" else "badEnumTag"
    read_tag = "r.i32()" if side == "engine" else "r.readI32()"
    lines.append("template <>")
    lines.append("struct Codec<%s> {" % cpp)
    if isinstance(item, Record):
        lines.append("    static %s read(Reader& r) {" % cpp)
        lines.append("        %s v{};" % cpp)
        for f in item.fields:
            lines.append("        v.%s = Codec<%s>::read(r);" % (fname(f), type_of(f.type)))
        lines.append("        return v;")
        lines.append("    }")
        lines.append("    static void write(Writer& w, const %s& v) {" % cpp)
        for f in item.fields:
            lines.append("        Codec<%s>::write(w, v.%s);" % (type_of(f.type), fname(f)))
        lines.append("    }")
    elif not item.has_payloads():
        case_name = (lambda c: item.engine_case(c)) if side == "engine" else (lambda c: "%s::%s" % (item.name, ident(c.label)))
        lines.append("    static %s read(Reader& r) {" % cpp)
        lines.append("        const std::int32_t tag = %s;" % read_tag)
        lines.append("        switch (tag) {")
        for i, c in enumerate(item.cases, 1):
            lines.append("            case %d: return %s;" % (i, case_name(c)))
        lines.append("        }")
        lines.append('        %s("%s", tag);' % (bad_tag, item.name))
        lines.append("    }")
        lines.append("    static void write(Writer& w, %s v) {" % cpp)
        lines.append("        switch (v) {")
        for i, c in enumerate(item.cases, 1):
            lines.append("            case %s: w.i32(%d); return;" % (case_name(c), i))
        lines.append("        }")
        lines.append("        w.i32(0);")
        lines.append("    }")
    else:
        case_type = (lambda c: item.engine_case(c)) if side == "engine" else (lambda c: "%s::%s" % (item.name, upper_camel(c.label)))
        lines.append("    static %s read(Reader& r) {" % cpp)
        lines.append("        const std::int32_t tag = %s;" % read_tag)
        lines.append("        switch (tag) {")
        for i, c in enumerate(item.cases, 1):
            lines.append("            case %d: {" % i)
            lines.append("                %s c{};" % case_type(c))
            for f in c.fields:
                lines.append("                c.%s = Codec<%s>::read(r);" % (fname(f), type_of(f.type)))
            lines.append("                return %s(std::move(c));" % cpp)
            lines.append("            }")
        lines.append("        }")
        lines.append('        %s("%s", tag);' % (bad_tag, item.name))
        lines.append("    }")
        lines.append("    static void write(Writer& w, const %s& v) {" % cpp)
        value = "v" if side == "engine" else "v.value"
        for i, c in enumerate(item.cases, 1):
            if c.fields:
                lines.append("        if (const auto* c = std::get_if<%s>(&%s)) {" % (case_type(c), value))
            else:
                lines.append("        if (std::holds_alternative<%s>(%s)) {" % (case_type(c), value))
            lines.append("            w.i32(%d);" % i)
            for f in c.fields:
                lines.append("            Codec<%s>::write(w, c->%s);" % (type_of(f.type), fname(f)))
            lines.append("            return;")
            lines.append("        }")
        lines.append("    }")
    lines.append("};")
    lines.append("")


def write_engine_codecs(table, out):
    lines = [
        "// Generated by tools/interface_gen.py from core/interface/tavocore.interface.",
        "// Readers and writers of the interface's records and enums, engine side.",
        "#pragma once",
        "#include <variant>",
        "",
        '#include "lib/wire.hpp"',
    ]
    lines += ['#include "%s"' % h for h in table.headers]
    lines += ["", "namespace tavocore::wire {", ""]
    for item in table.order:
        write_codec(lines, table, item, "engine")
    lines += ["}  // namespace tavocore::wire", ""]
    out.write("\n".join(lines))


def write_engine_entries(table, out):
    lines = [
        "// Generated by tools/interface_gen.py from core/interface/tavocore.interface.",
        "// The engine's exported entry points: each body decodes its arguments, calls one",
        "// engine function and encodes its result or error.",
        '#include "core/interface_codecs.hpp"',
        '#include "tavocore/interface_entries.h"',
        "",
        "using namespace tavocore;",
        "using namespace tavocore::wire;",
        "",
        'extern "C" {',
        "",
        "uint32_t ffi_tavocore_contract_version(void) { return %d; }" % table.contract,
        "",
    ]
    for op in table.operations:
        lines.append("uint16_t tavocore_checksum_func_%s(void) { return %d; }" % (op.suffix, checksum(table, op)))
    lines.append("")
    for op in table.operations:
        result = c_result_type(op)
        lines.append("%s tavocore_fn_func_%s(%s) {" % (result, op.suffix, c_params(op)))
        lines.append("    return guarded<%s>(call_status_, [&]() -> %s {" % (result, result))
        buffers = [a for a in op.args if is_buffer(a.type)]
        if buffers:
            lines.append("        const Arguments arguments_{%s};" % ", ".join(a.engine for a in buffers))
        index = 0
        values = []
        for a in op.args:
            local = "arg_" + a.engine
            if a.type.kind == "bool":
                lines.append('        const bool %s = lift_bool(%s, "%s");' % (local, a.engine, a.engine))
            elif not is_buffer(a.type):
                lines.append("        const auto %s = %s;" % (local, a.engine))
            elif a.type.kind == "string":
                lines.append('        const std::string %s = arguments_.bare_string(%d, "%s");' % (local, index, a.engine))
                index += 1
            elif a.type.kind == "data":
                # Read in place: the engine function sees the caller's buffer.
                lines.append('        const ByteSpan %s = arguments_.data_view(%d, "%s");' % (local, index, a.engine))
                index += 1
            else:
                t = engine_type(table, a.type)
                lines.append('        const %s %s = arguments_.lift<%s>(%d, "%s");' % (t, local, t, index, a.engine))
                index += 1
            values.append(local)
        call = "%s(%s)" % (op.function, ", ".join(values))
        if buffers:
            # The arguments go before the result is encoded.
            lines.append("        auto result_ = %s;" % call)
            lines.append("        arguments_.release();")
            call = "result_"
        if op.result.kind == "u32":
            lines.append("        return %s;" % call)
        elif op.result.kind == "string":
            lines.append("        return lower_bare_string(%s);" % call)
        elif engine_type(table, op.result) == "std::vector<Bytes>":
            lines.append("        return lower_released(std::move(%s));" % call)
        else:
            lines.append("        return lower<%s>(%s);" % (engine_type(table, op.result), call))
        lines.append("    });")
        lines.append("}")
        lines.append("")
    lines += ['}  // extern "C"', ""]
    out.write("\n".join(lines))


# ---- application side


def app_type(table, t, qualified=False):
    """The application type; qualified inside enum structs, whose case structs could
    hide a record of the same name."""
    if t.kind == "seq":
        return "std::vector<%s>" % app_type(table, t.inner, qualified)
    if t.kind == "opt":
        return "std::optional<%s>" % app_type(table, t.inner, qualified)
    if t.kind == "named":
        return ("::TavoCore::" if qualified else "") + t.name
    return {"u8": "std::uint8_t", "u32": "std::uint32_t", "f32": "float", "bool": "bool",
            "string": "std::string", "data": "Data"}[t.kind]


def app_param(table, a):
    t = app_type(table, a.type)
    plain_enum = a.type.kind == "named" and isinstance(table.type_of(a.type.name), Enum) \
        and not table.type_of(a.type.name).has_payloads()
    if a.type.kind in ("u8", "u32", "f32", "bool") or plain_enum:
        return "%s %s" % (t, ident(a.label))
    return "const %s& %s" % (t, ident(a.label))


def doc_lines(doc, indent=""):
    return ["%s/// %s" % (indent, d) for d in doc]


def write_app_header(table, out):
    lines = [
        "// Generated by tools/interface_gen.py from core/interface/tavocore.interface:",
        "// the records, enums and operations of the engine interface. Include TavoCore.hpp.",
        "#pragma once",
        "",
        "namespace TavoCore {",
        "",
    ]
    for item in table.order:
        lines += doc_lines(item.doc)
        if isinstance(item, Record):
            lines.append("struct %s {" % item.name)
            for f in item.fields:
                lines += doc_lines(f.doc, "    ")
                lines.append("    %s %s{};" % (app_type(table, f.type), ident(f.label)))
            lines.append("    /// Equal when all fields are equal (texts by canonical equivalence).")
            lines.append("    bool operator==(const %s& other) const;" % item.name)
            lines.append("};")
        elif not item.has_payloads():
            lines.append("enum class %s { %s };" % (item.name, ", ".join(ident(c.label) for c in item.cases)))
        else:
            # The cases are complete classes before the variant holds them: default
            # member initialisers of nested classes aren't usable until the enclosing
            # class is complete, which would leave the variant without a default.
            for c in item.cases:
                lines += doc_lines(c.doc)
                lines.append("struct %s%s {" % (item.name, upper_camel(c.label)))
                for f in c.fields:
                    lines.append("    %s %s{};" % (app_type(table, f.type, True), ident(f.label)))
                lines.append("    bool operator==(const %s%s& other) const;" % (item.name, upper_camel(c.label)))
                lines.append("};")
            lines.append("struct %s {" % item.name)
            for c in item.cases:
                lines.append("    using %s = %s%s;" % (upper_camel(c.label), item.name, upper_camel(c.label)))
            lines.append("    using Value = std::variant<%s>;" % ", ".join(upper_camel(c.label) for c in item.cases))
            lines.append("    Value value;")
            lines.append("")
            lines.append("    %s() = default;" % item.name)
            for c in item.cases:
                lines.append("    %s(%s c) : value(std::move(c)) {}" % (item.name, upper_camel(c.label)))
            for c in item.cases:
                params = ", ".join("%s %s" % (app_type(table, f.type, True), ident(f.label)) for f in c.fields)
                args = ", ".join("std::move(%s)" % ident(f.label) for f in c.fields)
                lines.append("    static %s %s(%s) { return %s{%s}; }" % (
                    item.name, ident(c.label), params, upper_camel(c.label), args))
            lines.append("    /// The case's payload, or null when the value is another case.")
            lines.append("    template <class Case>")
            lines.append("    const Case* as() const { return std::get_if<Case>(&value); }")
            lines.append("    /// Equal when the cases are the same and their fields are equal.")
            lines.append("    bool operator==(const %s& other) const;" % item.name)
            lines.append("};")
        lines.append("")
    for op in table.operations:
        lines += doc_lines(op.doc)
        if op.nothrow:
            lines.append("/// Doesn't throw: a failure of the call stops the program.")
        else:
            lines.append("/// Throws CoreError when the engine refuses, BindingError when the call itself fails.")
        params = ", ".join(app_param(table, a) for a in op.args)
        lines.append("%s %s(%s)%s;" % (app_type(table, op.result), ident(op.name), params,
                                       " noexcept" if op.nothrow else ""))
        lines.append("")
    lines += ["}  // namespace TavoCore", ""]
    lines.append("// Hashes that agree with equality, for keys of hashed containers.")
    for item in table.order:
        if isinstance(item, Enum) and not item.has_payloads():
            continue
        lines.append("template <>")
        lines.append("struct std::hash<TavoCore::%s> {" % item.name)
        lines.append("    std::size_t operator()(const TavoCore::%s& v) const noexcept;" % item.name)
        lines.append("};")
    lines.append("")
    out.write("\n".join(lines))


def write_app_engine_header(table, out):
    lines = [
        "// Generated by tools/interface_gen.py from core/interface/tavocore.interface:",
        "// the engine entry points TavoCore calls, as a table so tests can put a fake",
        "// engine in its place.",
        "#pragma once",
        '#include "tavocore/call_frame.h"',
        "",
        "namespace TavoCore::detail {",
        "",
        "struct EngineFunctions {",
        "    TavoByteBuffer (*buffer_from_bytes)(TavoByteView, TavoCallStatus*);",
        "    void (*buffer_free)(TavoByteBuffer, TavoCallStatus*);",
        "    uint32_t (*contract_version)();",
    ]
    for op in table.operations:
        lines.append("    uint16_t (*checksum_%s)();" % op.suffix)
    for op in table.operations:
        params = ", ".join([c_param_type(a.type) for a in op.args] + ["TavoCallStatus*"])
        lines.append("    %s (*fn_%s)(%s);" % (c_result_type(op), op.suffix, params))
    lines += [
        "};",
        "",
        "// The engine library's own entry points.",
        "extern const EngineFunctions realEngine;",
        "// The contract version and checksums this side was built with, and the",
        "// operations in the order the start-up check asks for them.",
        "inline constexpr uint32_t expectedContractVersion = %d;" % table.contract,
        "inline constexpr unsigned operationCount = %d;" % len(table.operations),
        "// The start-up check: 0 all matches, 1 the contract version differs, 2 a checksum.",
        "int computeInitializationResult(const EngineFunctions& engine);",
        "",
        "}  // namespace TavoCore::detail",
        "",
    ]
    out.write("\n".join(lines))


def equal_expr(table, fields, a, b):
    if not fields:
        return "true"
    return " && ".join("detail::equal(%s.%s, %s.%s)" % (a, ident(f.label), b, ident(f.label)) for f in fields)


def write_app_source(table, out):
    lines = [
        "// Generated by tools/interface_gen.py from core/interface/tavocore.interface:",
        "// converters, operations and the start-up check of the application side.",
        '#include "TavoCore.hpp"',
        '#include "TavoCoreWire.hpp"',
        '#include "TavoCore/TavoCoreEngine.hpp"',
        '#include "tavocore/interface_entries.h"',
        "",
        "namespace TavoCore {",
        "",
    ]
    for item in table.order:
        if isinstance(item, Record):
            lines.append("bool %s::operator==(const %s& other) const { return %s; }" % (
                item.name, item.name, equal_expr(table, item.fields, "(*this)", "other")))
        elif item.has_payloads():
            for c in item.cases:
                n = upper_camel(c.label)
                lines.append("bool %s::%s::operator==(const %s::%s& other) const { return %s; }" % (
                    item.name, n, item.name, n, equal_expr(table, c.fields, "(*this)", "other")))
            lines.append("bool %s::operator==(const %s& other) const { return value == other.value; }" % (
                item.name, item.name))
    lines += ["", "namespace detail {", ""]
    for item in table.order:
        write_codec(lines, table, item, "app")
    lines += ["}  // namespace detail", "}  // namespace TavoCore", ""]
    for item in table.order:
        if isinstance(item, Record):
            lines.append("std::size_t std::hash<TavoCore::%s>::operator()(const TavoCore::%s& v) const noexcept {" % (item.name, item.name))
            lines.append("    std::size_t h = 0;")
            for f in item.fields:
                lines.append("    TavoCore::detail::hashInto(h, v.%s);" % ident(f.label))
            lines.append("    return h;")
            lines.append("}")
        elif item.has_payloads():
            lines.append("std::size_t std::hash<TavoCore::%s>::operator()(const TavoCore::%s& v) const noexcept {" % (item.name, item.name))
            lines.append("    std::size_t h = 0;")
            lines.append("    TavoCore::detail::hashInto(h, v.value.index());")
            for c in item.cases:
                if c.fields:
                    lines.append("    if (const auto* c = v.as<TavoCore::%s::%s>()) {" % (item.name, upper_camel(c.label)))
                    for f in c.fields:
                        lines.append("        TavoCore::detail::hashInto(h, c->%s);" % ident(f.label))
                    lines.append("    }")
            lines.append("    return h;")
            lines.append("}")
    lines += ["", "namespace TavoCore::detail {", ""]
    lines.append("const EngineFunctions realEngine = {")
    lines.append("    ffi_tavocore_buffer_from_bytes,")
    lines.append("    ffi_tavocore_buffer_free,")
    lines.append("    ffi_tavocore_contract_version,")
    for op in table.operations:
        lines.append("    tavocore_checksum_func_%s," % op.suffix)
    for op in table.operations:
        lines.append("    tavocore_fn_func_%s," % op.suffix)
    lines.append("};")
    lines.append("")
    lines.append("int computeInitializationResult(const EngineFunctions& engine) {")
    lines.append("    if (engine.contract_version() != expectedContractVersion) return 1;")
    for op in sorted(table.operations, key=lambda o: o.suffix):
        lines.append("    if (engine.checksum_%s() != %d) return 2;" % (op.suffix, checksum(table, op)))
    lines.append("    return 0;")
    lines.append("}")
    lines += ["", "}  // namespace TavoCore::detail", "", "namespace TavoCore {", ""]
    for op in table.operations:
        params = ", ".join(app_param(table, a) for a in op.args)
        result = app_type(table, op.result)
        lines.append("%s %s(%s)%s {" % (result, ident(op.name), params, " noexcept" if op.nothrow else ""))
        body = []
        body.append("ensureTavocoreInitialized();")
        call_args = []
        for i, a in enumerate(op.args):
            name = ident(a.label)
            if a.type.kind == "bool":
                call_args.append("static_cast<int8_t>(%s ? 1 : 0)" % name)
            elif not is_buffer(a.type):
                call_args.append(name)
            else:
                if a.type.kind == "string":
                    body.append("detail::ArgBuffer arg%d = detail::lowerBareString(%s);" % (i, name))
                else:
                    body.append("detail::ArgBuffer arg%d = detail::lowerArgument<%s>(%s);" % (i, app_type(table, a.type), name))
                call_args.append("arg%d.release()" % i)
        call_args.append("status")
        decoder = "detail::ErrorDecoder::none" if op.nothrow else "detail::ErrorDecoder::coreError"
        call = "detail::makeEngineCall([&](TavoCallStatus* status) { return detail::engine().fn_%s(%s); }, %s)" % (
            op.suffix, ", ".join(call_args), decoder)
        if op.result.kind == "u32":
            body.append("return %s;" % call)
        else:
            body.append("const TavoByteBuffer result = %s;" % call)
            if op.result.kind == "string":
                body.append("return detail::liftBareString(result);")
            else:
                body.append("return detail::liftResult<%s>(result);" % result)
        if op.nothrow:
            lines.append("    try {")
            lines += ["        " + b for b in body]
            lines.append("    } catch (const BindingError& e) {")
            lines.append("        detail::fatal(e.description());")
            lines.append("    } catch (const CoreError& e) {")
            lines.append("        detail::fatal(e.description());")
            lines.append("    } catch (const std::exception& e) {")
            lines.append("        detail::fatal(e.what());")
            lines.append("    }")
        else:
            lines += ["    " + b for b in body]
        lines.append("}")
        lines.append("")
    lines += ["}  // namespace TavoCore", ""]
    out.write("\n".join(lines))


def write_symbols(table, out):
    names = ["ffi_tavocore_buffer_free", "ffi_tavocore_buffer_from_bytes", "ffi_tavocore_contract_version"]
    names += ["tavocore_fn_func_" + op.suffix for op in table.operations]
    names += ["tavocore_checksum_func_" + op.suffix for op in table.operations]
    names += table.displays
    out.write("\n".join(sorted(names)) + "\n")


def write_if_changed(path, writer, *args):
    """Writes through a buffer and keeps the old file when nothing changed, so an edit
    elsewhere in the table rebuilds only what it touches."""
    import io
    buffer = io.StringIO()
    writer(*args, buffer)
    text = buffer.getvalue()
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path) and open(path, encoding="utf-8").read() == text:
        return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    table = parse(sys.argv[1])
    outdir = sys.argv[2]
    write_if_changed(os.path.join(outdir, "tavocore/interface_entries.h"), write_abi_header, table)
    write_if_changed(os.path.join(outdir, "core/interface_codecs.hpp"), write_engine_codecs, table)
    write_if_changed(os.path.join(outdir, "core/interface_entries.cpp"), write_engine_entries, table)
    write_if_changed(os.path.join(outdir, "TavoCore/TavoCoreInterface.hpp"), write_app_header, table)
    write_if_changed(os.path.join(outdir, "TavoCore/TavoCoreEngine.hpp"), write_app_engine_header, table)
    write_if_changed(os.path.join(outdir, "TavoCore/TavoCoreInterface.cpp"), write_app_source, table)
    write_if_changed(os.path.join(outdir, "exported_symbols.txt"), write_symbols, table)


if __name__ == "__main__":
    main()
