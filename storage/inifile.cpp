#include "storage/inifile.h"

#include "storage/filebytes.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Names are matched as Windows matches them in the ANSI range we rely on:
// ASCII letters without regard to case, every other byte exactly.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

std::string CutAtNul(std::string s) {
    const auto nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
    return s;
}

std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string StripQuotes(std::string v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

[[noreturn]] void ThrowWriteError(const std::string& path) { throw EIniFileException("Unable to write to " + path); }

[[noreturn]] void ThrowRefused(const std::string& path, const std::string& why) {
    throw EIniFileException("Unable to write to " + path + ": " + why);
}

bool HasLineBreakOrNul(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

// Rejects what a later read would not give back as written.
void CheckWritable(const std::string& path, const std::string& section, const std::string& key,
                   const std::string& value) {
    if (HasLineBreakOrNul(section)) ThrowRefused(path, "the section name holds a line break or NUL");
    if (HasLineBreakOrNul(key)) ThrowRefused(path, "the key holds a line break or NUL");
    if (HasLineBreakOrNul(value)) ThrowRefused(path, "the value holds a line break or NUL");
    if (section.find(']') != std::string::npos) ThrowRefused(path, "the section name holds \"]\"");
    if (Trim(section) != section) ThrowRefused(path, "the section name starts or ends with a blank");
    if (key.empty()) ThrowRefused(path, "the key is empty");
    if (key.find('=') != std::string::npos) ThrowRefused(path, "the key holds \"=\"");
    if (key.front() == '[' || key.front() == ';') ThrowRefused(path, "the key starts with \"[\" or \";\"");
    if (Trim(key) != key) ThrowRefused(path, "the key starts or ends with a blank");
}

}  // namespace

bool ProfileFileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// ---- the parsed file ------------------------------------------------------------

struct IniSnapshot::Document {
    struct Line {
        std::size_t begin = 0;       // first byte of the line
        std::size_t contentEnd = 0;  // end of the text, before the line break
        std::size_t end = 0;         // after the line break
    };
    struct Entry {
        std::size_t line = 0;  // index into lines
        std::string key;
        std::string value;           // trimmed, NUL-cut, quotes still on
        std::size_t valueBegin = 0;  // byte offset just after '='
    };
    struct Section {
        std::string name;
        std::size_t headerLine = 0;
        std::size_t lastLine = 0;  // last non-blank line belonging to the section
        std::vector<Entry> entries;
    };

    explicit Document(std::string fileBytes);

    // First section of that name (letter case aside), or nullptr.
    const Section* FindSection(const std::string& name) const;
    // First entry of that key (letter case aside) in the section, or nullptr.
    static const Entry* FindEntry(const Section& section, const std::string& key);
    // The whole file again with one entry written (WriteEntry's steps 2 to 4).
    std::string WithEntry(const std::string& section, const std::string& key, const std::string& value) const;

    std::string bytes;
    std::vector<Line> lines;
    std::vector<Section> sections;
};

IniSnapshot::Document::Document(std::string fileBytes) : bytes(std::move(fileBytes)) {
    const std::string& b = bytes;
    const std::size_t n = b.size();
    for (std::size_t pos = 0; pos < n;) {
        Line line;
        line.begin = pos;
        std::size_t e = pos;
        while (e < n && b[e] != '\r' && b[e] != '\n') ++e;
        line.contentEnd = e;
        if (e < n) e += (b[e] == '\r' && e + 1 < n && b[e + 1] == '\n') ? 2 : 1;
        line.end = e;
        lines.push_back(line);
        pos = e;
    }

    Section* current = nullptr;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::size_t p = lines[i].begin;
        const std::size_t end = lines[i].contentEnd;
        // A UTF-8 byte-order mark, as some editors save it, is not part of the text.
        if (i == 0 && b.compare(0, 3, "\xEF\xBB\xBF") == 0) p = std::min<std::size_t>(3, end);
        while (p < end && IsBlank(b[p])) ++p;
        if (p == end) continue;  // blank line

        if (b[p] == '[') {
            std::size_t close = b.find(']', p + 1);
            if (close == std::string::npos || close > end) close = end;
            Section s;
            s.name = Trim(CutAtNul(b.substr(p + 1, close - p - 1)));
            s.headerLine = s.lastLine = i;
            sections.push_back(std::move(s));
            current = &sections.back();
            continue;
        }
        if (!current) continue;  // before the first header: belongs to no section
        current->lastLine = i;
        if (b[p] == ';') continue;  // comment
        const std::size_t eq = b.find('=', p);
        if (eq == std::string::npos || eq >= end) continue;  // no "=": not an entry
        Entry entry;
        entry.line = i;
        entry.key = Trim(CutAtNul(b.substr(p, eq - p)));
        // "=value" names no key: it is neither listed nor found, not even by
        // a look-up of the empty key.
        if (entry.key.empty()) continue;
        entry.value = Trim(CutAtNul(b.substr(eq + 1, end - eq - 1)));
        entry.valueBegin = eq + 1;
        current->entries.push_back(std::move(entry));
    }
}

