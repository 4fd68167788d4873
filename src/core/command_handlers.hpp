#pragma once
// The command handlers each subsystem gives the command table. A handler reads
// its arguments from the call (already checked against the table), does the
// work through its subsystem and answers.

#include "core/dispatcher.hpp"

namespace quorvel::app {

Answer handle_load_account_session_token(Call& call);
Answer handle_save_account_session_token(Call& call);
Answer handle_clear_account_session_token(Call& call);
Answer handle_get_network_time(Call& call);
Answer handle_sync_network_time(Call& call);
Answer handle_append_debug_log(Call& call);
Answer handle_set_debug_logging(Call& call);
Answer handle_load_app_preferences(Call& call);
Answer handle_save_app_preferences(Call& call);
Answer handle_set_native_locale(Call& call);

// The main window, runtime information and local data.
Answer handle_get_main_window_geometry(Call& call);
Answer handle_set_main_window_size(Call& call);
Answer handle_hide_main_window(Call& call);
Answer handle_request_main_window_close(Call& call);
Answer handle_request_balanced_memory_standby(Call& call);
Answer handle_restart_application(Call& call);
Answer handle_reveal_main_window_for_alert(Call& call);
Answer handle_get_runtime_info(Call& call);
Answer handle_get_app_memory_usage(Call& call);
Answer handle_quit_application(Call& call);
Answer handle_clear_local_app_data(Call& call);

}  // namespace quorvel::app

namespace quorvel::services {

app::Answer handle_cancel_local_request(app::Call& call);
app::Answer handle_native_observation_request(app::Call& call);
app::Answer handle_native_weather_request(app::Call& call);
app::Answer handle_weather_setup_request(app::Call& call);
app::Answer handle_intelligence_setup_request(app::Call& call);
app::Answer handle_native_intelligence_request(app::Call& call);

}  // namespace quorvel::services

namespace quorvel::feeds {

app::Answer handle_subscribe_map_feeds(app::Call& call);
app::Answer handle_acknowledge_map_feed(app::Call& call);
app::Answer handle_renew_map_feed_subscription(app::Call& call);
app::Answer handle_unsubscribe_map_feeds(app::Call& call);
app::Answer handle_get_map_feed_diagnostics(app::Call& call);

}  // namespace quorvel::feeds

namespace quorvel::hypocentre {

app::Answer handle_compute_srev_hyp(app::Call& call);

}  // namespace quorvel::hypocentre

namespace quorvel::stations {

// The user's own station: connection, readings, samples and metadata.
app::Answer handle_connect_station(app::Call& call);
app::Answer handle_disconnect_station(app::Call& call);
app::Answer handle_get_station_reading(app::Call& call);
app::Answer handle_get_station_waveform(app::Call& call);
app::Answer handle_get_station_waveform_blocks(app::Call& call);
app::Answer handle_select_station(app::Call& call);
app::Answer handle_select_seedlink_source(app::Call& call);
app::Answer handle_import_station_metadata(app::Call& call);
app::Answer handle_get_station_metadata(app::Call& call);
// Replays, discovery and reaction events.
app::Answer handle_decode_qwr_miniseed(app::Call& call);
app::Answer handle_discover_stations(app::Call& call);
app::Answer handle_ingest_station_reactions(app::Call& call);
app::Answer handle_reset_station_reactions(app::Call& call);
// The station networks the main page shows.
app::Answer handle_get_gq_station_snapshot(app::Call& call);
app::Answer handle_stop_gq_stations(app::Call& call);
app::Answer handle_get_direct_global_stations(app::Call& call);
app::Answer handle_stop_direct_global_stations(app::Call& call);

}  // namespace quorvel::stations

namespace quorvel::desktop {

// The auxiliary windows.
app::Answer handle_open_settings_window(app::Call& call);
app::Answer handle_open_developer_settings_window(app::Call& call);
app::Answer handle_open_eew_test_window(app::Call& call);
app::Answer handle_focus_eew_test_map(app::Call& call);

// The diagnostics export.
app::Answer handle_export_preview_diagnostics(app::Call& call);
app::Answer handle_reveal_preview_diagnostics(app::Call& call);

// The update installation; its check refuses a second installation before the
// call queues behind the first one's download.
app::Answer handle_install_app_update(app::Call& call);
Status check_install_app_update(const app::Call& call);

// The desktop wallpaper (answered from the blocking pool).
app::Answer handle_get_desktop_wallpaper(app::Call& call);
app::Answer handle_get_desktop_wallpaper_identity(app::Call& call);

}  // namespace quorvel::desktop
