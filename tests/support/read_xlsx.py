"""Prints what a report workbook holds, one fact a line, for the tests:
   sheet NAME / freeze CELL / filter RANGE / width LETTER VALUE /
   cell COORD TYPE BOLD VALUE   (TYPE s text, n number, d date; BOLD 1 or 0)
Reads with openpyxl, which shares no code with the writer."""
import sys

import openpyxl

wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
print("sheet", ws.title)
print("freeze", ws.freeze_panes)
print("filter", ws.auto_filter.ref)
for letter, dim in sorted(ws.column_dimensions.items()):
    if dim.width:
        print("width", letter, "%.2f" % dim.width)
for row in ws.iter_rows():
    for c in row:
        if c.value is None:
            continue
        if isinstance(c.value, bool):
            kind, text = "b", str(c.value)
        elif isinstance(c.value, (int, float)):
            kind, text = "n", repr(float(c.value))
        elif hasattr(c.value, "isoformat"):
            kind, text = "d", c.value.isoformat()
        else:
            kind, text = "s", str(c.value)
        print("cell", c.coordinate, kind, 1 if c.font and c.font.b else 0, text)
