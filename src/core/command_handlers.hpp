#pragma once
// The command handlers each subsystem gives the command table. A handler reads
// its arguments from the call (already checked against the table), does the
// work through its subsystem and answers.

#include "core/dispatcher.hpp"

namespace quorvel::app {

HandlerFunction handle_load_account_session_token, handle_save_account_session_token,
                handle_clear_account_session_token, handle_get_network_time, handle_sync_network_time,
                handle_append_debug_log, handle_set_debug_logging, handle_load_app_preferences,
                handle_save_app_preferences, handle_set_native_locale;

// The main window, runtime information and local data.
HandlerFunction handle_get_main_window_geometry, handle_set_main_window_size, handle_hide_main_window,
                handle_request_main_window_close, handle_request_balanced_memory_standby, handle_restart_application,
                handle_reveal_main_window_for_alert, handle_get_runtime_info, handle_get_app_memory_usage,
                handle_quit_application, handle_clear_local_app_data;

}  // namespace quorvel::app

namespace quorvel::services {

app::HandlerFunction handle_cancel_local_request, handle_native_observation_request, handle_native_weather_request,
                     handle_weather_setup_request, handle_intelligence_setup_request,
                     handle_native_intelligence_request;

}  // namespace quorvel::services

namespace quorvel::feeds {

app::HandlerFunction handle_subscribe_map_feeds, handle_acknowledge_map_feed, handle_renew_map_feed_subscription,
                     handle_unsubscribe_map_feeds, handle_get_map_feed_diagnostics;

}  // namespace quorvel::feeds

namespace quorvel::hypocentre {

app::HandlerFunction handle_compute_srev_hyp;

}  // namespace quorvel::hypocentre

namespace quorvel::stations {

// The user's own station: connection, readings, samples and metadata.
app::HandlerFunction handle_connect_station, handle_disconnect_station, handle_get_station_reading,
                     handle_get_station_waveform, handle_get_station_waveform_blocks, handle_select_station,
                     handle_select_seedlink_source, handle_import_station_metadata, handle_get_station_metadata;
// Replays, discovery and reaction events.
app::HandlerFunction handle_decode_qwr_miniseed, handle_discover_stations, handle_ingest_station_reactions,
                     handle_reset_station_reactions;
// The station networks the main page shows.
app::HandlerFunction handle_get_gq_station_snapshot, handle_stop_gq_stations, handle_get_direct_global_stations,
                     handle_stop_direct_global_stations;

}  // namespace quorvel::stations

namespace quorvel::desktop {

// The auxiliary windows.
app::HandlerFunction handle_open_settings_window, handle_open_developer_settings_window, handle_open_eew_test_window,
                     handle_focus_eew_test_map;

// The diagnostics export.
app::HandlerFunction handle_export_preview_diagnostics, handle_reveal_preview_diagnostics;

// The update installation; its check refuses a second installation before the
// call queues behind the first one's download.
app::HandlerFunction handle_install_app_update;
app::CheckFunction check_install_app_update;

// The desktop wallpaper (answered from the blocking pool).
app::HandlerFunction handle_get_desktop_wallpaper, handle_get_desktop_wallpaper_identity;

}  // namespace quorvel::desktop
