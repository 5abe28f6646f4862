#!/usr/bin/python3
"""Writes the spreadsheet fixtures into the folder given as argument.

Ordinary books come from openpyxl (.xlsx) and xlwt (.xls); the corners no
writer produces (inline strings, rows without numbers, 1904 dates, bombs,
DTDs) are put together by hand with zipfile.
"""
import datetime
import os
import sys
import zipfile

import openpyxl
import xlwt

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kept_results import Kept  # noqa: E402

out = sys.argv[1]


def path(name):
    return os.path.join(out, name)


# The same list as .xlsx and .xls: bib, time cell or text, date cell or text.
ROWS = [
    (1, datetime.time(9, 5, 30), datetime.date(2025, 3, 5)),
    (2, "10:00:00", "05/03/25"),
    (3, datetime.time(23, 59, 59), datetime.datetime(2024, 2, 29, 7, 8, 9)),
    (4.5, "text", True),
]


def write_openpyxl():
    wb = openpyxl.Workbook()
    ws = wb.active
    for r, row in enumerate(ROWS, start=1):
        for c, v in enumerate(row, start=1):
            cell = ws.cell(row=r, column=c, value=v)
            if isinstance(v, datetime.time):
                cell.number_format = "hh:mm:ss"
            elif isinstance(v, datetime.datetime):
                cell.number_format = "dd/mm/yy hh:mm:ss"
            elif isinstance(v, datetime.date):
                cell.number_format = "dd/mm/yy"
    # Row 6 after a gap: formats that only look like dates, rounding.
    ws.cell(row=6, column=1, value=0.37881944).number_format = "hh:mm:ss"
    ws.cell(row=6, column=2, value=7).number_format = '"day" 0'
    ws.cell(row=6, column=3, value=8).number_format = "[Red]0.00"
    ws.cell(row=6, column=4, value=45000).number_format = "mmm"
    ws.cell(row=6, column=5, value=1.5).number_format = "[h]:mm"
    ws.cell(row=6, column=6, value=0.25).number_format = "mm:ss"
    ws.cell(row=6, column=7, value=2).number_format = "General"
    # A second sheet that must never be read.
    other = wb.create_sheet("second")
    other["A1"] = "not me"
    wb.save(path("list.xlsx"))
    # A first sheet without a cell.
    openpyxl.Workbook().save(path("no_cells.xlsx"))
    # A chart sheet of its own before the list, as Excel keeps one.
    from openpyxl.chart import BarChart, Reference
    wb = openpyxl.Workbook()
    ws = wb.active
    for r in range(1, 4):
        ws.cell(row=r, column=1, value=r)
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=1, min_row=1, max_row=3))
    wb.create_chartsheet("chart", 0).add_chart(chart)
    wb.save(path("chart_first.xlsx"))


def write_xlwt_caps():
    # The cells and text caps in the .xls child: five columns of 60000 rows
    # (300000 cells) and one row more; 4 Mi characters of text and one more.
    for name, rows in (("cells_max.xls", 60000), ("cells_over.xls", 60001)):
        wb = xlwt.Workbook()
        ws = wb.add_sheet("first")
        for r in range(rows):
            row = ws.row(r)
            for c in range(5):
                row.set_cell_number(c, c + 1)
        wb.save(path(name))
    # Texts of 8192 characters, each whole in its record.
    piece = "x" * 8192
    for name, extra in (("text_max.xls", ""), ("text_over.xls", "y")):
        wb = xlwt.Workbook()
        ws = wb.add_sheet("first")
        for r in range(512):
            ws.write(r, 0, piece)
        if extra:
            ws.write(512, 0, extra)
        wb.save(path(name))


