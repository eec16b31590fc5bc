#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into tests/fixtures/fuzz/<target>/ with plistlib, a writer we did
not write. Run it again after changing it and commit what it writes; the RTF seeds are hand-made and left alone."""

import datetime
import os
import plistlib
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = os.path.join(ROOT, "tests", "fixtures", "fuzz")

A, B = "AAAAAAAA-0000-0000-0000-00000000000A", "BBBBBBBB-0000-0000-0000-00000000000B"
U, V = "5A000000-0000-0000-0000-000000000001", "5A000000-0000-0000-0000-000000000002"
ME, OTHER = "11111111-2222-3333-4444-555555555555", "99999999-8888-7777-6666-555555555555"

EVERY_TYPE = {
    "string": "snippet", "unicode": "caf\u00e9 \u2603 \U0001f600", "empty": "",
    "integers": [0, 1, -1, 255, 256, 65535, 2**31, -2**63, 2**63 - 1, 2**64 - 1],
    "reals": [0.0, -0.0, 1.5, -2.25, 1e300, float("inf"), float("-inf"), float("nan")],
    "booleans": [True, False],
    "dates": [datetime.datetime(2001, 1, 1), datetime.datetime(2024, 3, 6, 5, 0, 7), datetime.datetime(1969, 12, 31)],
    "data": b"\x00\x01\xfe\xff",
    "nested": {"list": [[], {}, [{"a": [1]}]]},
}
SMALL = [["one", "two", 3], {"key": {"inner": b""}}, "just a string", 42]


def archive(objects):
    """A keyed archive whose root is objects[1]."""
    return {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": plistlib.UID(1)},
            "$objects": ["$null"] + objects}


def cls(name, *supers):
    return {"$classname": name, "$classes": [name, *supers, "NSObject"]}


ARCHIVES = {
    "string": archive(["hello"]),
    "array": archive([{"NS.objects": [plistlib.UID(2), plistlib.UID(3), plistlib.UID(2)], "$class": plistlib.UID(4)},
                      "shared", 7, cls("NSArray")]),
    "dictionary": archive([{"NS.keys": [plistlib.UID(2)], "NS.objects": [plistlib.UID(3)], "$class": plistlib.UID(5)},
                           "when", {"NS.time": 700000000.25, "$class": plistlib.UID(4)}, cls("NSDate"),
                           cls("NSMutableDictionary", "NSDictionary")]),
    "attributed": archive([{"NSString": plistlib.UID(2), "NSAttributes": plistlib.UID(3),
                            "NSAttributeInfo": bytes([3, 0, 2, 1]), "$class": plistlib.UID(7)},
                           "Hello",
                           {"NS.objects": [plistlib.UID(4), plistlib.UID(6)], "$class": plistlib.UID(8)},
                           {"NS.keys": [plistlib.UID(5)], "NS.objects": [plistlib.UID(2)], "$class": plistlib.UID(9)},
                           "NSLink",
                           {"NS.keys": [], "NS.objects": [], "$class": plistlib.UID(9)},
                           cls("NSAttributedString"), cls("NSArray"), cls("NSDictionary")]),
}


def xml_form(value):
    """plistlib writes no UID in XML; the XML form stores a reference as {"CF$UID": n}."""
    if isinstance(value, plistlib.UID):
        return {"CF$UID": value.data}
    if isinstance(value, dict):
        return {k: xml_form(v) for k, v in value.items()}
    if isinstance(value, list):
        return [xml_form(v) for v in value]
    return value


def flat_rtfd(entries):
    names = [name.encode() for name, _ in entries]
    out = b"rtfd" + struct.pack("<III", 0, 3, len(entries))
    for name in names:
        out += struct.pack("<I", len(name)) + name
    for _, data in entries:
        out += struct.pack("<I", len(data))
    return out + b"".join(data for _, data in entries)


RTF = rb"{\rtf1\ansi{\fonttbl\f0\fswiss Helvetica;}\f0\fs24 Hello {\b bold} caf\'e9\par}"
RTF_ATTACHMENT = rb"{\rtf1\ansi Before {{\NeXTGraphic dot.png \width20 \height20}" + b"\xac" + rb"} after\par}"
PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                    "1f15c4890000000d49444154789c6360000002000100e221bc330000000049454e44ae426082")


def snippet(uid, abbreviation, text, **extra):
    return {"abbreviation": abbreviation, "plainText": text, "uuidString": uid, "snippetType": 0,
            "abbreviationMode": 0, "label": abbreviation.upper(),
            "creationDate": datetime.datetime(2020, 1, 2, 3, 4, 5), **extra}


def group(uid, name, snippets):
    return plistlib.dumps({"name": name, "uuidString": uid, "writable": True,
                           "snippetUUIDs": [s["uuidString"] for s in snippets], "snippetPlists": snippets})


def package(files):
    """The settings_package target's input: entries "key\\ncontents" joined by "\\n@@\\n"; None is a file whose
    contents are not there yet."""
    return b"\n@@\n".join(key.encode() if data is None else key.encode() + b"\n" + data for key, data in files)


def settings_packages():
    s1, s2 = snippet(U, "sig", "Best regards"), snippet(V, "addr", "1 Main Street%-")
    index = plistlib.dumps({"IgnoreCase": False, "PlaySound": True, "SortOrder": "label",
                            "groupsQS5": [{"name": "Work", "uuidString": A}, {"name": "Home", "uuidString": B}]})
    stats = plistlib.dumps({"DeviceName": "Mine", "SnippetUseCount": {U: 3},
                            "SnippetLastUsed": {U: datetime.datetime(2024, 1, 1)},
                            "DeviceStats": {"2024-01-01": {"startSnippetCount": 0, "endSnippetCount": 5,
                                                           "startCharactersSaved": 0, "endCharactersSaved": 50}}})
    return {
        "two-groups": package([("index", index), (f"group_{A}_7", group(A, "Work", [s1])),
                               (f"group_{B}_9", group(B, "Home", [s2])), ("hoststatistics", stats),
                               (f"statistics_{OTHER}", stats)]),
        "missing-group": package([("index", index), (f"group_{A}_7", None), (f"group_{B}_9", group(A, "Home", []))]),
        "empty-library": package([("index", plistlib.dumps({"groupsQS5": []}))]),
    }


def settings_files():
    snippets = [snippet(U, "first", "one", useCount=2, lastUsed=datetime.datetime(2024, 1, 3)),
                snippet(V, "second", "two", useCount=0, lastUsed=datetime.datetime(2024, 1, 1))]
    full = {"Snippets Imported": datetime.datetime(2023, 5, 6), "PlaySound": False, "IgnoreCase": True,
            "iOSNonExpandingGroups": [B, "GONE"],
            "groupsQS2": [{"name": "A", "uuidString": A, "snippetUUIDs": [U, "MISSING"]},
                          {"name": "B", "uuidString": B, "snippetUUIDs": [U, V]}],
            "snippetsQS2": snippets,
            "Statistics": {ME: {"DeviceName": "Mine", "DeviceStats": {
                "2024-01-01": {"startSnippetCount": 100, "endSnippetCount": 104,
                               "startCharactersSaved": 1000, "endCharactersSaved": 1040}}},
                OTHER: {"DeviceName": "Other", "DeviceStats": {"2024-01-01": {"endSnippetCount": 10}}}}}
    return {
        "full.xml": plistlib.dumps(full),
        "full.bplist": plistlib.dumps(full, fmt=plistlib.FMT_BINARY),
        "defaults.xml": plistlib.dumps({"groupsQS2": [], "snippetsQS2": []}),
    }


def import_texts():
    """The first byte picks the extension: 0 .csv, 1 .txt, 2 .tsv, 3 .rtf, 4 .TXT, 5 .text."""
    line = "caf\u00e9,na\u00efve caf\u00e9,label\r\nsig\tBest,\tregards\r\n\none field\n"
    plist = plistlib.dumps({"snippetsQS2": [snippet(U, "pl", "from plist")]})
    return {
        "utf8.csv": b"\x00" + line.encode("utf-8"),
        "utf16.txt": b"\x01\xff\xfe" + line.encode("utf-16-le"),
        "utf32.tsv": b"\x02\x00\x00\xfe\xff" + line.encode("utf-32-be"),
        "mac-roman.csv": b"\x00" + line.encode("mac_roman"),
        "separators.csv": b"\x00" + "a,1\u2028b,2\u2029c,3".encode("utf-8"),
        "doc.rtf": b"\x03{\\rtf1\\ansi abc,def\\par x\\tab y}",
        "plist.txt": b"\x01" + plist,
        "plist.TXT": b"\x04" + plist,
    }


def import_dictionaries():
    entries = {"entries": [{"abbreviation": "due", "expansion": "Due \u21e5-1d\u21e4%A"},
                           {"abbr": "wk", "exp": "\u21e52w\u21e4 and \u21e5-2h3m\u21e4"},
                           {"abbreviation": "d", "expansion": "\u2192{dateStyle=1;}\u2190 \u2192{timeStyle=4;}\u2190 \u2192EEEE\u2190"}]}
    forms = {
        "desktop-export": {"groupInfo": {"groupName": "Exported", "expandAfterMode": 2},
                           "snippetsQS2": [snippet(U, "first", "one%<%^%-"), snippet(V, "second", "two")]},
        "older-export": {"Snippets": [{"Abbreviation": "ox", "Plain Text": "a%<%v%+", "Label": "L", "Mode": 2,
                                       "UUID": U, "-": "x"}]},
        "typinator": {"Abbreviations": [{"Abbreviation": " td ", "Expansion": "Today is {WW}, {MM}/{DD}/{YYYY}",
                                         "Case": "ignore"}, {"Abbreviation": "p", "Expansion": "x", "Picture": b"png"}]},
        "entries": entries,
        "typo-list": {"modifications": {"typos": {"custom": {" teh ": "the", "adn": "and"}}}},
    }
    result = {f"{name}.xml": plistlib.dumps(form) for name, form in forms.items()}
    result.update({f"{name}.bplist": plistlib.dumps(form, fmt=plistlib.FMT_BINARY) for name, form in forms.items()})
    return result


def url_requests():
    """Whole callback URLs, and the path and query that the target also puts behind a request's scheme and host."""
    return {
        "getlog.url": b"qstouch-xc://x-callback-url/getlog?x-success=app%3A%2F%2Fok%3Fa%3D1&x-error=app://e",
        "expand.url": b"qstouch-xc://x-callback-url/expand?abbr=%26%3D%3F%2F%23%2B&x-cancel=app://c&x-source=Caller",
        "fillin.url": b"qstouch-xc://x-callback-url/fillin?snipUID=A&x-error=app://e&x-success=app://s?&",
        "unsupported.url": b"qstouch-xc://x-callback-url/fetch?vers=1&min=1&x-error=app://e",
        "fetch.url": b"qstouch-settings://x-callback-url/fetch?vers=1&min=1&x-success=app://ok",
        "fill-callback.query": b"cursorPos=2&selLen=0&PbIndex=3&token=ab%20cd",
        "malformed.query": b"getlog?&&=&%ZZ&k=1=2&x-error&x-success=%E2%82&k=2",
        "wrong-host.url": b"qstouch-xc://elsewhere/getlog?x-success=app://ok",
        "bom.query": b"\xef\xbb\xbfabbr=%EF%BB%BF\xef\xbb\xbf",
        "key-report.url": b"x-com.veltoworks.qstouch:///a/97/3/targetID=f",
        "key-report-composed.url": b"x-com.veltoworks.qstouch:///compositionend/0/4/%2525C3%2525A9/targetID=f/allowfmt?secure",
    }


