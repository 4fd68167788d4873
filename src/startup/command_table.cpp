// The registered commands, in registration order, with their argument keys,
// mode, calling-window rule and handler. The table is the composition root's:
// it names the command handlers of every subsystem.

#include <array>

#include "alerting/alerting_commands.hpp"
#include "alerting/lightweight_mode.hpp"
#include "alerting/self_detected_events.hpp"
#include "core/command_handlers.hpp"
#include "core/dispatcher.hpp"
#include "dmdata/dmdata_commands.hpp"
#include "services/public_data_handlers.hpp"

namespace quorvel::app {
namespace {

using K = ArgKind;
using Lane = BlockingLane;
using Scope = WindowRule::Scope;

// Value-initialised, so a row naming it takes the defaults that WindowRule declares and brings no
// refusal text of its own.
constexpr WindowRule kAnyWindow{};
// Shared by the two direct global station rows and by the native weather, observation and
// intelligence requests, the intelligence set-up and cancel_local_request. Starting a local
// request and cancelling it therefore follow one rule with one text; a change here reaches both
// ends. weather_setup_request is also limited to the main window but words its refusal itself
// through main_only, so it does not follow an edit of this constant.
constexpr WindowRule kLocalServicesMainOnly{Scope::main, "本机服务只允许主窗口访问"};
// Named by the load, save and clear rows of the account session token. Keeping the three on one
// constant means that widening or narrowing the access cannot leave, say, loading open to a window
// that may not clear.
constexpr WindowRule kAccountMainOnly{Scope::main, "该窗口无权访问账号凭据"};

// Builds the main-window rule for a row that wants its own refusal text. The callers in the table
// pass string literals, whose storage lasts as long as the program, so the pointer stays good for
// as long as the table does; a pointer into a temporary string would not. The function is not
// constexpr, which is one reason the table is declared const and not constexpr. It sets
// Scope::main only: dmdata_request, which also admits the settings window, has to spell out its
// rule in the row.
WindowRule main_only(const char* refusal) { return {Scope::main, refusal}; }

// Plain data, built before `main` runs (nothing reads it during static
// initialisation).
const Command kCommands[] = {
    {"get_direct_global_stations", Mode::async, {}, kLocalServicesMainOnly, stations::handle_get_direct_global_stations},
    {"stop_direct_global_stations", Mode::sync, {}, kLocalServicesMainOnly, stations::handle_stop_direct_global_stations},
    {"get_gq_station_snapshot", Mode::sync, {}, main_only("Only the main window can receive GQ stations"),
     stations::handle_get_gq_station_snapshot},
    {"stop_gq_stations", Mode::sync, {}, main_only("Only the main window can stop GQ stations"),
     stations::handle_stop_gq_stations},
    {"dmdata_request", Mode::async, {{"action", K::text}, {"input", K::optional_json}},
     {Scope::main_or_settings, "forbidden_window"}, dmdata::handle_dmdata_request},
    {"get_main_window_geometry", Mode::sync, {}, kAnyWindow, handle_get_main_window_geometry},
    {"set_main_window_size", Mode::sync, {{"size", K::record, "WindowSize", "width,height"}}, kAnyWindow,
     handle_set_main_window_size},
    {"get_japan_site_amplification", Mode::async, {{"longitude", K::f64}, {"latitude", K::f64}}, kAnyWindow,
     services::handle_get_japan_site_amplification, Lane::public_data,
     services::check_get_japan_site_amplification},
    {"get_global_site", Mode::async, {{"longitude", K::f64}, {"latitude", K::f64}}, kAnyWindow,
     services::handle_get_global_site, Lane::public_data, services::check_get_global_site},
    {"get_jma_tsunami", Mode::async, {{"file", K::text}}, kAnyWindow, services::handle_get_jma_tsunami,
     Lane::public_data, services::check_get_jma_tsunami},
    {"get_jma_earthquake_file", Mode::async, {{"file", K::text}}, kAnyWindow,
     services::handle_get_jma_earthquake_file, Lane::public_data, services::check_get_jma_earthquake_file},
    {"get_eew_history", Mode::async, {{"provider", K::text}, {"path", K::text}, {"query", K::text}}, kAnyWindow,
     services::handle_get_eew_history, Lane::public_data, services::check_get_eew_history},
    {"get_eq_level", Mode::async, {}, kAnyWindow, services::handle_get_eq_level, Lane::public_data},
    {"weather_setup_request", Mode::async,
     {{"action", K::word, "WeatherSetupAction",
       "status,generate_key,rotate_key,save,clear,use_open_meteo,use_qweather"},
      {"setup", K::optional_json}},
     main_only("本机天气配置只允许主窗口访问"), services::handle_weather_setup_request, Lane::setup},
    {"native_weather_request", Mode::async,
     {{"requestId", K::text}, {"provider", K::text}, {"path", K::text}, {"query", K::text_map}},
     kLocalServicesMainOnly, services::handle_native_weather_request, Lane::local_requests},
    {"native_observation_request", Mode::async, {{"requestId", K::text}, {"url", K::text}},
     kLocalServicesMainOnly, services::handle_native_observation_request, Lane::local_requests},
    {"intelligence_setup_request", Mode::async, {{"input", K::optional_json}}, kLocalServicesMainOnly,
     services::handle_intelligence_setup_request, Lane::setup},
    {"native_intelligence_request", Mode::async,
     {{"requestId", K::text}, {"body", K::json}, {"channel", K::channel}}, kLocalServicesMainOnly,
     services::handle_native_intelligence_request, Lane::local_requests},
    {"cancel_local_request", Mode::sync, {{"requestId", K::text}}, kLocalServicesMainOnly,
     services::handle_cancel_local_request},
    {"synthesize_cloud_tts", Mode::async,
     {{"request", K::record, "CloudTtsRequest", "id,provider,language,voice,text,rate"},
      {"onEvent", K::channel}},
     main_only("只有主窗口可以请求云端语音。"), alerting::handle_synthesize_cloud_tts, Lane::speech},
    {"cancel_cloud_tts", Mode::sync, {{"id", K::text}}, kAnyWindow, alerting::handle_cancel_cloud_tts},
    {"play_app_audio", Mode::async,
     {{"id", K::text}, {"pcm", K::text}, {"sampleRate", K::u32}, {"channels", K::u16}, {"onEvent", K::channel}},
     kAnyWindow, alerting::handle_play_app_audio},
    {"stop_app_audio", Mode::sync, {{"id", K::text}}, kAnyWindow, alerting::handle_stop_app_audio},
    {"subscribe_map_feeds", Mode::sync,
     {{"request", K::record, "MapFeedSubscriptionRequest",
       "consumerId,sources,apiBaseUrl?,niedSource?,niedPgaEnabled?,niedStations?,snetStations?"},
      {"onUpdate", K::channel}},
     kAnyWindow, feeds::handle_subscribe_map_feeds},
    {"acknowledge_map_feed", Mode::sync, {{"channelId", K::u32}, {"version", K::u64}}, kAnyWindow,
     feeds::handle_acknowledge_map_feed},
    {"renew_map_feed_subscription", Mode::sync, {{"consumerId", K::text}}, kAnyWindow,
     feeds::handle_renew_map_feed_subscription},
    {"unsubscribe_map_feeds", Mode::sync, {{"consumerId", K::text}}, kAnyWindow,
     feeds::handle_unsubscribe_map_feeds},
    {"get_map_feed_diagnostics", Mode::sync, {}, kAnyWindow, feeds::handle_get_map_feed_diagnostics},
    {"set_native_locale", Mode::sync, {{"locale", K::text}}, kAnyWindow, handle_set_native_locale},
    {"connect_station", Mode::sync, {}, kAnyWindow, stations::handle_connect_station},
    {"export_preview_diagnostics", Mode::async, {{"data", K::json}}, kAnyWindow,
     desktop::handle_export_preview_diagnostics},
    {"reveal_preview_diagnostics", Mode::async, {}, kAnyWindow, desktop::handle_reveal_preview_diagnostics},
    {"install_app_update", Mode::async, {{"expectedVersion", K::text}, {"onProgress", K::channel}}, kAnyWindow,
     desktop::handle_install_app_update, Lane::downloads, desktop::check_install_app_update},
    {"append_debug_log", Mode::sync, {{"source", K::text}, {"message", K::text}}, kAnyWindow,
     handle_append_debug_log},
    {"discover_stations", Mode::async, {}, kAnyWindow, stations::handle_discover_stations, Lane::probes},
    {"disconnect_station", Mode::sync, {}, kAnyWindow, stations::handle_disconnect_station},
    {"get_runtime_info", Mode::sync, {}, kAnyWindow, handle_get_runtime_info},
    {"open_developer_settings_window", Mode::async, {},
     main_only("Only the main window can open developer settings"),
     desktop::handle_open_developer_settings_window},
    {"open_settings_window", Mode::async, {{"section", K::optional_text}},
     main_only("Only the main window can open settings"), desktop::handle_open_settings_window},
    {"open_eew_test_window", Mode::async, {}, main_only("Only the main window can open the EEW test tool"),
     desktop::handle_open_eew_test_window},
    {"focus_eew_test_map", Mode::async, {}, main_only("Only the main window can focus the test map"),
     desktop::handle_focus_eew_test_map},
    {"get_desktop_wallpaper_identity", Mode::sync, {}, kAnyWindow,
     desktop::handle_get_desktop_wallpaper_identity},
    {"get_desktop_wallpaper", Mode::sync, {}, kAnyWindow, desktop::handle_get_desktop_wallpaper},
    {"get_app_memory_usage", Mode::sync, {}, kAnyWindow, handle_get_app_memory_usage},
    {"hide_main_window", Mode::sync, {}, kAnyWindow, handle_hide_main_window},
    {"get_background_mode_status", Mode::sync, {}, kAnyWindow, alerting::handle_get_background_mode_status},
    {"run_lightweight_mode_test", Mode::sync, {{"appearance", K::json}}, kAnyWindow,
     alerting::handle_run_lightweight_mode_test},
    {"request_main_window_close", Mode::sync, {}, kAnyWindow, handle_request_main_window_close},
    {"request_balanced_memory_standby", Mode::sync, {}, kAnyWindow,
     handle_request_balanced_memory_standby},
    {"quit_application", Mode::sync, {}, kAnyWindow, handle_quit_application},
    {"clear_local_app_data", Mode::sync, {}, kAnyWindow, handle_clear_local_app_data},
    {"load_account_session_token", Mode::sync, {}, kAccountMainOnly, handle_load_account_session_token},
    {"save_account_session_token", Mode::sync, {{"token", K::text}}, kAccountMainOnly,
     handle_save_account_session_token},
    {"clear_account_session_token", Mode::sync, {}, kAccountMainOnly, handle_clear_account_session_token},
    {"restart_application", Mode::sync, {}, kAnyWindow, handle_restart_application},
    {"reveal_main_window_for_alert", Mode::sync, {}, kAnyWindow, handle_reveal_main_window_for_alert},
    {"set_autostart_enabled", Mode::sync, {{"enabled", K::boolean}}, kAnyWindow,
     alerting::handle_set_autostart_enabled},
    {"set_lightweight_mode", Mode::sync, {{"enabled", K::boolean}, {"appearance", K::json}}, kAnyWindow,
     alerting::handle_set_lightweight_mode},
    {"exit_lightweight_mode", Mode::sync, {}, kAnyWindow, alerting::handle_exit_lightweight_mode},
    {"show_lightweight_notification", Mode::sync, {{"title", K::text}, {"body", K::text}}, kAnyWindow,
     alerting::handle_show_lightweight_notification},
    {"notify_eew", Mode::sync,
     {{"notice", K::record, "Notice", "source,eventId,revision,issuedAt,expiresAt?,status,isTest?,title,body"}},
     kAnyWindow, alerting::handle_notify_eew},
    {"self_detected_history", Mode::sync, {}, kAnyWindow, alerting::handle_self_detected_history},
    {"get_network_time", Mode::sync, {}, kAnyWindow, handle_get_network_time},
    {"get_station_metadata", Mode::sync, {}, kAnyWindow, stations::handle_get_station_metadata},
    {"get_station_reading", Mode::sync, {}, kAnyWindow, stations::handle_get_station_reading},
    {"get_station_waveform", Mode::sync, {}, kAnyWindow, stations::handle_get_station_waveform},
    {"get_station_waveform_blocks", Mode::sync, {{"afterSequence", K::optional_json}}, kAnyWindow,
     stations::handle_get_station_waveform_blocks},
    {"decode_qwr_miniseed", Mode::async,
     {{"files", K::json}, {"xml", K::text}, {"network", K::text}, {"station", K::text}, {"location", K::text}},
     kAnyWindow, stations::handle_decode_qwr_miniseed},
    {"compute_srev_hyp", Mode::async,
     {{"input", K::record, "NativeHypInput", "stations,detectedCount,extent,frameAt,previous?"}}, kAnyWindow,
     hypocentre::handle_compute_srev_hyp},
    {"import_station_metadata", Mode::sync, {{"fileName", K::text}, {"xml", K::text}}, kAnyWindow,
     stations::handle_import_station_metadata},
    {"ingest_station_reactions", Mode::async, {{"samples", K::json}, {"observedAt", K::f64}}, kAnyWindow,
     stations::handle_ingest_station_reactions},
    {"reset_station_reactions", Mode::sync, {}, kAnyWindow, stations::handle_reset_station_reactions},
    {"select_station", Mode::sync,
     {{"station", K::record, "DiscoveredStation", "instanceName,hostName,ipAddress,seedlinkPort,seedlinkReachable"}},
     kAnyWindow, stations::handle_select_station},
    {"select_seedlink_source", Mode::sync, {{"host", K::text}, {"port", K::u16}}, kAnyWindow,
     stations::handle_select_seedlink_source},
    {"sync_network_time", Mode::async, {{"strategy", K::optional_text}, {"force", K::optional_boolean}},
     kAnyWindow, handle_sync_network_time, Lane::probes},
    {"set_debug_logging", Mode::sync, {{"enabled", K::boolean}}, kAnyWindow, handle_set_debug_logging},
    {"load_app_preferences", Mode::sync, {}, kAnyWindow, handle_load_app_preferences},
    {"save_app_preferences", Mode::sync, {{"preferences", K::json}}, kAnyWindow, handle_save_app_preferences},
};

// Gives the command names as a list parallel to kCommands: the name at index n belongs to the row
// at index n. For example, index 0 holds "get_direct_global_stations" and the last entry is
// "save_app_preferences". The list is derived from the rows, so adding, removing or moving a row
// needs no second edit, and the two cannot drift apart. Nothing is sorted, filtered or checked for
// duplicates on the way; a name entered in two rows would appear twice.
const std::vector<std::string_view>& names() {
    // The lambda runs once, on the first call, and the language makes concurrent first callers
    // wait for it to finish. Later calls return the same vector. Since the contents are fixed at
    // that moment, the first call has to come after kCommands is built; a call during the static
    // initialisation of another source file could keep whatever the rows held by then.
    static const std::vector<std::string_view> all = [] {
        std::vector<std::string_view> collected;
        // Binding by reference matters for lifetime as well as cost: the stored view then refers
        // to the name of the row in kCommands, which lives until the program ends, and not to a
        // copy that goes away after each pass.
        for (const auto& command : kCommands) collected.push_back(command.name);
        return collected;
    }();
    // Returned by reference to the static, which registered_command_names relies on.
    return all;
}

}  // namespace

// The span takes its length from the array type, so a new row is counted without further changes.
// It owns nothing and stays valid while the program runs, and its elements are const, so callers
// cannot alter a row. A row that stops after its handler leaves the lane and the check to
// Command's defaults: get_eq_level names Lane::public_data but no check, get_runtime_info names
// neither, and get_global_site names both. The lane stands before the check in a row, so a row
// that needs a check has to name a lane too.
std::span<const Command> command_table() { return kCommands; }

// The span points into the static vector inside names(), which is not changed after it is built,
// so its storage does not move. If names() returned the vector by value, this line would still
// compile, but the span would point at storage freed on return.
std::span<const std::string_view> registered_command_names() { return names(); }

}  // namespace quorvel::app
