/*
 * Edits and reads desktop entry files as lists of lines, so that text it does not understand
 * survives an update. A write loads the old text, passes it through apply_desktop_values, which
 * finds or adds the main group and sets keys in it, and hands the result to write_file_atomically.
 * A read walks the lines with the same header and key tests and undoes the escaping. Exec quoting
 * is a separate layer, applied to an argument before its value is escaped.
 */
#include "platform/desktop_entry.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/file_replace.hpp"
#include "support/text_trim.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMainGroup = "[Desktop Entry]";
// 1 << 20 is 1048576 bytes; a file of exactly that size is still read.
constexpr std::uintmax_t kMaxEntryFileBytes = 1 << 20;

// Text with and without a final line break gives the same lines, and empty text gives none.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The key of an entry line, or none for comments, blank lines and group headers.
std::optional<std::string> key_of(std::string_view line) {
    auto text = support::trim_line(line);
    if (text.empty() || text.front() == '#' || text.front() == '[') return std::nullopt;
    // The first '=' ends the key, so "Name = a=b" has the key "Name". A localised "Name[ja]" is a
    // different key and is not matched by "Name".
    auto equals = text.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    return std::string(support::trim_line(text.substr(0, equals)));
}

bool is_group_header(std::string_view line) {
    auto text = support::trim_line(line);
    return !text.empty() && text.front() == '[';
}

Result<std::string> read_text(const fs::path& file) {
    std::error_code error;
    auto size = fs::file_size(file, error);
    if (error) {
        // A missing file counts as empty text: write can then create it, and read finds no key in
        // it.
        if (error == std::errc::no_such_file_or_directory) return std::string();
        return fail("cannot read " + file.string() + ": " + error.message());
    }
    if (size > kMaxEntryFileBytes) return fail(file.string() + " is too large");
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("cannot read " + file.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class FileDesktopEntries final : public DesktopEntries {
public:
    Status write(const fs::path& file, const DesktopEntryValues& values, const DesktopEntryValues& defaults) override {
        auto original = read_text(file);
        // Stopping here protects the existing file. Carrying on with empty text would replace it
        // with the new keys alone.
        if (!original) return std::move(original).take_error();
        std::error_code error;
        fs::create_directories(file.parent_path(), error);
        if (error) return fail("cannot create " + file.parent_path().string() + ": " + error.message());
        auto temporary = file;
        temporary += ".tmp";
        return write_file_atomically(file, temporary, apply_desktop_values(*original, values, defaults));
    }

    Result<std::optional<std::string>> read(const fs::path& file, const std::string& key) override {
        auto text = read_text(file);
        if (!text) return std::move(text).take_error();
        bool in_main = false;
        for (const auto& line : split_lines(*text)) {
            if (is_group_header(line)) {
                in_main = support::trim_line(line) == kMainGroup;
                continue;
            }
            // The first matching line wins, as it does when apply_desktop_values looks for a key
            // to replace. Lines without a key give none, which equals no string.
            if (in_main && key_of(line) == key) {
                auto value = line.substr(line.find('=') + 1);
                // Trim first, then unescape: a leading space stored as \s would be lost the other
                // way round.
                return std::optional<std::string>{unescape_desktop_value(std::string(support::trim_line(value)))};
            }
        }
        return std::optional<std::string>{};
    }

    Status remove(const fs::path& file) override {
        std::error_code error;
        // Removing a file that does not exist sets no error, so it counts as success.
        fs::remove(file, error);
        if (error) return fail("cannot delete " + file.string() + ": " + error.message());
        return {};
    }
};

}  // namespace

DesktopEntries& desktop_entries() {
    static FileDesktopEntries entries;
    return entries;
}

std::string escape_desktop_value(const std::string& value) {
    std::string escaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\r':
                escaped += "\\r";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case ' ':
                // Spaces after the '=' are trimmed on reading, so a space at index 0 needs the
                // escape: " a b" becomes "\sa b".
                escaped += i == 0 ? "\\s" : " ";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string unescape_desktop_value(const std::string& value) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash with nothing after it is kept as it stands.
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        // Consuming both characters together keeps an escaped backslash from starting another
        // escape: two backslashes and an n give one backslash and an n, not a line break.
        char next = value[++i];
        switch (next) {
            case 's':
                text += ' ';
                break;
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            case 't':
                text += '\t';
                break;
            default:
                text += next;
        }
    }
    return text;
}

// Adds quotes only when the argument is empty or holds a reserved character: my app becomes "my
// app", and an empty argument becomes "". A percent sign is doubled in either case, because a
// single one starts a field code, so 100% becomes 100%%. The result still needs
// escape_desktop_value, which apply_desktop_values applies to each value it sets.
std::string quote_exec_argument(const std::string& argument) {
    bool plain = !argument.empty() && std::none_of(argument.begin(), argument.end(), [](char c) {
        return std::string_view(" \t\n\"'\\><~|&;$*?#()`=").find(c) != std::string_view::npos;
    });
    std::string quoted;
    if (!plain) quoted += '"';
    for (char c : argument) {
        if (c == '%') {
            quoted += "%%";
            continue;
        }
        if (!plain && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
        quoted += c;
    }
    if (!plain) quoted += '"';
    return quoted;
}

std::string apply_desktop_values(const std::string& original, const DesktopEntryValues& values,
                                 const DesktopEntryValues& defaults) {
    auto lines = split_lines(original);
    // Where the main group starts and ends (the line after its last line).
    std::optional<std::size_t> group_start;
    std::size_t group_end = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!is_group_header(lines[i])) continue;
        // The main group is already found, so the next header of whatever name ends it.
        if (group_start) {
            group_end = i;
            break;
        }
        if (support::trim_line(lines[i]) == kMainGroup) group_start = i;
    }
    // The new header goes on top, so lines that stood before the first header become part of the
    // main group. With an empty original the group starts at 0 and ends at 1.
    if (!group_start) {
        lines.insert(lines.begin(), std::string(kMainGroup));
        group_start = 0;
        group_end = 1;
        while (group_end < lines.size() && !is_group_header(lines[group_end])) ++group_end;
    }

    auto find_key = [&](const std::string& key) -> std::optional<std::size_t> {
        for (std::size_t i = *group_start + 1; i < group_end; ++i) {
            if (key_of(lines[i]) == key) return i;
        }
        return std::nullopt;
    };
    // New keys go after the group's last entry, before trailing blank lines.
    auto insert_at = [&]() {
        // Example: for a header, one entry, a blank line and another header, group_end is 3 and
        // the result is 2, so the blank line still separates the groups. The walk stops before the
        // main header itself.
        std::size_t at = group_end;
        while (at > *group_start + 1 && support::trim_line(lines[at - 1]).empty()) --at;
        return at;
    };
    auto set = [&](const std::string& key, const std::string& value, bool only_when_missing) {
        std::string line = key + "=" + escape_desktop_value(value);
        if (auto found = find_key(key)) {
            if (!only_when_missing) lines[*found] = line;
            return;
        }
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at()), line);
        // The insertion pushed the group's end down by one; without this, later lookups would miss
        // the group's last line.
        ++group_end;
    };
    for (const auto& [key, value] : values) set(key, value, false);
    // Defaults come second, so a key present in both lists keeps its entry from values.
    for (const auto& [key, value] : defaults) set(key, value, true);

    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

}  // namespace quorvel::platform