def write_formulas():
    # Start times computed by formulas, a minute apart. An .xls written by
    # xlwt keeps no result (none here at all); an .xlsx saved by a
    # spreadsheet program holds each result beside its formula.
    wb = xlwt.Workbook()
    sheet = wb.add_sheet("first")
    tf = xlwt.easyxf(num_format_str="HH:MM:SS")
    sheet.write(0, 0, 1)
    sheet.write(0, 1, datetime.time(9, 0, 0), tf)
    for r in range(1, 200):
        sheet.write(r, 0, r + 1)
        sheet.write(r, 1, xlwt.Formula("B%d+TIME(0,1,0)" % r), tf)
    wb.save(path("formulas.xls"))
    rows = '<row r="1"><c r="A1"><v>1</v></c><c r="B1" s="2"><v>0.375</v></c></row>'
    rows += "".join('<row r="%d"><c r="A%d"><v>%d</v></c><c r="B%d" s="2"><f>B%d+TIME(0,1,0)</f><v>%.10f</v></c>'
                    '</row>' % (r, r, r, r, r - 1, 0.375 + (r - 1) / 1440.0) for r in range(2, 201))
    book("formulas.xlsx", ws(rows), styles=STYLES)


def write_kept_formulas():
    # The usual list: the first bib, time and date typed, the rest computed
    # from the row above, saved with their results as a spreadsheet program
    # saves them; a name computed as text, a flag and an error beside. The
    # same list saved by a writer that keeps no results, and as .xlsx.
    tf = xlwt.easyxf(num_format_str="HH:MM:SS")
    df = xlwt.easyxf(num_format_str="DD/MM/YY")
    start = datetime.datetime(2025, 3, 5, 9, 0, 0)
    for name, kept in (("kept.xls", True), ("kept_none.xls", False)):
        wb = xlwt.Workbook()
        sheet = wb.add_sheet("first")
        for r in range(KEPT_ROWS):
            at = start + datetime.timedelta(minutes=r)
            if r == 0:
                sheet.write(0, 0, 1)
                sheet.write(0, 1, at.time(), tf)
                sheet.write(0, 2, at.date(), df)
                continue

            def formula(text, result):
                return Kept(text, result) if kept else xlwt.Formula(text)
            sheet.write(r, 0, formula("A%d+1" % r, r + 1))
            sheet.write(r, 1, formula("B%d+TIME(0,1,0)" % r, at.time()), tf)
            sheet.write(r, 2, formula("C%d" % r, at.date()), df)
        sheet.write(0, 3, formula("\"Runner \"&A1", "Runner 1") if kept else "Runner 1")
        if kept:
            sheet.write(0, 4, Kept("A1>0", True))
            sheet.write(0, 5, Kept("1/0", "#DIV/0!"))
        wb.save(path(name))
    rows = ""
    for r in range(1, KEPT_ROWS + 1):
        at = start + datetime.timedelta(minutes=r - 1)
        time = (at.hour * 60 + at.minute) / 1440.0
        day = (at.date() - datetime.date(1899, 12, 30)).days
        if r == 1:
            cells = '<c r="A1"><v>1</v></c><c r="B1" s="2"><v>%.10f</v></c><c r="C1" s="1"><v>%d</v></c>' % (time, day)
            cells += '<c r="D1" t="str"><f>"Runner "&amp;A1</f><v>Runner 1</v></c>'
        else:
            cells = ('<c r="A%d"><f>A%d+1</f><v>%d</v></c><c r="B%d" s="2"><f>B%d+TIME(0,1,0)</f><v>%.10f</v></c>'
                     '<c r="C%d" s="1"><f>C%d</f><v>%d</v></c>' % (r, r - 1, r, r, r - 1, time, r, r - 1, day))
        rows += '<row r="%d">%s</row>' % (r, cells)
    book("kept.xlsx", ws(rows), styles=STYLES)
    # Formulas saved without results: every bib from row 2 on, a time, a date.
    first = '<row r="1"><c r="A1"><v>1</v></c><c r="B1" s="2"><v>0.375</v></c></row>'
    later = '<row r="3"><c r="A3"><v>3</v></c><c r="B3" s="2"><v>0.6</v></c></row>'
    for name, rows in (("kept_none_bib.xlsx", '<row r="2"><c r="A2"><f>A1+1</f></c><c r="B2" s="2"><v>0.5</v></c></row>'
                                              '<row r="3"><c r="A3"><f>A2+1</f></c><c r="B3" s="2"><v>0.6</v></c></row>'),
                       ("kept_none_time.xlsx", '<row r="2"><c r="A2"><v>2</v></c><c r="B2" s="2"><f>B1+TIME(0,1,0)</f>'
                                               '</c></row>' + later),
                       ("kept_none_date.xlsx", '<row r="2"><c r="A2"><v>2</v></c><c r="B2" s="2"><v>0.5</v></c>'
                                               '<c r="C2" s="1"><f>C1</f></c></row>' + later)):
        book(name, ws(first + rows), styles=STYLES)


