"""Prints the parts of a workbook file, one a line: NAME SIZE SHA-256 of the
content. The document properties (docProps/core.xml) are left out: they hold
the time the file was written."""
import hashlib
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1]) as z:
    for name in sorted(z.namelist()):
        if name == "docProps/core.xml":
            continue
        data = z.read(name)
        print(name, len(data), hashlib.sha256(data).hexdigest())
