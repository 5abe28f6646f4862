// Hostile starting lists for the import screens: small .xlsx files whose
// shared-strings part inflates to megabytes, and that name the part more
// than once (a reader that follows every relationship reads it again each
// time). Written with zlib, no spreadsheet library involved.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace frozentest {

// Builds a zip archive in memory and uses it to make a workbook of six parts, which the last
// function writes to a path. Each added part is deflated and appended to one growing string, and a
// record of it is kept. The archive's closing directory is then written from those records, so it
// comes after the last part and is made once. The workbook builder first makes the three texts
// that vary or repeat (strings, relationships, sheet), then adds them behind the fixed parts.
class ZipWriter
{
public:
    void add(const std::string& name, const std::string& data)
    {
        const std::string packed = deflateRaw(data);
        // Zip wants the checksum of the data before compression, so it is taken from data and not
        // from packed.
        const uint32_t crc = crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
        // The offset is the archive's length before this part's header goes in, so the entry must
        // be made first. The first part gets 0; the second gets 30 header bytes + 19 for the name
        // "[Content_Types].xml" + the first part's packed size.
        Entry e{name, crc, static_cast<uint32_t>(packed.size()), static_cast<uint32_t>(data.size()),
                static_cast<uint32_t>(out.size())};
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0);
        put16(out, 8);
        put16(out, 0);
        // A fixed DOS date, 1 January 1980 (month 1 << 5 | day 1), keeps the clock out of the
        // bytes.
        put16(out, 0x21);
        put32(out, crc);
        put32(out, e.packed);
        put32(out, e.size);
        put16(out, static_cast<uint16_t>(name.size()));
        put16(out, 0);
        out += name;
        out += packed;
        entries.push_back(e);
    }

    // Appends the directory and the end record to the same string, so a second call would add both
    // again behind the first.
    std::string finish()
    {
        const uint32_t start = static_cast<uint32_t>(out.size());
        for (const Entry& e : entries) {
            put32(out, 0x02014b50);
            put16(out, 20);
            put16(out, 20);
            put16(out, 0);
            put16(out, 8);
            put16(out, 0);
            put16(out, 0x21);
            put32(out, e.crc);
            put32(out, e.packed);
            put32(out, e.size);
            put16(out, static_cast<uint16_t>(e.name.size()));
            put16(out, 0);
            put16(out, 0);
            put16(out, 0);
            put16(out, 0);
            put32(out, 0);
            put32(out, e.offset);
            out += e.name;
        }
        // Measured before the end record is appended, or that record would count as part of the
        // directory.
        const uint32_t size = static_cast<uint32_t>(out.size()) - start;
        put32(out, 0x06054b50);
        put16(out, 0);
        put16(out, 0);
        // The count goes in twice, for this disk and for the whole archive; they agree because
        // there is one disk.
        put16(out, static_cast<uint16_t>(entries.size()));
        put16(out, static_cast<uint16_t>(entries.size()));
        put32(out, size);
        put32(out, start);
        put16(out, 0);
        return out;
    }

private:
    // What the directory must repeat from a part's local header, plus where that header starts.
    struct Entry {
        std::string name;
        uint32_t crc, packed, size, offset;
    };
    // Low byte first whatever the host's byte order: 0x4b50 becomes 50 4b, the "PK" that opens
    // each zip record.
    static void put16(std::string& s, uint16_t v)
    {
        s += static_cast<char>(v & 0xff);
        s += static_cast<char>(v >> 8);
    }
    static void put32(std::string& s, uint32_t v)
    {
        put16(s, static_cast<uint16_t>(v & 0xffff));
        put16(s, static_cast<uint16_t>(v >> 16));
    }
    static std::string deflateRaw(const std::string& data)
    {
        z_stream z{};
        // Negative window bits give a bare deflate stream; zip parts carry no zlib header or
        // trailer.
        deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        // The bound is asked after the init because it depends on the stream's settings. With that
        // much room one deflate call can finish the whole input.
        std::string packed(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = reinterpret_cast<Bytef*>(&packed[0]);
        z.avail_out = static_cast<uInt>(packed.size());
        deflate(&z, Z_FINISH);
        packed.resize(z.total_out);
        deflateEnd(&z);
        return packed;
    }

    std::string out;
    std::vector<Entry> entries;
};

// A starting list whose shared strings inflate to about `stringBytes`,
// named `namings` times by the workbook's relationships. The sheet itself
// is a plain list of 20 starts.
inline std::string hostileXlsx(size_t stringBytes, int namings)
{
    std::string strings = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    // Rich-text runs of one letter each: much XML to read per character
    // kept, so the reader's time grows faster than its memory.
    char run[48];
    // The size is checked between items, each 4 + 16 * 15 + 5 = 249 bytes, so the text passes
    // stringBytes by less than one item plus the closing tag.
    for (unsigned i = 0; strings.size() < stringBytes; ++i) {
        strings += "<si>";
        for (unsigned r = 0; r < 16; ++r) {
            // Item 0 reads a to p, item 1 b to q; item 20 starts at u and wraps after z to a.
            std::snprintf(run, sizeof run, "<r><t>%c</t></r>", 'a' + static_cast<char>((i + r) % 26));
            strings += run;
        }
        strings += "</si>";
    }
    strings += "</sst>";
    std::string rels = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                       "relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>";
    // The ids differ but the target is the same; 0 namings leaves the strings part unnamed.
    for (int n = 0; n < namings; ++n)
        rels += "<Relationship Id=\"rIdS" + std::to_string(n) +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
                "Target=\"sharedStrings.xml\"/>";
    rels += "</Relationships>";
    std::string sheet = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    // Bib, start time and, beyond the optional date column, a name.
    char time[16];
    // Times run from 23:01:00 to 23:20:00 and stand inline, apart from the shared strings. Column
    // D holds a zero-based index into those: row 1 takes the second item, and row 20 needs at
    // least 21 items, about 5 KB of stringBytes.
    for (int row = 1; row <= 20; ++row) {
        const std::string r = std::to_string(row);
        std::snprintf(time, sizeof time, "23:%02d:00", row);
        sheet += "<row r=\"" + r + "\"><c r=\"A" + r + "\"><v>" + r + "</v></c><c r=\"B" + r +
                 "\" t=\"inlineStr\"><is><t>" + time + "</t></is></c><c r=\"D" + r + "\" t=\"s\"><v>" + r +
                 "</v></c></row>";
    }
    sheet += "</sheetData></worksheet>";

    ZipWriter zip;
    zip.add("[Content_Types].xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
            "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>");
    zip.add("_rels/.rels",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
            "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
    zip.add("xl/workbook.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
            "<sheets><sheet name=\"List\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
    zip.add("xl/_rels/workbook.xml.rels", rels);
    zip.add("xl/worksheets/sheet1.xml", sheet);
    // Stored once however often it is named, so namings adds only relationship lines to the file.
    zip.add("xl/sharedStrings.xml", strings);
    return zip.finish();
}

inline bool writeHostileXlsx(const std::string& path, size_t stringBytes, int namings)
{
    // Binary, so that no byte is translated as a line end. A path that cannot be opened sets the
    // stream's fail state, and the result is false.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string bytes = hostileXlsx(stringBytes, namings);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace frozentest
