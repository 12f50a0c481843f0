#pragma once

#include "base/exception.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// Profile files: Windows-style INI text files, read and written byte for byte.
//
// A TIniFile holds only its path. Every operation reads the file as it is at
// that moment, so changes made through other handles or by other programs are
// seen by the next operation.

// Raised when a profile file cannot be written, or a write is refused because
// what it would store could not be read back as given.
class EIniFileException : public Exception {
public:
    using Exception::Exception;
};

// Limits of a single operation, the same as the Windows profile functions.
inline constexpr std::size_t kListKeysBufferSize = 16384;  // names, a NUL after each, one closing NUL
inline constexpr std::size_t kReadEntryMaxChars = 2047;

// True when a regular file (not a directory) exists at the path.
bool ProfileFileExists(const std::string& path);

// One parsed state of a profile file. TIniFile makes a fresh one for every
// operation; a caller that needs many reads of one consistent state (the
// catalogue load) may take one and query it directly.
class IniSnapshot {
public:
    // Reads the file; a missing or unreadable file is an empty one.
    static IniSnapshot Read(const std::string& path);
    static IniSnapshot FromBytes(std::string bytes);

    IniSnapshot(IniSnapshot&&) noexcept;
    IniSnapshot& operator=(IniSnapshot&&) noexcept;
    ~IniSnapshot();

    std::vector<std::string> ListKeys(const std::string& section) const;
    std::string ReadEntry(const std::string& section, const std::string& key, const std::string& defaultValue) const;

private:
    friend class TIniFile;  // edits the parsed file in place
    struct Document;        // the file's lines, sections and entries

    explicit IniSnapshot(std::unique_ptr<Document> document);

    std::unique_ptr<Document> doc_;
};

class TIniFile {
public:
    explicit TIniFile(std::string path);

    const std::string& FileName() const { return path_; }

    // The section's key names in file order, within kListKeysBufferSize.
    std::vector<std::string> ListKeys(const std::string& section) const;
    // The key's value with enclosing quotes removed, at most kReadEntryMaxChars;
    // defaultValue when the file, section or key is missing.
    std::string ReadEntry(const std::string& section, const std::string& key, const std::string& defaultValue) const;
    // Creates the file, the section and the entry as needed, or replaces the
    // value of an existing key in place. Throws EIniFileException.
    void WriteEntry(const std::string& section, const std::string& key, const std::string& value);

private:
    std::string path_;
};
