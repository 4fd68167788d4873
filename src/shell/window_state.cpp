/*
 * Remembers, per window label, whether a window was maximised, in one small JSON file. Both public
 * methods go back to the file through read_state on each call and hold no cached copy. The mutex
 * spans a save's whole read, change and write, so two saves through one store cannot drop each
 * other's label.
 */
#include "shell/window_state.hpp"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "platform/file_replace.hpp"
#include "support/json_read.hpp"

namespace quorvel::shell {
namespace {

// 1,048,576 bytes; a file of exactly that size is still read.
constexpr std::uintmax_t kMaxStateFileBytes = 1 << 20;

std::optional<nlohmann::json> read_state(const std::filesystem::path& file) {
    std::error_code error;
    auto size = std::filesystem::file_size(file, error);
    // A missing file also ends here, because file_size reports it through the error code.
    if (error || size > kMaxStateFileBytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    auto parsed = json_read::parse_strict(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(parsed).value();
}

}  // namespace

std::optional<bool> WindowStateStore::maximized(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto state = read_state(file_);
    if (!state) return std::nullopt;
    auto window = state->find(label);
    if (window == state->end() || !window->is_object()) return std::nullopt;
    auto flag = window->find("maximized");
    if (flag == window->end() || !flag->is_boolean()) return std::nullopt;
    return flag->get<bool>();
}

Status WindowStateStore::save_maximized(const std::string& label, bool maximized) {
    std::lock_guard lock(mutex_);
    auto state = read_state(file_).value_or(nlohmann::json::object());
    auto& window = state[label];
    // A new label starts as null and becomes an object here; an existing object keeps its other
    // members.
    if (!window.is_object()) window = nlohmann::json::object();
    window["maximized"] = maximized;
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    if (error) return fail("cannot create " + file_.parent_path().string() + ": " + error.message());
    // The temporary name is the full file name plus ".tmp", which puts it in the same folder as
    // the target.
    auto temporary = file_;
    temporary += ".tmp";
    return platform::write_file_atomically(file_, temporary, state.dump());
}

}  // namespace quorvel::shell