def seeds():
    xml = {"every-type.plist": plistlib.dumps(EVERY_TYPE), "keyed-archive.plist": plistlib.dumps(xml_form(ARCHIVES["array"]))}
    xml.update({f"small-{i}.plist": plistlib.dumps(v) for i, v in enumerate(SMALL)})
    binary = {name: plistlib.dumps(plistlib.loads(data), fmt=plistlib.FMT_BINARY) for name, data in xml.items()}
    binary["keyed-archive.plist"] = plistlib.dumps(ARCHIVES["attributed"], fmt=plistlib.FMT_BINARY)
    keyed = {f"{name}.bplist": plistlib.dumps(a, fmt=plistlib.FMT_BINARY) for name, a in ARCHIVES.items()}
    keyed["dictionary.xml"] = plistlib.dumps(xml_form(ARCHIVES["dictionary"]))
    rtfd = {"text-only.rtfd": flat_rtfd([("TXT.rtf", RTF)]),
            "attachment.rtfd": flat_rtfd([("__@UTF8PlistFile@__", b""), ("TXT.rtf", RTF_ATTACHMENT),
                                          ("dot.png", PNG)])}
    return {"property_list_xml": xml, "property_list_binary": binary, "keyed_unarchiver": keyed,
            "flat_rtfd": rtfd, "settings_package": settings_packages(), "settings_file": settings_files(),
            "import_text": import_texts(), "import_dictionary": import_dictionaries(),
            "url_readers": url_requests()}


def main():
    for target, files in seeds().items():
        folder = os.path.join(OUT, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