const IniSnapshot::Document::Section* IniSnapshot::Document::FindSection(const std::string& name) const {
    for (const auto& s : sections)
        if (SameName(s.name, name)) return &s;
    return nullptr;
}

const IniSnapshot::Document::Entry* IniSnapshot::Document::FindEntry(const Section& section, const std::string& key) {
    for (const auto& e : section.entries)
        if (SameName(e.key, key)) return &e;
    return nullptr;
}

std::string IniSnapshot::Document::WithEntry(const std::string& section, const std::string& key,
                                             const std::string& value) const {
    const std::string entryLine = key + "=" + value + "\r\n";
    std::string out;
    const Section* s = FindSection(section);
    if (!s) {
        out = bytes;
        if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += "\r\n";
        out += "[" + section + "]\r\n" + entryLine;
    } else if (const Entry* e = FindEntry(*s, key)) {
        const Line& line = lines[e->line];
        out = bytes.substr(0, e->valueBegin) + value + bytes.substr(line.contentEnd);
    } else {
        const Line& after = lines[s->lastLine];
        out = bytes.substr(0, after.end);
        if (after.end == after.contentEnd) out += "\r\n";  // last line of the file had no line break
        out += entryLine;
        out += bytes.substr(after.end);
    }
    return out;
}

// ---- snapshot ------------------------------------------------------------------------

IniSnapshot::IniSnapshot(std::unique_ptr<Document> document) : doc_(std::move(document)) {}
IniSnapshot::IniSnapshot(IniSnapshot&&) noexcept = default;
IniSnapshot& IniSnapshot::operator=(IniSnapshot&&) noexcept = default;
IniSnapshot::~IniSnapshot() = default;

IniSnapshot IniSnapshot::Read(const std::string& path) {
    std::string bytes;
    ReadFileBytes(path, bytes);  // nothing read, no entries
    return FromBytes(std::move(bytes));
}

IniSnapshot IniSnapshot::FromBytes(std::string bytes) {
    return IniSnapshot(std::make_unique<Document>(std::move(bytes)));
}

std::vector<std::string> IniSnapshot::ListKeys(const std::string& section) const {
    std::vector<std::string> keys;
    const Document::Section* s = doc_->FindSection(section);
    if (!s) return keys;
    // Windows fills a buffer with name, NUL, name, NUL, ..., NUL. When the
    // names do not fit it copies what fits into all but the last two bytes,
    // so the last name may come out cut short.
    std::size_t used = 0;
    for (const auto& e : s->entries) {
        if (used + e.key.size() + 2 <= kListKeysBufferSize) {
            keys.push_back(e.key);
            used += e.key.size() + 1;
            continue;
        }
        const std::size_t room = kListKeysBufferSize - 2 - used;
        if (room > 0) keys.push_back(e.key.substr(0, room));
        break;
    }
    return keys;
}

std::string IniSnapshot::ReadEntry(const std::string& section, const std::string& key,
                                   const std::string& defaultValue) const {
    const Document::Section* s = doc_->FindSection(section);
    const Document::Entry* e = s ? Document::FindEntry(*s, key) : nullptr;
    if (!e) return defaultValue;
    std::string v = StripQuotes(e->value);
    if (v.size() > kReadEntryMaxChars) v.resize(kReadEntryMaxChars);
    return v;
}

TIniFile::TIniFile(std::string path) : path_(std::move(path)) {}

std::vector<std::string> TIniFile::ListKeys(const std::string& section) const {
    return IniSnapshot::Read(path_).ListKeys(section);
}

std::string TIniFile::ReadEntry(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
    return IniSnapshot::Read(path_).ReadEntry(section, key, defaultValue);
}

void TIniFile::WriteEntry(const std::string& section, const std::string& key, const std::string& value) {
    CheckWritable(path_, section, key, value);
    if (path_.empty()) ThrowWriteError(path_);

    struct stat st {};
    const bool exists = ::lstat(path_.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) ThrowWriteError(path_);
    // A link could lead the write to a file elsewhere; only a plain file is changed.
    if (exists && !S_ISREG(st.st_mode)) ThrowWriteError(path_);

    std::string old;
    if (exists && !ReadFileBytes(path_, old)) ThrowWriteError(path_);
    const std::string updated = IniSnapshot::FromBytes(std::move(old)).doc_->WithEntry(section, key, value);
    if (!ReplaceFileBytes(path_, updated, exists ? &st : nullptr)) ThrowWriteError(path_);
}