KEPT_ROWS = 120


def write_xlwt():
    wb = xlwt.Workbook()
    ws = wb.add_sheet("first")
    styles = {
        datetime.time: xlwt.easyxf(num_format_str="HH:MM:SS"),
        datetime.datetime: xlwt.easyxf(num_format_str="DD/MM/YY HH:MM:SS"),
        datetime.date: xlwt.easyxf(num_format_str="DD/MM/YY"),
    }
    for r, row in enumerate(ROWS):
        for c, v in enumerate(row):
            style = styles.get(type(v))
            if style is not None:
                ws.write(r, c, v, style)
            else:
                ws.write(r, c, v)
    wb.add_sheet("second").write(0, 0, "not me")
    wb.save(path("list.xls"))


CT = ('<?xml version="1.0" encoding="UTF-8"?>'
      '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
RNS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PNS = "http://schemas.openxmlformats.org/package/2006/relationships"
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"


def rels(items, tail=""):
    body = "".join('<Relationship Id="%s" Type="%s/%s" Target="%s"/>' % (i, RNS, t, target)
                   for i, t, target in items)
    return '<?xml version="1.0"?><Relationships xmlns="%s">%s%s</Relationships>' % (PNS, body, tail)


def book(name, sheet, shared=None, styles=None, pr="", wb_path="xl/workbook.xml",
         sheets=None, compress=zipfile.ZIP_DEFLATED, extra_rels=(), rels_tail=""):
    """A minimal package; sheets maps rId -> (target, xml) in workbook order;
    extra_rels are more (rId, type, target) of the workbook, rels_tail more
    XML at the end of its relationships."""
    base = wb_path.rsplit("/", 1)[0]
    leaf = wb_path.rsplit("/", 1)[1]
    if sheets is None:
        sheets = [("rId1", "worksheets/sheet1.xml", sheet)]
    wb = ('<?xml version="1.0"?><workbook xmlns="%s" xmlns:r="%s">%s<sheets>%s</sheets></workbook>'
          % (MAIN, RNS, pr, "".join('<sheet name="S%d" sheetId="%d" r:id="%s"/>' % (n, n + 1, rid)
                                    for n, (rid, _, _) in enumerate(sheets))))
    items = [(rid, "worksheet", target) for rid, target, _ in sheets]
    with zipfile.ZipFile(path(name), "w", compress) as z:
        z.writestr("[Content_Types].xml", CT)
        z.writestr("_rels/.rels", rels([("rId1", "officeDocument", "/" + wb_path)]))
        if shared is not None:
            items.append(("rIdS", "sharedStrings", "sharedStrings.xml"))
            z.writestr(base + "/sharedStrings.xml", shared)
        if styles is not None:
            items.append(("rIdT", "styles", "styles.xml"))
            z.writestr(base + "/styles.xml", styles)
        items.extend(extra_rels)
        z.writestr(wb_path, wb)
        z.writestr(base + "/_rels/" + leaf + ".rels", rels(items, rels_tail))
        for _, target, xml in sheets:
            z.writestr(base + "/" + target, xml)


def ws(rows):
    return '<?xml version="1.0"?><worksheet xmlns="%s"><sheetData>%s</sheetData></worksheet>' % (MAIN, rows)


STYLES = ('<styleSheet xmlns="%s"><numFmts count="1"><numFmt numFmtId="170" formatCode="d/m/yyyy"/></numFmts>'
          '<cellStyleXfs count="1"><xf numFmtId="21"/></cellStyleXfs>'
          '<cellXfs count="5"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="21"/><xf numFmtId="22"/>'
          '<xf numFmtId="170"/></cellXfs></styleSheet>' % MAIN)


def write_corners():
    # Shared strings with rich runs and a phonetic hint, inline strings,
    # rows and cells without "r", str/b/e types; the workbook in an odd
    # folder and its first sheet not the first file.
    shared = ('<sst xmlns="%s"><si><t>plain</t></si>'
              '<si><r><rPr><b/></rPr><t>ri</t></r><r><t xml:space="preserve">ch </t></r>'
              '<rPh sb="0" eb="1"><t>HINT</t></rPh></si></sst>' % MAIN)
    first = ws('<row><c t="s"><v>0</v></c><c t="s"><v>1</v></c>'
               '<c t="inlineStr"><is><r><t>in</t></r><r><t>line</t></r></is></c></row>'
               '<row><c r="B2" t="str"><v>formula text</v></c><c t="b"><v>1</v></c>'
               '<c r="E2" t="e"><v>#DIV/0!</v></c></row>'
               '<row r="5"><c r="A5" s="1"><v>59</v></c><c s="1"><v>60</v></c><c s="1"><v>61</v></c>'
               '<c s="2"><v>0.5</v></c><c s="3"><v>45721.25</v></c><c s="4"><v>45721</v></c>'
               '<c s="1"/><c r="J5" s="9"><v>3</v></c></row>')
    book("corners.xlsx", None, shared=shared, styles=STYLES, wb_path="book/main.xml",
         sheets=[("rId7", "sheets/b.xml", first), ("rId2", "sheets/a.xml", ws('<row><c t="b"><v>0</v></c></row>'))])

    # 1904 dates.
    book("d1904.xlsx", ws('<row r="1"><c r="A1" s="1"><v>0</v></c><c r="B1" s="1"><v>1</v></c>'
                          '<c r="C1" s="3"><v>1.75</v></c></row>'),
         styles=STYLES, pr='<workbookPr date1904="1"/>')

    # A sheet that inflates past every cap: mostly blanks inside the root.
    with zipfile.ZipFile(path("bomb.xlsx"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("_rels/.rels", rels([("rId1", "officeDocument", "xl/workbook.xml")]))
        z.writestr("xl/workbook.xml", '<workbook xmlns="%s" xmlns:r="%s"><sheets><sheet r:id="rId1"/></sheets></workbook>'
                   % (MAIN, RNS))
        z.writestr("xl/_rels/workbook.xml.rels", rels([("rId1", "worksheet", "sheet1.xml")]))
        z.writestr("xl/sheet1.xml", '<worksheet xmlns="%s"><sheetData>' % MAIN + " " * (33 * 1024 * 1024)
                   + "</sheetData></worksheet>")

    # Entities by way of a DTD, in the sheet and in the shared strings.
    dtd = '<?xml version="1.0"?><!DOCTYPE x [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]>'
    book("dtd.xlsx", dtd + '<worksheet xmlns="%s"><sheetData><row><c t="inlineStr"><is><t>&b;</t></is></c>'
         '</row></sheetData></worksheet>' % MAIN)
    book("dtd_shared.xlsx", ws('<row><c t="s"><v>0</v></c></row>'),
         shared=dtd + '<sst xmlns="%s"><si><t>&b;</t></si></sst>' % MAIN)

    # Row caps: the last allowed row, and one past it.
    book("row_max.xlsx", ws('<row r="100000"><c r="A100000"><v>1</v></c></row>'))
    book("row_over.xlsx", ws('<row r="100001"><c r="A100001"><v>1</v></c></row>'))
    # Strings: exactly the cap, and one character more.
    book("string_max.xlsx", ws('<row><c t="inlineStr"><is><t>%s</t></is></c></row>' % ("x" * 1048576)))
    book("string_over.xlsx", ws('<row><c t="s"><v>0</v></c></row>'),
         shared='<sst xmlns="%s"><si><r><t>%s</t></r><r><t>y</t></r></si></sst>' % (MAIN, "x" * 1048576))
    # The shared strings named by more than one relationship: read once, so
    # a second copy of the table is never there to refer to.
    one = '<sst xmlns="%s"><si><t>once</t></si></sst>' % MAIN
    book("shared_twice.xlsx", ws('<row><c t="s"><v>1</v></c></row>'), shared=one,
         extra_rels=[("rIdS2", "sharedStrings", "sharedStrings.xml")])
    big = '<sst xmlns="%s"><si><t>%s</t></si></sst>' % (MAIN, "x" * 1048576)
    book("shared_five.xlsx", ws('<row><c t="s"><v>0</v></c></row>'), shared=big,
         extra_rels=[("rIdS%d" % i, "sharedStrings", "sharedStrings.xml") for i in range(2, 6)])
    # Cells: three columns of the most rows, and one cell more.
    rows = "".join('<row r="%d"><c><v>1</v></c><c><v>2</v></c><c><v>3</v></c></row>' % r
                   for r in range(2, 100001))
    book("cells_max.xlsx", ws('<row r="1"><c><v>1</v></c><c><v>2</v></c><c><v>3</v></c></row>' + rows))
    book("cells_over.xlsx", ws('<row r="1"><c><v>1</v></c><c><v>2</v></c><c><v>3</v></c><c><v>4</v></c></row>'
                               + rows))
    # Text: 4 Mi characters in all, and one more; in cells and in the table.
    mi = "x" * 1048576
    inline = "".join('<c t="inlineStr"><is><t>%s</t></is></c>' % mi for _ in range(4))
    book("text_max.xlsx", ws("<row>%s</row>" % inline))
    book("text_over.xlsx", ws('<row>%s<c t="str"><v>y</v></c></row>' % inline))
    book("shared_text_over.xlsx", ws('<row><c t="s"><v>0</v></c></row>'),
         shared='<sst xmlns="%s">%s<si><t>y</t></si></sst>' % (MAIN, "<si><t>%s</t></si>" % mi * 4))
    book("shared_count_over.xlsx", ws('<row><c t="s"><v>0</v></c></row>'),
         shared='<sst xmlns="%s">%s</sst>' % (MAIN, "<si><t/></si>" * 300001))
    # A long custom format named by many cell formats: each format is
    # classified once, not once for every cell format that names it.
    styles = ('<styleSheet xmlns="%s"><numFmts count="1"><numFmt numFmtId="170" formatCode=\'hh:mm:ss"%s"\'/>'
              '</numFmts><cellXfs><xf numFmtId="0"/>%s</cellXfs></styleSheet>'
              % (MAIN, "x" * (4 * 1048576), '<xf numFmtId="170"/>' * 500000))
    book("styles_many.xlsx", ws('<row><c s="1"><v>0.5</v></c><c s="500000"><v>0.25</v></c></row>'),
         styles=styles)
    # Nesting: the root counts as level 1 and 64 levels are read (the text
    # of the first string is at level 64), 65 are not, in whichever part.
    def deep(levels, inner=""):
        return "<a>" * levels + inner + "</a>" * levels
    a1 = ws('<row><c t="s"><v>0</v></c></row>')
    for name, levels in (("nested_max.xlsx", 61), ("nested_shared.xlsx", 62)):
        book(name, a1, shared='<sst xmlns="%s"><si>%s</si></sst>' % (MAIN, deep(levels, "<t>deep</t>")))
    book("nested_sheet.xlsx", ws('<row><c><v>1</v>%s</c></row>' % deep(61)))
    book("nested_styles.xlsx", ws(""), styles='<styleSheet xmlns="%s">%s</styleSheet>' % (MAIN, deep(64)))
    book("nested_workbook.xlsx", ws(""), pr=deep(64))
    book("nested_rels.xlsx", ws(""), rels_tail=deep(64))
    # Ten million open elements in 30 MB of one string (30 KB zipped): the
    # reader refuses them at level 65, never holding them all.
    book("nested_deep.xlsx", a1, shared='<sst xmlns="%s"><si>' % MAIN + "<a>" * 10000000)
    # Attributes: 256 on an element are read, 257 are not, also after a
    # comment, a processing instruction and values holding quotes and ">";
    # and so for namespaces declared around an element.
    def attrs(n, value=""):
        return " ".join('a%d="%s"' % (i, value) for i in range(n))
    book("attrs_max.xlsx", ws('<row><c r="A1" %s><v>1</v></c></row>' % attrs(255)))
    book("attrs_over.xlsx", ws('<row><c r="A1" %s><v>1</v></c></row>' % attrs(256)))
    book("attrs_quoted.xlsx", ws('<!-- " --><?x \' ?><row><c><v><![CDATA[1]]></v></c><c %s/></row>'
                                 % attrs(257, "'>")))

    def xmlns(first, n):
        return " ".join('xmlns:n%d="urn:n%d"' % (i, i) for i in range(first, first + n))
    body = '<worksheet xmlns="%s" %s><sheetData %s>%s</sheetData></worksheet>'
    one = '<row><c><v>1</v></c></row>'
    book("ns_max.xlsx", body % (MAIN, xmlns(0, 200), xmlns(200, 55), one))
    book("ns_over.xlsx", body % (MAIN, xmlns(0, 200), xmlns(200, 56), one))
    # Parts in UTF-16 (by a byte order mark) are read, declared or not;
    # markup whose bytes hide attributes (U+2200 is a quote's byte beside a
    # zero) is counted all the same; any other encoding declared is refused.
    decl = '<?xml version="1.0" encoding="%s"?>'
    book("utf16.xlsx", (decl % "UTF-16" + body % (MAIN, "", "", '<row><c t="inlineStr"><is><t>Z\u00fcrich \u2200</t>'
                                                          '</is></c></row>')).encode("utf-16"))
    book("utf16_attrs_over.xlsx", (body % (MAIN, "", "", '<row><c %s><v>1</v></c></row>'
                                             % attrs(257, "\u2200"))).encode("utf-16"))
    book("latin1.xlsx", (decl % "ISO-8859-1" + body % (MAIN, "", "", one)).encode("latin-1"))
    # Every encoding the XML reader takes by a part's first bytes, with a
    # byte order mark or without: each read right, and attributes hidden
    # from a count on the raw bytes (U+4E3E is a '>' byte beside others)
    # counted all the same.
    text = "Z\u00fcrich \u2200\u4e3e"
    for name, codec, declared in (("utf16", "utf-16", "UTF-16"), ("utf16le", "utf-16-le", "UTF-16"),
                                  ("utf16be", "utf-16-be", "UTF-16BE"), ("utf32", "utf-32", "UTF-32"),
                                  ("utf32le", "utf-32-le", "UTF-32LE"), ("utf32be", "utf-32-be", "UTF-32"),
                                  ("utf8bom", "utf-8-sig", "UTF-8")):
        book("enc_%s.xlsx" % name, (decl % declared + body % (MAIN, "", "", '<row><c t="inlineStr"><is><t>%s</t>'
                                                               '</is></c></row>' % text)).encode(codec))
        hidden = " ".join('\u4e3e%d="1"' % i for i in range(257))
        book("enc_%s_attrs_over.xlsx" % name, (body % (MAIN, "", "", '<row><c %s><v>1</v></c></row>' % hidden))
             .encode(codec))
    # Converted a piece at a time: pairs of UTF-16 units split between two
    # pieces at either offset are read whole; the part cap holds for the
    # UTF-8 kept, so a part of 40 MB in UTF-16 (20 MB in UTF-8) is read up
    # to its text of 20 M characters, which is refused for its length.
    pairs = "\U0001f600" * 40000
    for name, lead in (("enc_utf16_pairs.xlsx", ""), ("enc_utf16_pairs_odd.xlsx", "a")):
        book(name, (body % (MAIN, "", "", '<row><c t="inlineStr"><is><t>%s%s</t></is></c></row>' % (lead, pairs)))
             .encode("utf-16"))
    book("enc_utf16_part_over.xlsx", (body % (MAIN, "", "", '<row><c t="str"><v>%s</v></c></row>' % ("x" * 20000000)))
         .encode("utf-16"))
    # Declared after its first bytes were taken for UTF-8, and a text that
    # would begin with a zero character: neither is read.
    book("declared_utf16.xlsx", (decl % "UTF-16").encode("ascii") + (body % (MAIN, "", "", '<row><c %s><v>1</v>'
                                                                             '</c></row>' % hidden)).encode("utf-16-le"))
    book("utf16_zero_first.xlsx", b"\xfe\xff" + ("\0" + body % (MAIN, "", "", one)).encode("utf-16-be"))
    # One text of 32 M characters, and one of four pieces of 1 M each:
    # neither is read whole. A string of the most characters in pieces, or of
    # characters of two, three and four bytes and references, is read.
    book("text_huge.xlsx", ws('<row><c t="str"><v>%s</v></c></row>' % ("x" * 32000000)))
    book("text_pieces.xlsx", ws('<row><c t="str"><v>%s</v></c></row>' % ("<![CDATA[%s]]>" % ("x" * 1000000) * 4)))
    half = "x" * 524288
    book("string_pieces_max.xlsx", ws('<row><c t="inlineStr"><is><t><![CDATA[%s]]>%s</t></is></c></row>'
                                      % (half, half)))
    wide = ("\u00fc" * 349426 + "&amp;" * 50 + "&#x00000004e3e;" * 50 + "\u4e3e" * 349524
            + "\U0001f600" * 174763)
    book("string_max_wide.xlsx", ws('<row><c t="inlineStr"><is><t>%s</t></is></c></row>' % wide))
    book("comment_huge.xlsx", ws('<!--%s--><row><c><v>1</v></c></row>' % ("x" * 2000000)))
    # Where '&' is a character, and a "reference" too long to be one: each
    # counts by its bytes, none passes as one character.
    over = "&" + "x" * 1048576
    book("cdata_amp.xlsx", ws('<row><c><v>1</v></c><![CDATA[%s]]></row>' % over))
    book("comment_amp.xlsx", ws('<!--%s--><row><c><v>1</v></c></row>' % over))
    book("pi_amp.xlsx", ws('<?x %s?><row><c><v>1</v></c></row>' % over))
    book("entity_long.xlsx", ws('<row><c t="inlineStr"><is><t>%s;</t></is></c></row>' % over))
    # Attribute values: 8 Mi characters in one tag are read, one more is
    # not, in one value or two; a quote left open to the end of the part
    # (no '<' ends it there), and a name of more than 1 Mi, are refused
    # before the reader builds them.
    book("attr_value_max.xlsx", ws('<row><c r="A1" x="%s"><v>1</v></c></row>' % ("x" * (8 * 1048576 - 2))))
    book("attr_value_over.xlsx", ws('<row><c r="A1" x="%s"><v>1</v></c></row>' % ("x" * (8 * 1048576 - 1))))
    book("attr_values_over.xlsx", ws('<row><c x=\'%s\' y="%s"><v>1</v></c></row>' % ("x" * 4194304, "y" * 4194305)))
    book("attr_unclosed.xlsx", ws("").split("</sheetData>")[0] + '<row><c r="A1' + "x" * (9 * 1048576))
    book("tag_long.xlsx", ws('<row><c><v>1</v></c><%s/></row>' % ("a" * 1048576)))
    # Broken references.
    book("bad_shared.xlsx", ws('<row><c t="s"><v>3</v></c></row>'), shared='<sst xmlns="%s"/>' % MAIN)
    book("bad_ref.xlsx", ws('<row><c r="XFE1"><v>1</v></c></row>'))
    book("no_sheet.xlsx", ws(""), sheets=[])
    book("stored.xlsx", ws('<row><c><v>42</v></c></row>'), compress=zipfile.ZIP_STORED)

    with open(path("list.xlsx"), "rb") as f:
        whole = f.read()
    with open(path("truncated.xlsx"), "wb") as f:
        f.write(whole[: len(whole) // 2])
    with open(path("list.xls"), "rb") as f:
        whole = f.read()
    with open(path("truncated.xls"), "wb") as f:
        f.write(whole[: len(whole) // 2])
    for name in ("garbage.xlsx", "garbage.xls"):
        with open(path(name), "wb") as f:
            f.write(b"PK\x03\x04" + bytes(range(256)) * 8)


write_openpyxl()
write_xlwt()
write_xlwt_caps()
write_corners()
write_formulas()
write_kept_formulas()
