/*
 * Gives shells fallback behaviour for the calls they may leave out, and numbers the messages sent
 * to page channels. Window calls that return a result fail with an error text, while the void ones
 * do nothing. A Channel forwards to a ChannelLine, which assigns the number and hands the message
 * back to the Shell's virtual posting calls. The Shell finds lines by window and id through weak
 * pointers, while each line owns its Shell strongly, so neither keeps the other alive in a cycle.
 * When the last owner of a line goes, its destructor clears the table entry and then reports the
 * message count.
 */
#include "shell/shell.hpp"

#include <nlohmann/json.hpp>

#include "support/json_write.hpp"

namespace quorvel::shell {

Status Shell::open_window(const WindowSpec&) { return fail("windows are not available in this shell"); }
void Shell::close_window(const std::string&) {}
void Shell::present_window(const std::string&) {}
void Shell::hide_window(const std::string&) {}
void Shell::navigate_window(const std::string&, const std::string&) {}
namespace {
// Returns a plain Error, which converts to both Status and every Result type used below.
Error no_window_operations() { return fail("window operations are not available in this shell"); }
}  // namespace

Result<bool> Shell::is_window_visible(const std::string&) { return no_window_operations(); }
Result<bool> Shell::is_window_focused(const std::string&) { return no_window_operations(); }
Result<std::string> Shell::window_address(const std::string&) { return no_window_operations(); }
Result<double> Shell::window_scale_factor(const std::string&) { return no_window_operations(); }
Result<PixelSize> Shell::window_inner_size(const std::string&) { return no_window_operations(); }
Result<PixelSize> Shell::window_outer_size(const std::string&) { return no_window_operations(); }
Status Shell::set_window_position(const std::string&, std::int32_t, std::int32_t) { return no_window_operations(); }
Result<std::optional<MonitorArea>> Shell::window_monitor(const std::string&) { return no_window_operations(); }
Result<std::optional<MonitorArea>> Shell::primary_monitor() { return no_window_operations(); }
Status Shell::set_window_visible(const std::string&, bool) { return no_window_operations(); }
Status Shell::unminimize_window(const std::string&) { return no_window_operations(); }
Status Shell::focus_window(const std::string&) { return no_window_operations(); }
Status Shell::load_window_page(const std::string&, const std::string&) { return no_window_operations(); }
Status Shell::set_window_min_size(const std::string&, std::uint32_t, std::uint32_t) { return no_window_operations(); }
Status Shell::set_window_size(const std::string&, std::uint32_t, std::uint32_t) { return no_window_operations(); }
Status Shell::set_window_fullscreen(const std::string&, bool) { return no_window_operations(); }
Status Shell::set_window_maximized(const std::string&, bool) { return no_window_operations(); }
Status Shell::center_window(const std::string&) { return no_window_operations(); }
Status Shell::set_window_title(const std::string&, const std::string&) { return no_window_operations(); }

// The closure is a by-value parameter, so it is destroyed uncalled and its captures are released,
// which a waiting caller relies on.
void Shell::with_web_view(const std::string&, std::function<void(const PlatformWebView&)>) {}
void Shell::listen(const std::string&, EventListener) {}
void Shell::allow_asset_path(const std::filesystem::path&) {}

void Channel::send(const nlohmann::json& message) const { send_text(to_json_text(message)); }

void Channel::send(const nlohmann::ordered_json& message) const { send_text(to_json_text(message)); }

void Shell::post_numbered_to_channel(const std::string& window_label, ChannelId id, std::uint64_t,
                                     std::string message_json) {
    // The index is dropped here, so messages arrive in the order of the posting calls.
    post_to_channel(window_label, id, std::move(message_json));
}

void Shell::post_shared_numbered_to_channel(const std::string& window_label, ChannelId id, std::uint64_t index,
                                            SharedText message_json) {
    if (message_json) post_numbered_to_channel(window_label, id, index, *message_json);
}

void Shell::end_channel(const std::string&, ChannelId, std::uint64_t) {}

std::shared_ptr<ChannelLine> Shell::channel_line(const std::shared_ptr<Shell>& self, const std::string& window_label,
                                                 ChannelId id) {
    // Held across lookup and creation, so two threads asking for the same channel cannot each make
    // a line that counts from 0.
    std::lock_guard lock(channel_lines_mutex_);
    // A missing key gets an empty weak pointer, so a new channel and an expired one take the same
    // path below.
    auto& slot = channel_lines_[{window_label, id}];
    if (auto line = slot.lock()) return line;
    auto line = std::make_shared<ChannelLine>(self, window_label, id);
    slot = line;
    return line;
}

void Shell::forget_channel_line(const std::string& window_label, ChannelId id) {
    std::lock_guard lock(channel_lines_mutex_);
    auto found = channel_lines_.find({window_label, id});
    // A new line may already have taken the slot; only an expired entry goes.
    if (found != channel_lines_.end() && found->second.expired()) channel_lines_.erase(found);
}

ChannelLine::ChannelLine(std::shared_ptr<Shell> shell, std::string window_label, ChannelId id)
    : shell_(std::move(shell)), window_label_(std::move(window_label)), id_(id) {}

ChannelLine::~ChannelLine() {
    if (!shell_) return;
    // The weak entry has already expired once this destructor runs, which is what lets the call
    // erase it.
    shell_->forget_channel_line(window_label_, id_);
    // The next number equals the count: after messages 0, 1 and 2 it is 3. No lock is needed, as
    // no other owner is left.
    shell_->end_channel(window_label_, id_, next_index_);
}

void ChannelLine::send_text(std::string message_json) {
    if (!shell_) return;
    // Numbered and queued under one lock, so numbers follow the shell's queue.
    std::lock_guard lock(mutex_);
    shell_->post_numbered_to_channel(window_label_, id_, next_index_++, std::move(message_json));
}

void ChannelLine::send_shared(SharedText message_json) {
    if (!shell_) return;
    std::lock_guard lock(mutex_);
    shell_->post_shared_numbered_to_channel(window_label_, id_, next_index_++, std::move(message_json));
}

std::uint64_t ChannelLine::reserve() {
    std::lock_guard lock(mutex_);
    return next_index_++;
}

// Takes no lock because the number is already fixed. If 4 was reserved and 5 is sent first, the
// numbers still give the page the right order.
void ChannelLine::post_reserved(std::uint64_t index, SharedText message_json) {
    if (shell_) shell_->post_shared_numbered_to_channel(window_label_, id_, index, std::move(message_json));
}

Channel::Channel(std::shared_ptr<Shell> shell, std::string window_label, ChannelId id) {
    if (shell) {
        line_ = shell->channel_line(shell, window_label, id);
    } else {
        // Without a shell the line still answers label and id and still counts, but its sends do
        // nothing.
        line_ = std::make_shared<ChannelLine>(nullptr, std::move(window_label), id);
    }
}

const std::string& Channel::window_label() const {
    // Static because the function returns a reference, which must outlive the call for a
    // default-made Channel.
    static const std::string none;
    return line_ ? line_->window_label() : none;
}

void Channel::send_text(std::string message_json) const {
    if (line_) line_->send_text(std::move(message_json));
}

void Channel::send_shared(SharedText message_json) const {
    if (line_) line_->send_shared(std::move(message_json));
}

Channel::Reserved Channel::reserve(SharedText message_json) const {
    if (!line_) return {};
    return Reserved(line_, line_->reserve(), std::move(message_json));
}

void Channel::Reserved::post() {
    if (!line_) return;
    // Emptying the member first makes a second post, or the destructor after a throwing one, do
    // nothing. The local owner also keeps the line alive through the post, so an end marker it
    // triggers follows the message.
    auto line = std::move(line_);
    line->post_reserved(index_, std::move(text_));
}

void Channel::Reserved::post_quietly() noexcept {
    try {
        post();
    } catch (...) {
        // The shell could not take it; the page's channel stalls as it would
        // for a failed post of an unreserved message.
    }
}

}  // namespace quorvel::shell
